#!/usr/bin/env python3
"""PFPDIFF --json, read by a real JSON parser, against the files themselves.

    diff_json_test.py WRITE_DIFF_SETS TOOL_DIR

Writes the pairs of sets of PFPDIFF's end-to-end tests (write_diff_sets)
and runs PFPDIFF on each, plain and with --json, with and without --all.
Every line must be a JSON object in UTF-8, the last a summary with the
plain run's status. Each side is read here, apart from the tool (the
pairing of an index with its archives, names found in any case, the
list's lines as DOS reads them), and each entry object checked against it:
its names' bytes, its lengths, its SHA-256 digests (hashlib), what it says
changed; the entries listed must be exactly those that differ (with --all,
every entry of a section compared). The plain report must follow line by
line from the objects. The tool comes from TIDEWAR_TOOL_DIR when it is
set, else TOOL_DIR, run through TIDEWAR_TOOL_RUNNER (e.g. wine) when set.
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from tool_runs import ToolRuns

writer, default_dir = sys.argv[1], sys.argv[2]
runs = ToolRuns('PFPDIFF', default_dir)
fail, run = runs.fail, runs.run
SECTIONS = (('text', 4, 906, '.tx_'), ('shp', 14500, 267, '.shp'))


def find(folder, name):
    """A file as the tools find an input: the exact name, else the one name
    that differs from it only in case; None for none (or several)."""
    if os.path.isfile(os.path.join(folder, name)):
        return os.path.join(folder, name)
    matches = [n for n in os.listdir(folder or '.') if n.lower() == name.lower()]
    return os.path.join(folder, matches[0]) if len(matches) == 1 else None


def read(path):
    return open(path, 'rb').read() if path else None


def side(cwd, word):
    """(index bytes, [text archive, shp archive]) of a set named as PFPDIFF
    names it: a folder, or an index with the archives paired with it."""
    path = os.path.join(cwd, word)
    if os.path.isdir(path):
        folder, index = path, find(path, 'pfpdata.idx')
        names = ['txt.pfp', 'shp.pfp']
    else:
        folder, index = os.path.dirname(path), path
        base = os.path.basename(word).lower()
        names = ['newtxt.pfp' if base == 'newpfp.idx' else 'txt.pfp',
                 '_shp.pfp' if base == '_pfpdata.idx' else 'shp.pfp']
    return read(index), [read(find(folder, n)) for n in names]


def entries(index, start, count):
    out = []
    for i in range(count):
        pos = start + 16 * i
        name = index[pos:pos + 8].split(b'\0')[0]
        length, addr = struct.unpack_from('<ii', index, pos + 8)
        out.append((name, length, addr))
    return out


def body(archive, length, addr):
    if length <= 0 or addr < 0 or addr >= len(archive):
        return b''
    return archive[addr:addr + length]


def dos_lines(data):
    data = data.split(b'\x1a')[0].replace(b'\r', b'')
    lines = data.split(b'\n')
    if lines and lines[-1] == b'':
        lines.pop()
    out = []
    for line in lines:
        if line.startswith(b'\0'):
            break
        out.append(line)
    return out


def sha(data):
    return hashlib.sha256(data).hexdigest() if data is not None else None


def expected_entries(cwd, args):
    """What each entry of each section compared is, read here: by section,
    position -> (old name, new name, old body, new body or None, loose file)."""
    loose = '--loose' in args
    words = [a for a in args if not a.startswith('--')]
    old_index, old_archives = side(cwd, words[0] if words else '.')
    found = {}
    if not loose:
        new_index, new_archives = side(cwd, words[1])
    else:
        list_path = find(cwd, 'shplst.txt')
        lines = dos_lines(read(list_path)) if list_path else None
    for s, (label, start, count, ext) in enumerate(SECTIONS):
        if len(old_index) < start + 16 * count or (not loose and len(new_index) < start + 16 * count):
            continue
        olds = entries(old_index, start, count)
        rows = {}
        for i, (name, length, addr) in enumerate(olds):
            old_body = body(old_archives[s], length, addr)
            if not loose:
                new_name, new_length, new_addr = entries(new_index, start, count)[i]
                rows[i] = (name, new_name, old_body, body(new_archives[s], new_length, new_addr), None)
                continue
            base = lines[i] if label == 'shp' and lines is not None and i < len(lines) else name
            loose_file = base + ext.encode()
            path = find(cwd, loose_file.decode('latin-1')) if b'/' not in base else None
            rows[i] = (name, base[:8], old_body, read(path), loose_file)
        # A section of which nothing was unpacked here is not compared.
        if loose and not any(r[3] is not None for r in rows.values()) and not (label == 'shp' and lines is not None):
            continue
        found[label] = rows
    return found


def plain_lines(objects, all_listed):
    """The plain report's lines as they follow from the objects."""
    lines = []
    summary = objects[-1]
    for o in objects:
        t = o['type']
        if t == 'problem':
            where = o['file']['text']
            if o['section'] is None:
                lines.append(f"{where}: {o['message']}")
            elif where == 'shplst.txt':
                lines.append(f"shplst.txt line {o['position'] + 1} {o['name']['text']}: {o['message']}")
            else:
                lines.append(f"{where}: {o['section']} {o['position']} {o['name']['text']}: {o['message']}")
        elif t == 'header':
            lines.append('header: ' + (f"changed, {o['old_hex']} -> {o['new_hex']}" if o['changes']
                                       else f"same, {o['old_hex']}"))
        elif t == 'tail':
            lines.append('tail: ' + (f"changed, {o['old_length']} -> {o['new_length']} bytes" if o['changes']
                                     else f"same, {o['old_length']} bytes"))
        elif t == 'list':
            lines.append('shplst.txt: ' + ('missing' if o['changes'] == ['missing'] else
                                           f"names {o['entry_count']} entries, not 267"))
        elif t == 'entry':
            said = []
            if 'renamed' in o['changes']:
                said.append('renamed to ' + o['new_name']['text'] + (' in shplst.txt' if summary['loose']
                                                                      and o['section'] == 'shp' else ''))
            if 'missing' in o['changes']:
                said.append(o['loose_file']['text'] + ' is missing')
            if 'changed' in o['changes']:
                said.append(f"changed, {o['old_length']} -> {o['new_length']} bytes")
            if not said:
                said.append(f"same, {o['old_length']} bytes")
            lines.append(f"{o['section']} {o['position']} {o['name']['text']}: " + ', '.join(said))
    for s in summary['sections']:
        if s['state'] == 'compared':
            lines.append(f"{s['section']}: {s['differ']} of {s['entry_count']} entries differ")
        elif s['state'] == 'no-loose-files':
            lines.append(f"{s['section']}: no loose files here")
        else:
            short = next(o['file']['text'] for o in objects if o['type'] == 'problem' and o['section'] is None)
            lines.append(f"{s['section']}: not compared, {short} is too short")
    if summary['problem_count']:
        n = summary['problem_count']
        lines.append(f"{n} problem{'s' if n > 1 else ''} found.")
    return lines


def check_entries(where, objects, expected, all_listed):
    listed = {}
    for o in objects:
        if o['type'] == 'entry':
            listed[(o['section'], o['position'])] = o
    checked = 0
    for label, rows in expected.items():
        for i, (old_name, new_name, old_body, new_body, loose_file) in rows.items():
            key = (label, i)
            missing = loose_file is not None and new_body is None and b'/' not in new_name
            unread = loose_file is not None and b'/' in new_name
            changes = (['renamed'] if old_name != new_name else []) + \
                (['changed'] if new_body is not None and new_body != old_body else []) + \
                (['missing'] if missing else [])
            o = listed.pop(key, None)
            if o is None:
                if changes or all_listed:
                    fail(where, f'{label} {i}: not listed (expected {changes})')
                continue
            if not changes and not all_listed:
                fail(where, f'{label} {i}: listed, but it is the same')
            checked += 1
            want = {'changes': changes, 'old_length': len(old_body), 'old_sha256': sha(old_body),
                    'new_length': None if (missing or unread) else len(new_body),
                    'new_sha256': None if (missing or unread) else sha(new_body)}
            for field, value in want.items():
                if o[field] != value:
                    fail(where, f'{label} {i}: {field} {o[field]!r}, expected {value!r}')
            if bytes.fromhex(o['name']['hex']) != old_name or bytes.fromhex(o['new_name']['hex']) != new_name:
                fail(where, f'{label} {i}: names {o["name"]}, {o["new_name"]}')
            for name in (o['name'], o['new_name']):
                if not all(' ' < c < '\x7f' for c in name['text']):
                    fail(where, f'{label} {i}: text {name["text"]!r} is not plain ASCII')
    for key in listed:
        fail(where, f'{key}: listed, but no such entry was compared')
    return checked


root = tempfile.mkdtemp(prefix='diff-json-')
try:
    sets = os.path.join(root, 'sets')
    subprocess.run([writer, sets], check=True)
    entries_checked = 0
    for label in sorted(os.listdir(sets)):
        cwd = os.path.join(sets, label)
        args = open(os.path.join(cwd, 'args')).read().split('\n')[:-1]
        want_status = int(open(os.path.join(cwd, 'status')).read())
        expected = expected_entries(cwd, args)
        for options in ([], ['--all']):
            where = f'{label} {" ".join(options + args)}'
            status, plain = run(options + args, cwd)
            json_status, out = run(['--json'] + options + args, cwd)
            if status != want_status or json_status != status:
                fail(where, f'status {json_status} with --json, {status} without, {want_status} expected')
            try:
                objects = [json.loads(line) for line in out.decode('utf-8').split('\n')[:-1]]
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                fail(where, f'not JSON Lines in UTF-8: {error}')
                continue
            if not objects or objects[-1]['type'] != 'summary' or objects[-1]['status'] != status:
                fail(where, 'no summary with the status last')
                continue
            summary = objects[-1]
            if summary['program'] != 'PFPDIFF' or not summary['version']:
                fail(where, 'no program and version')
            if summary['differ'] != (status == 1 or (status == 5 and summary['differ'])):
                fail(where, f'differ {summary["differ"]} with status {status}')
            if plain_lines(objects, bool(options)) + [''] != plain.decode('ascii').split('\n'):
                fail(where, 'the plain report does not follow from the objects')
            entries_checked += check_entries(where, objects, expected, bool(options))
    if entries_checked < 2000:
        fail('sets', f'only {entries_checked} entry objects checked')

    # A file missing and a usage error: one error object, the plain status.
    cwd = os.path.join(sets, 'Identical')
    status, out = run(['--json', 'old', 'gone'], cwd)
    doc = json.loads(out)
    if status != 3 or doc['type'] != 'error' or doc['kind'] != 'open' or doc['status'] != 3 \
            or doc['file']['text'] != 'gone' or not doc['message'].startswith('Could not open gone: '):
        fail('missing file', f'status {status}, {doc}')
    status, out = run(['--json', '--bogus', 'old', 'new'], cwd)
    doc = json.loads(out)
    if status != 2 or doc['kind'] != 'usage' or doc['message'] != 'Unknown option --bogus' or doc['file'] is not None:
        fail('usage error', f'status {status}, {doc}')
finally:
    shutil.rmtree(root)

runs.verdict('PFPDIFF --json agrees with the sets and the plain report on every pair.')

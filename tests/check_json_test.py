#!/usr/bin/env python3
"""PFPCHECK --json, read by a real JSON parser, against the plain report.

    check_json_test.py WRITE_CHECK_SETS TOOL_DIR

Writes the data sets of PFPCHECK's end-to-end tests (write_check_sets) and
runs PFPCHECK on each, plain and with --json, with the same arguments. The
JSON document must be valid UTF-8 and parse; the status must be the plain
report's; every line of the plain report must follow from the document (the
list, the problems, the per-section sums, the verdict); and every name's hex
field must give back the bytes the index holds, control bytes and bytes
from 0x80 on included. The tool comes from TIDEWAR_TOOL_DIR when it is set,
else TOOL_DIR, run through TIDEWAR_TOOL_RUNNER (e.g. wine) when that is set.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from tool_runs import ToolRuns

writer, default_dir = sys.argv[1], sys.argv[2]
runs = ToolRuns('PFPCHECK', default_dir)
fail, run = runs.fail, runs.run


def parse(where, out):
    try:
        return json.loads(out.decode('utf-8'))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        fail(where, f'not a JSON document in UTF-8: {error}')
        return None


def index_names(path):
    """The entry names of an index, the bytes up to the first NUL, by
    section."""
    data = open(path, 'rb').read()
    names = {}
    for label, start, count in (('text', 4, 906), ('shp', 14500, 267)):
        names[label] = [data[start + 16 * i:start + 16 * i + 8].split(b'\0')[0] for i in range(count)]
    return names


def plain_lines(doc, listed):
    """The plain report's lines as they follow from the JSON document."""
    lines = []
    for problem in doc['problems']:
        if problem['section'] is None:
            lines.append('Error. ' + problem['message'])
    if listed:
        lines.append('%-7s %5s  %-8s %11s %11s' % ('section', 'entry', 'name', 'length', 'addr'))
        for section in doc['sections']:
            for entry in section['entries']:
                lines.append('%-7s %5d  %-8s %11d %11d' % (section['section'], entry['number'],
                                                           entry['name']['text'], entry['length'],
                                                           entry['addr']))
    for problem in doc['problems']:
        if problem['section'] is not None:
            lines.append(f"{problem['section']} {problem['number']} {problem['name']['text']}: "
                         f"{problem['message']}")
    for section in doc['sections']:
        if section['checked']:
            lines.append(f"{section['section']}: {section['entry_count']} entries, "
                         f"{section['bytes_covered']} bytes covered, "
                         f"{section['bytes_not_covered']} bytes not covered")
        else:
            lines.append(f"{section['section']}: not checked, - given for its archive")
    lines.append(doc['verdict'])
    return lines


def check_names(where, doc, names):
    """Every name's hex gives back the index's bytes; its text is printable
    ASCII, as the plain report shows it."""
    named = [(p['section'], p['number'], p['name']) for p in doc['problems'] if p['section'] is not None]
    for section in doc['sections']:
        named += [(section['section'], e['number'], e['name']) for e in section.get('entries', [])]
    for label, number, name in named:
        if bytes.fromhex(name['hex']) != names[label][number]:
            fail(where, f'{label} {number}: hex {name["hex"]} is not the name {names[label][number]!r}')
        if not all(' ' < c < '\x7f' for c in name['text']):
            fail(where, f'{label} {number}: text {name["text"]!r} is not plain ASCII')
    return len(named)


def check_run(where, cwd, args, names, plain_expected=None):
    status, plain = run(args, cwd)
    json_status, out = run(['--json'] + args, cwd)
    doc = parse(where, out)
    if doc is None:
        return None
    if json_status != status or doc.get('status') != status:
        fail(where, f'status {json_status} (document: {doc.get("status")}), the plain report {status}')
    if doc.get('program') != 'PFPCHECK' or not doc.get('version'):
        fail(where, 'no program and version')
    if 'error' in doc:
        return doc
    lines = plain.decode('ascii').split('\n')
    if lines[0] == '':
        lines = lines[1:]  # the short index's message starts with an empty line
    if plain_lines(doc, '--list' in args) + [''] != lines:
        fail(where, 'the plain report does not follow from the document')
    if doc['agree'] != (status == 0) or doc['problem_count'] != len(doc['problems']):
        fail(where, 'agree or problem_count does not match')
    if names is not None:
        check_names(where, doc, names)
    return doc


root = tempfile.mkdtemp(prefix='check-json-')
try:
    sets = os.path.join(root, 'sets')
    subprocess.run([writer, sets], check=True)
    shown_names = 0
    for label in sorted(os.listdir(sets)):
        cwd = os.path.join(sets, label)
        names = index_names(os.path.join(cwd, 'pfpdata.idx'))
        for args in ([], ['--list'], ['pfpdata.idx', '-'], ['--list', 'pfpdata.idx', 'txt.pfp', '-']):
            doc = check_run(f'{label} {" ".join(args)}', cwd, args, names)
            if doc and 'sections' in doc:
                shown_names += sum(1 for p in doc['problems'] if p['section'] is not None)
    # The sets hold problems whose names have control bytes and bytes from
    # 0x80 on; the list of ListFixture and WidestNames shows them all.
    if shown_names == 0:
        fail('sets', 'no problem was told')

    # The index too short, a file missing, a usage error: the document of
    # each, with the plain report's status.
    cwd = os.path.join(sets, 'WellFormed')
    with open(os.path.join(cwd, 'pfpdata.idx'), 'rb') as idx:
        open(os.path.join(root, 'short.idx'), 'wb').write(idx.read(100))
    shutil.copy(os.path.join(root, 'short.idx'), os.path.join(cwd, 'short.idx'))
    doc = check_run('short index', cwd, ['short.idx'], None)
    if doc and [p['kind'] for p in doc['problems']] != ['index-too-short']:
        fail('short index', f'problems {doc["problems"]}')
    doc = check_run('missing file', cwd, ['missing.idx'], None)
    if doc and doc.get('error', {}).get('kind') != 'open':
        fail('missing file', f'document {doc}')
    doc = check_run('unknown option', cwd, ['--bogus'], None)
    if doc and doc.get('error', {}).get('message') != 'Unknown option --bogus':
        fail('unknown option', f'document {doc}')

    # A file name of any bytes: its text as the plain report shows it, all
    # ASCII, and its hex the name's bytes. (Not under Wine, whose file names
    # are Unicode.)
    if not runs.runner:
        odd = b'\xe9 \x01.idx'
        shutil.copy(os.path.join(cwd, 'pfpdata.idx'), os.path.join(os.fsencode(cwd), odd))
        status, out = run(['--json', os.fsdecode(odd)], cwd)
        doc = parse('odd file name', out)
        if doc and (bytes.fromhex(doc['index']['hex']) != odd or doc['index']['text'] != '\\351 \\001.idx'
                    or status != 0):
            fail('odd file name', f'status {status}, index {doc["index"]}')
finally:
    shutil.rmtree(root)

runs.verdict('PFPCHECK --json agrees with the plain report on every set.')

#!/usr/bin/env python3
"""Times making a mod with PFPMOD and rebuilding a set from its base and
mods (bench_mod_rebuild, the step PFPINST --mod will run), on the full-size
set PFPSAMPL makes, beside the plain programs that read or write the same
bytes:

- PFPMOD of one changed text entry and of one changed shp entry, beside
  PFPDIFF of the same two sets (the game's, and the work folder's repacked
  one: newpfp.idx or _pfpdata.idx with the archives PFPDIFF pairs it
  with), the comparison a mod is made of; PFPINST --dry-run of the same
  folder (the checks PFPMOD makes too) beside PFPDIFF; and PFPDIFF beside
  `cmp` of the game's archive of that section with the work folder's copy
  (the same bytes, so cmp reads every byte of both once);
- the rebuild with one small mod, with ten, and with ten of which one
  changes the shp section, beside `cp` and `sync` of the files it writes;
- PFPINST --mod of one small mod onto the full set, and --remove-mod of
  one of ten, each on a fresh copy of the game folder, beside `cp` and
  `sync` of the files it replaces;
- the peak resident memory of each (GNU time).

Each job runs --runs times (default 15), the jobs' order alternating; the
medians are printed as a Markdown table. The machine may be shared: read
the ratios, and run it again on a quiet machine before taking a figure.
  bench/mods.py --bin build/default/bin [--work DIR] [--runs N] [--make-only]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

TEXT_START, SHP_START, SHP_END, ENTRY = 4, 14500, 18772, 16


def entries(idx, start, end):
    out = []
    for pos in range(start, end, ENTRY):
        name = idx[pos:pos + 8].split(b'\0', 1)[0]
        length, addr = struct.unpack_from('<ii', idx, pos + 8)
        out.append((name, length, addr))
    return out


def mod_bytes(game, changes):
    """A mod file in the documented layout: changes are (section, position,
    new body), made on the set in `game`."""
    with open(os.path.join(game, 'pfpdata.idx'), 'rb') as f:
        idx = f.read()
    sections = [entries(idx, TEXT_START, SHP_START), entries(idx, SHP_START, SHP_END)]
    archives = []
    for name in ('txt.pfp', 'shp.pfp'):
        with open(os.path.join(game, name), 'rb') as f:
            archives.append(f.read())
    changes = sorted(changes)
    out = b'TWMOD\r\n\x1a' + struct.pack('<III', 1, 0, len(changes))
    for section, position, body in changes:
        name, length, addr = sections[section][position]
        old = archives[section][addr:addr + length] if length > 0 else b''
        field = name.ljust(8, b'\0')
        out += struct.pack('<BxxxI', section, position) + field + struct.pack('<i', len(old))
        out += hashlib.sha256(old).digest() + field + struct.pack('<i', len(body)) + hashlib.sha256(body).digest()
    for _, _, body in changes:
        out += body
    return out


def ran(argv, cwd, result):
    """Checks a finished run: PFPDIFF's status 1 is its "differences"."""
    allowed = (0, 1) if os.path.basename(argv[0]) == 'PFPDIFF' else (0,)
    if result.returncode not in allowed:
        raise SystemExit(f'{" ".join(argv)} in {cwd}: status {result.returncode}')


def timed(argv, cwd, before=None):
    if before:
        before()
    start = time.perf_counter()
    result = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    ran(argv, cwd, result)
    return elapsed


def peak_kib(argv, cwd, before=None):
    note = os.path.join(cwd, '..', 'time.out')
    peak = 0
    for _ in range(3):
        if before:
            before()
        ran(argv, cwd, subprocess.run(['/usr/bin/time', '-f', '%M', '-o', note] + argv, cwd=cwd,
                                      stdout=subprocess.DEVNULL))
        with open(note) as f:
            peak = max(peak, int(f.read().split()[-1]))
    os.unlink(note)
    return peak


def compare(rows, label, ours, theirs, runs):
    """Times two jobs (label, argv, cwd, before) alternately; adds a row."""
    times = {ours[0]: [], theirs[0]: []}
    for r in range(runs):
        for job in ([ours, theirs] if r % 2 == 0 else [theirs, ours]):
            times[job[0]].append(timed(job[1], job[2], job[3]))
    a, b = statistics.median(times[ours[0]]), statistics.median(times[theirs[0]])
    rows.append((label, ours[0], a, theirs[0], b, peak_kib(ours[1], ours[2], ours[3])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', default='build/default/bin')
    parser.add_argument('--work')
    parser.add_argument('--runs', type=int, default=15)
    parser.add_argument('--make-only', action='store_true', help='only the rows of making a mod')
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    tool = lambda name: os.path.join(bin_dir, name)
    root = args.work or tempfile.mkdtemp(prefix='bench-mods-')
    os.makedirs(root, exist_ok=True)
    game = os.path.join(root, 'game')
    shutil.rmtree(game, ignore_errors=True)
    subprocess.run([tool('PFPSAMPL'), game], check=True, stdout=subprocess.DEVNULL)

    def work_folder(name, unpacker, ext, repacker):
        work = os.path.join(root, name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        for f in ('pfpdata.idx', 'txt.pfp', 'shp.pfp'):
            shutil.copy(os.path.join(game, f), work)
        subprocess.run([tool(unpacker)], cwd=work, check=True, stdout=subprocess.DEVNULL)
        edited = sorted(n for n in os.listdir(work) if n.endswith(ext))[len(os.listdir(work)) % 7]
        with open(os.path.join(work, edited), 'ab') as f:
            f.write(b' and a few more words')
        subprocess.run([tool(repacker)], cwd=work, check=True, stdout=subprocess.DEVNULL)
        return work

    rows = []
    text_work = work_folder('text-work', 'WORDOUT', '.tx_', 'WORDSIN')
    shp_work = work_folder('shp-work', 'FORMOUT', '.shp', 'FORMSIN')
    for label, work, archive, new_set in (('make a mod of one changed text entry', text_work, 'txt.pfp', 'newpfp.idx'),
                                          ('make a mod of one changed shp entry', shp_work, 'shp.pfp', '_pfpdata.idx')):
        out = os.path.join(work, 'A.PFM')
        remove = lambda out=out: os.path.exists(out) and os.unlink(out)
        diff = ('PFPDIFF', [tool('PFPDIFF'), '../game', new_set], work, None)
        # PFPDIFF must find the one changed entry, and only it.
        answer = subprocess.run(diff[1], cwd=work, stdout=subprocess.PIPE, text=True)
        summary = [line for line in answer.stdout.splitlines() if ' entries differ' in line]
        if answer.returncode != 1 or sorted(summary) != sorted(['text: %d of 906 entries differ' % (archive == 'txt.pfp'),
                                                               'shp: %d of 267 entries differ' % (archive == 'shp.pfp')]):
            raise SystemExit(f'PFPDIFF in {work} does not find the one changed entry:\n{answer.stdout}')
        compare(rows, label, ('PFPMOD', [tool('PFPMOD'), '../game', 'A.PFM'], work, remove), diff, args.runs)
        print(f'{label}: {os.path.getsize(out)} bytes', flush=True)
        # PFPINST's checks of the same folder, which PFPMOD's repeat.
        compare(rows, label.replace('make a mod', 'PFPINST --dry-run'),
                ('PFPINST --dry-run', [tool('PFPINST'), '--dry-run', '../game'], work, None), diff, args.runs)
        compare(rows, label.replace('make a mod', 'compare the sets'), diff,
                ('cmp', ['cmp', os.path.join(game, archive), archive], work, None), args.runs)

    if args.make_only:
        return report(rows, args, root)

    # Mods for the rebuild: ten text entries, and one shp entry.
    mods_dir = os.path.join(root, 'mods')
    os.makedirs(mods_dir, exist_ok=True)
    names = []
    for i in range(11):
        change = (1, 100, b'a new ship ' * 10) if i == 10 else (0, 80 * i + 3, b'new words of mod %d' % i)
        names.append(os.path.join(mods_dir, 'M%d.PFM' % i))
        with open(names[-1], 'wb') as f:
            f.write(mod_bytes(game, [change]))
    # A hundred more, for the memory a long list takes.
    many = []
    for i in range(100):
        many.append(os.path.join(mods_dir, 'L%d.PFM' % i))
        with open(many[-1], 'wb') as f:
            f.write(mod_bytes(game, [(0, 9 * i + 1, b'line %d' % i)]))
    out_dir = os.path.join(root, 'out')
    copy_dir = os.path.join(root, 'copy')

    def fresh(path):
        def make():
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
            os.sync()
        return make

    for label, mods in (('rebuild with one small mod', names[:1]), ('rebuild with ten small mods', names[:10]),
                        ('rebuild with ten mods, one in the shp section', names[:9] + [names[10]]),
                        ('rebuild with a hundred small mods', many)):
        mods = list(dict.fromkeys(mods))
        argv = [tool('bench_mod_rebuild'), game, out_dir] + mods
        fresh(out_dir)()
        subprocess.run(argv, cwd=root, check=True, stdout=subprocess.DEVNULL)
        written = sorted(os.listdir(out_dir))
        cp_sync = ' && '.join('cp "%s/%s" "%s/%s"' % (out_dir, n, copy_dir, n) for n in written)
        cp_sync += ' && sync ' + ' '.join('"%s/%s"' % (copy_dir, n) for n in written)
        compare(rows, label + ' (%d mods; writes %s)' % (len(mods), ', '.join(written)),
                ('rebuild', argv, root, fresh(out_dir)),
                ('cp and sync', ['sh', '-c', cp_sync], root, fresh(copy_dir)), args.runs)

    # PFPINST --mod: one small mod onto the full set, and --remove-mod of
    # one of ten, each on a fresh copy of the game folder, beside cp and
    # sync of the files it replaces.
    def game_copy(template, path):
        def make():
            shutil.rmtree(path, ignore_errors=True)
            shutil.copytree(template, path, symlinks=True)
            os.sync()
        return make

    def replaced_cp_sync(files):
        cp = ' && '.join('cp "%s/%s" "%s/%s"' % (game, n, copy_dir, n) for n in files)
        return ['sh', '-c', cp + ' && sync ' + ' '.join('"%s/%s"' % (copy_dir, n) for n in files)]

    target = os.path.join(root, 'modded')
    compare(rows, 'PFPINST --mod: one small mod onto the full set (replaces pfpdata.idx, txt.pfp)',
            ('PFPINST --mod', [tool('PFPINST'), '--mod', names[0], target], root, game_copy(game, target)),
            ('cp and sync', replaced_cp_sync(['pfpdata.idx', 'txt.pfp']), root, fresh(copy_dir)), args.runs)
    # The ten go in by PFPINST before each run, untimed: a copy of a game
    # folder has files of other identities, which the record then tells
    # by their digests.
    def ten_mods():
        game_copy(game, target)()
        subprocess.run([tool('PFPINST'), '--mod'] + names[:10] + [target], check=True, stdout=subprocess.DEVNULL)
        os.sync()
    compare(rows, 'PFPINST --remove-mod: one of ten (replaces pfpdata.idx, txt.pfp)',
            ('PFPINST --remove-mod', [tool('PFPINST'), '--remove-mod', 'M5.PFM', target], root, ten_mods),
            ('cp and sync', replaced_cp_sync(['pfpdata.idx', 'txt.pfp']), root, fresh(copy_dir)), args.runs)

    report(rows, args, root)


def report(rows, args, root):
    load = os.getloadavg()
    print(f'\nMedians of {args.runs} runs; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} '
          f'(a shared machine).\n')
    print('| job | ours | ms | beside | ms | ratio | peak RSS KiB |')
    print('|---|---|---|---|---|---|---|')
    for label, ours, a, theirs, b, peak in rows:
        print(f'| {label} | {ours} | {a * 1000:.1f} | {theirs} | {b * 1000:.1f} | {a / b:.2f} | {peak} |')
    if not args.work:
        shutil.rmtree(root)


if __name__ == '__main__':
    main()

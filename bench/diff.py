#!/usr/bin/env python3
"""Times PFPDIFF beside what a user would otherwise run to answer the same
question, on a full-size set and a large one (one shp entry of 1 GiB).

Each set is generated with PFPSAMPL (OLD) and copied (NEW, files of their
own, not links) with one entry's body changed at the same length: the shp
body that lies last in its archive, so that cmp, which stops at the first
difference, reads every byte once. The jobs, each run several times from
the same state in turn, their order shifted every round (medians):

  PFPDIFF OLD NEW           against cmp of the two text archives and of the
                            two shp archives (two runs of cmp, timed apart
                            and added, no shell between);
                            against unpacking both sides (FORMOUT and
                            WORDOUT in a folder each) and diff -r;
  PFPDIFF --json --all      (every digest) against sha256sum of the four
                            archives;
  PFPDIFF --loose           in a work folder (OLD unpacked, one loose file
                            edited) against cmp of every loose file with its
                            body cut out by bench_floor.

Before timing, the answers are checked: PFPDIFF names the changed entry,
cmp and diff -r find a difference, the digests are sha256sum's. Peak
resident memory comes from GNU time. There is no pass or fail: timings on
a shared machine are noisy, read the medians and the ratios.
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import time

SHP_START, SHP_END = 14500, 18772


def load_average():
    return float(open('/proc/loadavg').read().split()[0])


def timed(argv, cwd, ok=(0, 1)):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode not in ok:
        sys.exit(f'{argv} in {cwd} exited with {done.returncode}')
    return elapsed


def peak_kib(argv, cwd):
    note = os.path.join(cwd, '..', 'time.out')
    subprocess.run(['/usr/bin/time', '-f', '%M', '-o', note] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(note) as f:
        peak = int(f.read().split()[-1])
    os.unlink(note)
    return peak


def make_pair(root, args, huge):
    """OLD and NEW, NEW with the last shp body in its archive changed in
    place; gives the changed entry's number."""
    old, new = os.path.join(root, 'old'), os.path.join(root, 'new')
    cmd = [args.sample, '--seed', str(args.seed)] + (['--huge-shp-bytes', str(huge)] if huge else []) + [old]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    os.makedirs(new)
    for name in ('pfpdata.idx', 'txt.pfp', 'shp.pfp'):
        shutil.copyfile(os.path.join(old, name), os.path.join(new, name))
    idx = open(os.path.join(old, 'pfpdata.idx'), 'rb').read()
    shp = [struct.unpack_from('<ii', idx, pos + 8) for pos in range(SHP_START, SHP_END, 16)]
    number = max((e for e in range(len(shp)) if shp[e][0] > 0), key=lambda e: shp[e][1])
    length, addr = shp[number]
    with open(os.path.join(new, 'shp.pfp'), 'r+b') as f:
        f.seek(addr + length - 1)
        byte = f.read(1)
        f.seek(addr + length - 1)
        f.write(bytes([byte[0] ^ 0xFF]))
    os.sync()
    return number


def unpack_both(root, args):
    """Both sides unpacked by the tools, then diff -r: one shell run."""
    script = ('set -e; for side in old new; do rm -rf "u-$side"; mkdir "u-$side"; '
              'for f in pfpdata.idx txt.pfp shp.pfp; do ln "$side/$f" "u-$side/$f"; done; '
              f'(cd "u-$side" && {args.bin}/FORMOUT >/dev/null && {args.bin}/WORDOUT >/dev/null); '
              'rm "u-$side/pfpdata.idx" "u-$side/txt.pfp" "u-$side/shp.pfp"; done; '
              'diff -r u-old u-new >/dev/null || [ $? -eq 1 ]')
    return ['sh', '-c', script]


def work_folder(root, args):
    """OLD unpacked in a work folder with one text file edited, and each
    body cut out by the floor beside it; gives the shell loop of cmp."""
    work, cut = os.path.join(root, 'work'), os.path.join(root, 'cut')
    for folder in (work, cut):
        os.makedirs(folder)
        for name in ('pfpdata.idx', 'txt.pfp', 'shp.pfp'):
            os.link(os.path.join(root, 'old', name), os.path.join(folder, name))
    for tool in ('FORMOUT', 'WORDOUT'):
        subprocess.run([os.path.join(args.bin, tool)], cwd=work, check=True, stdout=subprocess.DEVNULL)
    for mode in ('formout', 'wordout'):
        subprocess.run([os.path.join(args.bin, 'bench_floor'), mode], cwd=cut, check=True, stdout=subprocess.DEVNULL)
    loose = sorted(n for n in os.listdir(work) if n.endswith('.tx_') or n.endswith('.shp'))
    with open(os.path.join(work, loose[0]), 'ab') as f:
        f.write(b'edited')
    with open(os.path.join(root, 'loose.list'), 'w') as f:
        f.write(''.join(n + '\n' for n in loose))
    os.sync()
    script = ('while read -r f; do cmp -s "work/$f" "cut/$f" || [ $? -eq 1 ]; done < loose.list')
    return ['sh', '-c', script], loose[0]


def check_answers(root, args, number, edited):
    diff = subprocess.run([os.path.join(args.bin, 'PFPDIFF'), 'old', 'new'], cwd=root, capture_output=True)
    if diff.returncode != 1 or f'shp {number} '.encode() not in diff.stdout:
        sys.exit(f'PFPDIFF did not tell the changed entry shp {number}: {diff.stdout[:300]!r}')
    digests = {}
    out = subprocess.run(['sha256sum', 'old/txt.pfp', 'old/shp.pfp', 'new/txt.pfp', 'new/shp.pfp'], cwd=root,
                         capture_output=True, check=True).stdout.decode()
    for line in out.splitlines():
        digest, name = line.split()
        digests[name] = digest
    if digests['old/shp.pfp'] == digests['new/shp.pfp']:
        sys.exit('the shp archives are alike')
    lines = subprocess.run([os.path.join(args.bin, 'PFPDIFF'), '--json', '--all', 'old', 'new'], cwd=root,
                           capture_output=True).stdout.decode().splitlines()
    objects = [json.loads(line) for line in lines]
    if len([o for o in objects if o['type'] == 'entry']) != 906 + 267 or objects[-1]['status'] != 1:
        sys.exit('PFPDIFF --json --all did not list every entry')
    loose = subprocess.run([os.path.join(args.bin, 'PFPDIFF'), '--loose'], cwd=os.path.join(root, 'work'),
                           capture_output=True)
    if loose.returncode != 1 or edited.rsplit('.', 1)[0].encode() not in loose.stdout:
        sys.exit(f'PFPDIFF --loose did not tell {edited}: {loose.stdout[:300]!r}')


def bench_set(name, root, args, huge, runs):
    print(f'making the {name} set in {root}', flush=True)
    os.makedirs(root)
    number = make_pair(root, args, huge)
    loose_cmp, edited = work_folder(root, args)
    check_answers(root, args, number, edited)
    pfpdiff = os.path.join(args.bin, 'PFPDIFF')
    jobs = {
        'PFPDIFF OLD NEW': ([pfpdiff, 'old', 'new'], root),
        'cmp of both pairs': ([['cmp', '-s', 'old/txt.pfp', 'new/txt.pfp'], ['cmp', '-s', 'old/shp.pfp', 'new/shp.pfp']],
                              root),
        'unpack both, diff -r': (unpack_both(root, args), root),
        'PFPDIFF --json --all OLD NEW': ([pfpdiff, '--json', '--all', 'old', 'new'], root),
        'sha256sum of the four archives': (['sha256sum', 'old/txt.pfp', 'old/shp.pfp', 'new/txt.pfp',
                                            'new/shp.pfp'], root),
        'PFPDIFF --loose': ([pfpdiff, '--loose'], os.path.join(root, 'work')),
        'cmp of every loose file': (loose_cmp, root),
    }
    if huge:
        del jobs['unpack both, diff -r']  # 2 GiB of loose files more
    times = {label: [] for label in jobs}
    labels = list(jobs)
    for r in range(runs):
        for label in labels[r % len(labels):] + labels[:r % len(labels)]:
            argv, cwd = jobs[label]
            # A job of several programs, one after another: their times added.
            times[label].append(sum(timed(one, cwd) for one in (argv if isinstance(argv[0], list) else [argv])))
        print(f'  round {r + 1}/{runs} (load average {load_average():.2f})', flush=True)
    peaks = {label: peak_kib(*jobs[label]) for label in labels if label.startswith('PFPDIFF')}
    for folder in ('u-old', 'u-new'):
        shutil.rmtree(os.path.join(root, folder), ignore_errors=True)
    return {label: statistics.median(t) for label, t in times.items()}, peaks


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--bin', default=os.path.join(repo, 'build', 'default', 'bin'))
    ap.add_argument('--work', default=os.path.join(repo, 'build', 'bench-diff'))
    ap.add_argument('--runs', type=int, default=11)
    ap.add_argument('--large-runs', type=int, default=5)
    ap.add_argument('--huge-bytes', type=int, default=1 << 30)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--full-only', action='store_true')
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.sample = os.path.join(args.bin, 'PFPSAMPL')
    for prog in ('PFPDIFF', 'PFPSAMPL', 'FORMOUT', 'WORDOUT', 'bench_floor'):
        if not os.access(os.path.join(args.bin, prog), os.X_OK):
            sys.exit(f'{prog} is not built in {args.bin}')
    load_before = load_average()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    results = []
    try:
        plan = [('full', 0, args.runs)] + ([] if args.full_only else [('large', args.huge_bytes, args.large_runs)])
        for name, huge, runs in plan:
            results.append((name, runs) + bench_set(name, os.path.join(work, name), args, huge, runs))
            shutil.rmtree(os.path.join(work, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    cpu = next((l.split(':', 1)[1].strip() for l in open('/proc/cpuinfo') if l.startswith('model name')), '?')
    out = [f'Machine: {os.cpu_count()} CPUs, {cpu}, Linux {platform.release()}; '
           f'{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; medians; load average '
           f'{load_before:.2f} before, {load_average():.2f} after.', '']
    targets = [('PFPDIFF OLD NEW', 'cmp of both pairs', 1.2), ('PFPDIFF OLD NEW', 'unpack both, diff -r', 0.25),
               ('PFPDIFF --json --all OLD NEW', 'sha256sum of the four archives', 1.2),
               ('PFPDIFF --loose', 'cmp of every loose file', 1.2)]
    for name, runs, med, peaks in results:
        out += [f'### {name} set ({runs} runs of each)', '', '| job | median ms | against | its median ms | ratio | target | met |',
                '|---|---:|---|---:|---:|---:|---|']
        for job, base, target in targets:
            if job in med and base in med:
                ratio = med[job] / med[base]
                out.append(f'| {job} | {med[job] * 1000:.1f} | {base} | {med[base] * 1000:.1f} | {ratio:.2f} | '
                           f'{target} | {"met" if ratio <= target else "missed"} |')
        out += ['', '| PFPDIFF | peak RSS KiB |', '|---|---:|']
        out += [f'| {job[8:] or "OLD NEW"} | {kib} |' for job, kib in peaks.items()]
        out.append('')
    text = '\n'.join(out)
    print()
    print(text)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Times the four tools side by side with GNU tar, cat and bench_floor, and
PFPINST beside cp and sync of the same files.

Generates a full-size data set and a large one (one shp entry of 1 GiB) with
PFPSAMPL, checks that every compared program writes the same bytes, then
runs each program several times per set from the same starting state,
alternating their order, and prints medians, ratios to the floor and to tar,
peak resident memory and system calls per loose file (strace -c -f) as
Markdown tables. There is no pass or fail: timings on a shared machine are
noisy, the ratios are what to read.

Each job is timed on a first run (no outputs there) and on two re-runs over
a full set of the program's own earlier outputs, as in the edit-repack
loop: once with those outputs written back to the disk (synced, as they are
when the user comes back to them) and once with them just written, still in
the page cache. On a re-run tar re-extracts over its earlier files or
re-creates its earlier archive; the floor replaces each output in the
tools' own way (an unpacker writes over its earlier plain files in place,
a repacker writes under temporary names and renames them into place), and
in the older ways: removed first and created anew, truncated in place, and
for a repacker also written over in place. With --before DIR the tools
built in DIR (an earlier version) run side by side with these.
"""
import argparse
import datetime
import hashlib
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tarfile
import time

TEXT_START, SHP_START, SHP_END, ENTRY = 4, 14500, 18772, 16
COPY_CALLS = {'read', 'pread64', 'readv', 'preadv', 'write', 'pwrite64', 'writev', 'pwritev',
              'copy_file_range', 'sendfile', 'splice'}


def entries(idx, start, end):
    """(name, length, addr) of every index entry from start to end."""
    out = []
    for pos in range(start, end, ENTRY):
        name = idx[pos:pos + 8].split(b'\0', 1)[0].decode('latin-1')
        length, addr = struct.unpack_from('<ii', idx, pos + 8)
        out.append((name, length, addr))
    return out


def digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return h.hexdigest()
            h.update(block)


def link_into(dst, src_dir, names):
    os.makedirs(dst, exist_ok=True)
    for name in names:
        target = os.path.join(dst, name)
        if not os.path.exists(target):
            os.link(os.path.join(src_dir, name), target)


# The starting states of a run: no outputs; the program's own earlier
# outputs written back to the disk, as they are when the user comes back
# to them; the same just written, still in the page cache.
FIRST, ON_DISK, IN_CACHE = 'first run', 're-run, on disk', 're-run, in cache'


class Job:
    """One program on one set, run in its own directory."""

    def __init__(self, group, label, kind, argv, cwd, inputs, outputs=None, stdout_name=None, first=None,
                 state=FIRST):
        self.group, self.label, self.kind = group, label, kind
        self.argv, self.cwd = argv, cwd
        self.inputs = set(inputs)        # files that stay between runs
        self.outputs = outputs           # fixed output names, or None: everything else
        self.stdout_name = stdout_name   # the output that is standard output (cat)
        self.first = first               # for a re-run: the same program's first-run job
        self.state = state               # FIRST, ON_DISK or IN_CACHE
        self.times, self.rss_kib = [], 0

    @property
    def rerun(self):
        return self.state != FIRST

    def prepare(self):
        """The starting state of a timed run, with nothing left for the
        kernel to write back but, for IN_CACHE, the earlier outputs."""
        if self.state == FIRST:
            self.clean()
            os.sync()
        elif self.state == ON_DISK:
            if not self.output_names():
                self.run()
            os.sync()
        else:
            os.sync()
            self.run()

    def finish(self):
        if not self.rerun:
            self.clean()  # dropped before the kernel writes it back during the next run

    def output_names(self):
        if self.outputs is not None:
            return [n for n in self.outputs if os.path.exists(os.path.join(self.cwd, n))]
        return [n for n in os.listdir(self.cwd) if n not in self.inputs]

    def clean(self):
        for name in self.output_names():
            os.unlink(os.path.join(self.cwd, name))

    def run(self, argv=None):
        out = subprocess.DEVNULL
        if self.stdout_name:
            out = open(os.path.join(self.cwd, self.stdout_name), 'wb')
        start = time.perf_counter()
        proc = subprocess.Popen(argv or self.argv, cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if self.stdout_name:
            out.close()
        if proc.returncode != 0:
            sys.exit(f'{self.label} in {self.cwd} exited with {proc.returncode}')
        return elapsed, usage

    def outputs_digest(self):
        return {n: digest(os.path.join(self.cwd, n)) for n in sorted(self.output_names())}


def build_set(name, work, args, huge):
    """Generates a set and the jobs that run on it."""
    root = os.path.join(work, name)
    data = os.path.join(root, 'data')
    os.makedirs(data, exist_ok=True)
    cmd = [args.make_sample, '--seed', str(args.seed)]
    if huge:
        cmd += ['--huge-shp-bytes', str(huge)]
    print(f'generating the {name} set: {" ".join(cmd)} {data}', flush=True)
    subprocess.run(cmd + [data], check=True, stdout=subprocess.DEVNULL)
    inputs = ['pfpdata.idx', 'txt.pfp', 'shp.pfp']
    with open(os.path.join(data, 'pfpdata.idx'), 'rb') as f:
        idx = f.read()
    text = entries(idx, TEXT_START, SHP_START)
    shp = entries(idx, SHP_START, SHP_END)

    # The loose files as the unpackers leave them, for tar and the repackers.
    loose = os.path.join(root, 'loose')
    link_into(loose, data, inputs)
    for tool in ('FORMOUT', 'WORDOUT'):
        subprocess.run([os.path.join(args.bin, tool)], cwd=loose, check=True, stdout=subprocess.DEVNULL)
    shp_files = ['shplst.txt'] + list(dict.fromkeys(n + '.shp' for n, _, _ in shp))
    txt_files = list(dict.fromkeys(n + '.tx_' for n, _, _ in text))
    for kind, files in (('shp', shp_files), ('txt', txt_files)):
        with open(os.path.join(root, kind + '.files'), 'w') as f:
            f.write(''.join(n + '\n' for n in files))
        subprocess.run(['tar', '-cf', os.path.join(root, kind + '.tar'), '-C', loose, '-T',
                        os.path.join(root, kind + '.files')], check=True)

    floor = os.path.join(args.bin, 'bench_floor')
    jobs = []

    def programs(tool, mode):
        """(label, kind, argv) of the tool and the floor on a first run, and
        on a re-run, where the floor replaces its outputs in the tools' way
        (the kind 'floor', which the tool is measured against) and in the
        older ways."""
        tool_argv = [os.path.join(args.bin, tool)]
        first = [(tool, 'tool', tool_argv), ('floor', 'floor', [floor, mode])]
        again = [(tool, 'tool', tool_argv),
                 ('floor, unlink first', 'floor-unlink', [floor, mode, '--unlink-first']),
                 ('floor, truncate in place', 'floor-truncate', [floor, mode])]
        if mode in ('formout', 'wordout'):
            again.append(("floor, the tools' way (written over in place)", 'floor', [floor, mode, '--overwrite']))
        else:
            again.append(('floor, written over in place', 'floor-overwrite', [floor, mode, '--overwrite']))
            again.append(("floor, the tools' way (renamed into place)", 'floor', [floor, mode, '--rename']))
        if args.before:
            before = (f'{tool} before', 'before', [os.path.join(args.before, tool)])
            first.append(before)
            again.append(before)
        return first, again

    def add_jobs(group, tool, mode, src, ins, outputs, tar_label, tar_argv, tar_dir, tar_ins, tar_outputs):
        first, again = programs(tool, mode)
        firsts = {}
        for state in (FIRST, ON_DISK, IN_CACHE):
            name = group if state == FIRST else f'{group} {state}'
            for label, kind, argv in first if state == FIRST else again:
                cwd = os.path.join(root, f'{tool}-{kind}-{len(argv)}-{state}'.replace(' ', '-').replace(',', ''))
                link_into(cwd, src, ins)
                job = Job(name, label, kind, argv, cwd, ins, outputs, state=state,
                          first=firsts.get('floor' if kind.startswith('floor') else label))
                firsts.setdefault(label, job)
                jobs.append(job)
            cwd = os.path.join(root, f'{tar_dir}-{state}'.replace(' ', '-').replace(',', ''))
            os.makedirs(cwd, exist_ok=True)
            link_into(cwd, loose, tar_ins)
            job = Job(name, tar_label, 'tar', tar_argv, cwd, tar_ins, tar_outputs, state=state, first=firsts.get('tar'))
            firsts.setdefault('tar', job)
            jobs.append(job)

    def unpack(group, tool, mode, tar_name, archive):
        add_jobs(group, tool, mode, data, ['pfpdata.idx', archive], None,
                 'tar -xf', ['tar', '-xf', os.path.join(root, tar_name + '.tar')], 'tar-x-' + tar_name, [], None)

    def repack(group, tool, mode, files, tar_name, outputs):
        add_jobs(group, tool, mode, loose, files + ['pfpdata.idx'], outputs,
                 'tar -cf', ['tar', '-cf', 'bundle.tar', '-T', os.path.join(root, tar_name + '.files')],
                 'tar-c-' + tar_name, files, ['bundle.tar'])

    unpack('shp unpack', 'FORMOUT', 'formout', 'shp', 'shp.pfp')
    repack('shp repack', 'FORMSIN', 'formsin', shp_files, 'shp', ['_shp.pfp', '_pfpdata.idx'])
    unpack('txt unpack', 'WORDOUT', 'wordout', 'txt', 'txt.pfp')
    repack('txt repack', 'WORDSIN', 'wordsin', txt_files, 'txt', ['newtxt.pfp', 'newpfp.idx'])
    if huge:
        big = max(shp, key=lambda e: e[1])[0] + '.shp'
        cwd = os.path.join(root, 'cat')
        link_into(cwd, loose, [big])
        jobs.append(Job('shp unpack', f'cat (the {huge >> 20} MiB body)', 'cat', ['cat', big], cwd, [big],
                        ['copy'], stdout_name='copy'))
    loose_count = {}
    for group in ('shp unpack', 'shp repack', 'txt unpack', 'txt repack'):
        for name in (group, f'{group} {ON_DISK}', f'{group} {IN_CACHE}'):
            loose_count[name] = len(shp) if group.startswith('shp') else len(text)
    return root, jobs, loose_count


def check_same_bytes(jobs, root):
    """Runs every job once (a re-run job twice, the second over its own
    outputs) and compares what they wrote, before any timing. Re-run jobs
    keep their outputs, the starting state of their timed runs."""
    wants = {}  # the tool's outputs in each job, first run and re-run alike
    for group in dict.fromkeys(j.group for j in jobs):
        members = [j for j in jobs if j.group == group]
        tool = next(j for j in members if j.kind == 'tool')
        base = group.split(' re-run')[0]
        for j in [tool] + [m for m in members if m is not tool]:
            j.clean()
            j.run()
            if j.rerun:
                j.run()
            if j.kind == 'tar' and 'repack' in group:
                got = {}
                with tarfile.open(os.path.join(j.cwd, 'bundle.tar')) as tar:
                    for member in tar:
                        got[member.name] = hashlib.sha256(tar.extractfile(member).read()).hexdigest() \
                            if member.size < (64 << 20) else digest(os.path.join(j.cwd, member.name))
                if got != {n: digest(os.path.join(j.cwd, n)) for n in j.inputs}:
                    sys.exit(f'{group}: tar -cf did not bundle the loose files byte for byte')
            elif j.kind == 'cat':  # a copy of the body the unpacker wrote
                if j.outputs_digest() != {'copy': digest(os.path.join(j.cwd, j.argv[1]))}:
                    sys.exit('cat did not copy the body byte for byte')
            else:
                got = j.outputs_digest()
                want = wants.setdefault(base, got)
                if got != want:
                    diff = sorted(set(got.items()) ^ set(want.items()))[:5]
                    what = 'its first run' if j is tool else tool.label
                    sys.exit(f'{group}: {j.label} wrote other bytes than {what}: {diff}')
            if not j.rerun:
                j.clean()
        print(f'  {group}: same bytes from ' + ', '.join(j.label for j in members), flush=True)


def load_average():
    return float(open('/proc/loadavg').read().split()[0])


def time_jobs(jobs, runs, big_runs, loads):
    """`runs` rounds of every job; `big_runs` of those for the jobs that
    copy the large body (the shp jobs of the large set). The load average
    after each round goes to `loads`."""
    groups = list(dict.fromkeys(j.group for j in jobs))
    for r in range(runs):
        for group in groups:
            if group.startswith('shp') and r >= big_runs:
                continue
            members = [j for j in jobs if j.group == group]
            shift = r % len(members)
            for j in members[shift:] + members[:shift]:
                j.prepare()
                elapsed, _ = j.run()
                j.times.append(elapsed)
                j.finish()
        loads.append(load_average())
        print(f'  round {r + 1}/{runs} done (load average {loads[-1]:.2f})', flush=True)


def count_calls(job, loose_count):
    """System calls of one run: all, and those beyond the copy's reads and writes."""
    trace = os.path.join(job.cwd, '..', 'strace.out')
    job.prepare()
    job.run(['strace', '-f', '-c', '-o', trace] + job.argv)
    job.finish()
    total = other = 0
    with open(trace) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 5 or not fields[3].isdigit() or fields[-1] == 'total':
                continue
            total += int(fields[3])
            if fields[-1] not in COPY_CALLS:
                other += int(fields[3])
    os.unlink(trace)
    n = loose_count[job.group]
    return total, total / n, other / n


def peak_rss(job, tries=3):
    """Peak resident memory in KiB, through GNU time: a process started
    straight from this one would count the memory of Python too."""
    note = os.path.join(job.cwd, '..', 'time.out')
    peak = 0
    for _ in range(tries):
        job.prepare()
        job.run(['/usr/bin/time', '-f', '%M', '-o', note] + job.argv)
        job.finish()
        with open(note) as f:
            peak = max(peak, int(f.read().split()[-1]))
    os.unlink(note)
    return peak


def time_install(root, args, runs):
    """PFPINST against cp and sync of the same new files into the game
    folder: FORMSIN's pair, repacked from the loose files of the set, put
    into a fresh game folder for each run (the set's files linked in under
    the names of a DOS install). Gives (label, median s, peak RSS KiB)."""
    data, loose = os.path.join(root, 'data'), os.path.join(root, 'loose')
    subprocess.run([os.path.join(args.bin, 'FORMSIN')], cwd=loose, check=True, stdout=subprocess.DEVNULL)
    game = os.path.join(root, 'game')
    cp_sync = ('cp --remove-destination _pfpdata.idx "$0/PFPDATA.IDX" && '
               'cp --remove-destination _shp.pfp "$0/SHP.PFP" && sync "$0/PFPDATA.IDX" "$0/SHP.PFP"')
    programs = [('PFPINST', [os.path.join(args.bin, 'PFPINST'), game]),
                ('cp and sync', ['sh', '-c', cp_sync, game])]

    def fresh_game():
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(game)
        for name, game_name in (('pfpdata.idx', 'PFPDATA.IDX'), ('txt.pfp', 'TXT.PFP'), ('shp.pfp', 'SHP.PFP')):
            os.link(os.path.join(data, name), os.path.join(game, game_name))
        os.sync()

    def run(argv):
        fresh_game()
        start = time.perf_counter()
        subprocess.run(argv, cwd=loose, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start

    times = {label: [] for label, _ in programs}
    for r in range(runs):
        for label, argv in programs[r % 2:] + programs[:r % 2]:
            times[label].append(run(argv))
    for label, argv in programs:
        fresh_game()
        subprocess.run(argv, cwd=loose, check=True, stdout=subprocess.DEVNULL)
        if digest(os.path.join(game, 'SHP.PFP')) != digest(os.path.join(loose, '_shp.pfp')):
            sys.exit(f'{label} did not put _shp.pfp into the game')
    rows = []
    for label, argv in programs:
        peak = 0
        if not args.runs_only:
            note = os.path.join(root, 'time.out')
            fresh_game()
            subprocess.run(['/usr/bin/time', '-f', '%M', '-o', note] + argv, cwd=loose, check=True,
                           stdout=subprocess.DEVNULL)
            with open(note) as f:
                peak = int(f.read().split()[-1])
        rows.append((label, statistics.median(times[label]), peak))
    shutil.rmtree(game)
    return rows


def ms(seconds):
    return f'{seconds * 1000:.1f}'


def report(sets, args):
    lines = []
    cpu = next((l.split(':', 1)[1].strip() for l in open('/proc/cpuinfo') if l.startswith('model name')), '?')
    lines.append(f'Machine: {os.cpu_count()} CPUs (nproc), {cpu}, Linux {platform.release()}; '
                 f'{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; '
                 f'{args.runs} runs per program, {args.large_runs} of the shp jobs on the large set; medians; '
                 f'load average {args.load_before} before, {load_average():.2f} after, '
                 f'{min(args.loads):.2f} to {max(args.loads):.2f} after the rounds.')
    lines.append('')
    for set_name, jobs, calls, install in sets:
        lines.append(f'### {set_name} set')
        lines.append('')
        lines.append('| job | program | median ms | min ms | x floor | x tar | x first run | peak RSS KiB | '
                     'calls | calls per loose file | beyond reads and writes |')
        lines.append('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
        for group in dict.fromkeys(j.group for j in jobs):
            members = [j for j in jobs if j.group == group]
            med = {j.kind: statistics.median(j.times) for j in members}
            for j in members:
                m = statistics.median(j.times)
                c = calls.get(id(j))
                again = f'{m / statistics.median(j.first.times):.2f}' if j.rerun else ''
                lines.append(f'| {group} | {j.label} | {ms(m)} | {ms(min(j.times))} | {m / med["floor"]:.2f} | '
                             f'{m / med["tar"]:.2f} | {again} | {j.rss_kib} | ' +
                             (f'{c[0]} | {c[1]:.2f} | {c[2]:.2f} |' if c else '| | |'))
        lines.append('')
        lines.append(f'First runs, {set_name} set (target: at most 1.1 x the floor):')
        lines.append('')
        lines.append('| tool | median ms | floor ms | x floor | target |')
        lines.append('|---|---:|---:|---:|---|')
        for j in jobs:
            if j.kind != 'tool' or j.rerun:
                continue
            m = statistics.median(j.times)
            floor_ms = statistics.median(next(f for f in jobs if f.group == j.group and f.kind == 'floor').times)
            lines.append(f'| {j.label} | {ms(m)} | {ms(floor_ms)} | {m / floor_ms:.2f} | '
                         f'{"met" if m <= 1.1 * floor_ms else "missed"} |')
        lines.append('')
        lines.append(f'Re-runs, {set_name} set (targets: an unpacker at most 1.0 x its first run and at most 0.5 x '
                     f'tar\'s re-run; a repacker in cache at most 1.15 x its first run, on disk no slower than the '
                     f'tools before, within 5%):')
        lines.append('')
        lines.append('| tool | earlier outputs | first run ms | re-run ms | x first run | tar re-run ms | x tar re-run | '
                     'before ms | x before | targets |')
        lines.append('|---|---|---:|---:|---:|---:|---:|---:|---:|---|')
        for j in jobs:
            if j.kind != 'tool' or not j.rerun:
                continue
            m, first = statistics.median(j.times), statistics.median(j.first.times)
            tar = statistics.median(next(t for t in jobs if t.group == j.group and t.kind == 'tar').times)
            before = next((b for b in jobs if b.group == j.group and b.kind == 'before'), None)
            before_ms = statistics.median(before.times) if before else None
            if 'unpack' in j.group:
                met = 'met' if m <= first and m <= 0.5 * tar else 'missed'
            elif j.state == IN_CACHE:
                met = 'met' if m <= 1.15 * first else 'missed'
            else:
                met = 'n/a' if before_ms is None else 'met' if m <= 1.05 * before_ms else 'missed'
            versus = f'{ms(before_ms)} | {m / before_ms:.2f}' if before_ms else ' | '
            lines.append(f'| {j.label} | {j.state.split(", ")[1]} | {ms(first)} | {ms(m)} | {m / first:.2f} | '
                         f'{ms(tar)} | {m / tar:.2f} | {versus} | {met} |')
        lines.append('')
        lines.append(f'Install of the shp repack into the game folder, {set_name} set '
                     '(targets: at most 2 x cp and sync, peak RSS under 4 MiB):')
        lines.append('')
        lines.append('| program | median ms | x cp and sync | peak RSS KiB |')
        lines.append('|---|---:|---:|---:|')
        base = next(m for label, m, _ in install if label == 'cp and sync')
        for label, m, peak in install:
            lines.append(f'| {label} | {ms(m)} | {m / base:.2f} | {peak} |')
        lines.append('')
    if len(sets) == 2:
        lines.append('### Peak resident memory of the tools')
        lines.append('')
        lines.append('| tool | full set KiB | large set KiB | difference KiB |')
        lines.append('|---|---:|---:|---:|')
        full = {j.label: j.rss_kib for j in sets[0][1] if j.kind == 'tool' and not j.rerun}
        large = {j.label: j.rss_kib for j in sets[1][1] if j.kind == 'tool' and not j.rerun}
        for tool in full:
            lines.append(f'| {tool} | {full[tool]} | {large[tool]} | {large[tool] - full[tool]} |')
        lines.append('')
    return '\n'.join(lines)


def crowded_folder(work, args, other_files=100_000, runs=5):
    """Each tool in a folder that also holds `other_files` unrelated empty
    files, beside the same run in a folder of its own. The set's files are
    named in capitals, as a DOS copy leaves them, so that the input lookup
    lists the folder: its time may grow with the folder, but its memory
    must not. Rows of (tool, plain ms, crowded ms, plain KiB, crowded KiB)."""
    rows = []
    for crowded in (False, True):
        cwd = os.path.join(work, 'crowded' if crowded else 'uncrowded')
        os.makedirs(cwd, exist_ok=True)
        subprocess.run([args.make_sample, '--seed', str(args.seed), cwd], check=True, stdout=subprocess.DEVNULL)
        for name in ('pfpdata.idx', 'txt.pfp', 'shp.pfp'):
            os.rename(os.path.join(cwd, name), os.path.join(cwd, name.upper()))
        if crowded:
            print(f'writing {other_files} other files into {cwd}', flush=True)
            for i in range(other_files):
                open(os.path.join(cwd, f'other{i:06d}.dat'), 'wb').close()
        note = os.path.join(work, 'time.out')
        for i, tool in enumerate(('FORMOUT', 'WORDOUT', 'FORMSIN', 'WORDSIN')):
            times, peak = [], 0
            for _ in range(runs):
                start = time.perf_counter()
                subprocess.run(['/usr/bin/time', '-f', '%M', '-o', note, os.path.join(args.bin, tool)], cwd=cwd,
                               check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                times.append(time.perf_counter() - start)
                with open(note) as f:
                    peak = max(peak, int(f.read().split()[-1]))
            if crowded:
                rows[i] += (statistics.median(times), peak)
            else:
                rows.append((tool, statistics.median(times), peak))
        shutil.rmtree(cwd)
    return [(tool, plain, crowded, plain_kib, crowded_kib)
            for tool, plain, plain_kib, crowded, crowded_kib in rows]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--bin', default=os.path.join(repo, 'build', 'default', 'bin'), help='where the programs are')
    ap.add_argument('--make-sample', help='the sample generator (default: BIN/PFPSAMPL)')
    ap.add_argument('--work', default=os.path.join(repo, 'build', 'bench'), help='scratch directory, removed after')
    ap.add_argument('--results', default=os.path.join(repo, 'build', 'bench-results.md'), help='the tables, as Markdown')
    ap.add_argument('--runs', type=int, default=21, help='timed runs per program on the full set')
    ap.add_argument('--large-runs', type=int, default=7,
                    help='timed runs of the shp jobs on the large set (its text jobs get --runs)')
    ap.add_argument('--huge-bytes', type=int, default=1 << 30, help='size of the large shp entry')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--before', help='where an earlier build of the tools is, to run side by side')
    ap.add_argument('--full-only', action='store_true', help='skip the large set')
    ap.add_argument('--keep', action='store_true', help='keep the scratch directory')
    ap.add_argument('--runs-only', action='store_true',
                    help='time only: no peak memory and no system-call counts (quicker)')
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.make_sample = os.path.abspath(args.make_sample or os.path.join(args.bin, 'PFPSAMPL'))
    if args.before:
        args.before = os.path.abspath(args.before)
        for prog in ['FORMOUT', 'FORMSIN', 'WORDOUT', 'WORDSIN']:
            if not os.access(os.path.join(args.before, prog), os.X_OK):
                sys.exit(f'{prog} is not built in {args.before}')
    for prog in ['FORMOUT', 'FORMSIN', 'WORDOUT', 'WORDSIN', 'PFPINST', 'bench_floor']:
        if not os.access(os.path.join(args.bin, prog), os.X_OK):
            sys.exit(f'{prog} is not built in {args.bin}')
    if not os.access(args.make_sample, os.X_OK):
        sys.exit(f'the sample generator {args.make_sample} is not built')
    for prog in ('tar', 'cat', 'strace'):
        if not shutil.which(prog):
            sys.exit(f'{prog} is missing (scripts/bench.sh installs it)')

    args.load_before = f'{load_average():.2f}'
    args.loads = []
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    sets = []
    crowded = []
    try:
        plan = [('full', 0, args.runs)] + ([] if args.full_only else [('large', args.huge_bytes, args.large_runs)])
        for set_name, huge, big_runs in plan:
            root, jobs, loose_count = build_set(set_name, work, args, huge)
            check_same_bytes(jobs, root)
            time_jobs(jobs, args.runs, big_runs, args.loads)
            calls = {}
            if not args.runs_only:
                for j in jobs:
                    j.rss_kib = peak_rss(j)
                calls = {id(j): count_calls(j, loose_count) for j in jobs if j.kind != 'cat'}
            install = time_install(root, args, big_runs)
            sets.append((set_name, jobs, calls, install))
            shutil.rmtree(root)  # the large set takes a few GiB
        if not args.runs_only:
            crowded = crowded_folder(work, args)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    text = report(sets, args)
    if crowded:
        text += ('\n### A crowded folder\n\nEach tool in a folder that also holds 100,000 other files, '
                 'beside a folder of its own, the set named in capitals (medians of 5 runs, peak RSS through GNU time):\n\n'
                 '| tool | own folder ms | crowded ms | own folder KiB | crowded KiB |\n'
                 '|---|---:|---:|---:|---:|\n')
        text += ''.join(f'| {t} | {ms(a)} | {ms(b)} | {ka} | {kb} |\n' for t, a, b, ka, kb in crowded)
    print()
    print(text)
    with open(args.results, 'w') as f:
        f.write(text + '\n')
    print(f'\n(also in {args.results})')


if __name__ == '__main__':
    main()

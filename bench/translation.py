#!/usr/bin/env python3
"""Times PFPTEXT export and import of a full-size set beside WORDOUT's first
run on the same set, and measures their peak resident memory.

    bench/translation.py [--bin DIR] [--runs N] [--seed N]

Makes the set with PFPSAMPL in a scratch directory, checks that the import
of the untouched export writes the loose files WORDOUT writes, byte for
byte, then runs the three jobs N times each from the same starting state
(no outputs there, synced), alternating their order, and prints a Markdown
table: median and fastest wall time, the median as a multiple of WORDOUT's,
and the peak resident memory (GNU time, the largest of three more runs, as
the main benchmark measures it).
There is no pass or fail: timings on a shared machine are noisy.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, cwd):
    """Wall time in seconds of one run."""
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit('%s failed in %s' % (' '.join(argv), cwd))
    return elapsed


def peak_kib(argv, cwd):
    """Peak resident memory in KiB of one run, as GNU time tells it."""
    with tempfile.NamedTemporaryFile('r') as report:
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report.name] + argv, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(report.read().split()[-1])


def loose_files(folder):
    return {n: open(os.path.join(folder, n), 'rb').read() for n in os.listdir(folder) if n.endswith('.tx_')}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', default=os.path.join(here, '..', 'build', 'default', 'bin'))
    parser.add_argument('--runs', type=int, default=11)
    parser.add_argument('--seed', type=int, default=1)
    opts = parser.parse_args()
    tool = lambda name: os.path.abspath(os.path.join(opts.bin, name))

    scratch = tempfile.mkdtemp(prefix='tidewar-bench-text-')
    try:
        game = os.path.join(scratch, 'game')
        subprocess.run([tool('PFPSAMPL'), '--seed', str(opts.seed), game], check=True, stdout=subprocess.DEVNULL)
        folders = {}
        for job in ('WORDOUT', 'export', 'import'):
            folders[job] = os.path.join(scratch, job)
            os.makedirs(folders[job])
            for name in ('pfpdata.idx', 'txt.pfp'):
                shutil.copy(os.path.join(game, name), folders[job])
        run([tool('PFPTEXT'), 'export', '-o', 'game.po'], folders['import'])
        argv = {'WORDOUT': [tool('WORDOUT')], 'export': [tool('PFPTEXT'), 'export'],
                'import': [tool('PFPTEXT'), 'import', 'game.po']}
        outputs = {'WORDOUT': lambda: list(loose_files(folders['WORDOUT'])),
                   'export': lambda: ['txt.pot'] if os.path.exists(os.path.join(folders['export'], 'txt.pot')) else [],
                   'import': lambda: list(loose_files(folders['import']))}

        run(argv['WORDOUT'], folders['WORDOUT'])
        run(argv['import'], folders['import'])
        if loose_files(folders['WORDOUT']) != loose_files(folders['import']):
            sys.exit('the import of the untouched export differs from WORDOUT')

        times = {job: [] for job in argv}
        peak = {job: 0 for job in argv}
        order = list(argv)
        for round_number in range(opts.runs):
            for job in (order if round_number % 2 == 0 else order[::-1]):
                for name in outputs[job]():
                    os.unlink(os.path.join(folders[job], name))
                os.sync()
                times[job].append(run(argv[job], folders[job]))
        for job in argv:
            for _ in range(3):
                for name in outputs[job]():
                    os.unlink(os.path.join(folders[job], name))
                peak[job] = max(peak[job], peak_kib(argv[job], folders[job]))
        base = statistics.median(times['WORDOUT'])
        print('| job | median | fastest | x WORDOUT | peak RSS |')
        print('|---|---|---|---|---|')
        labels = {'WORDOUT': 'WORDOUT, first run', 'export': 'PFPTEXT export (PO, 906 texts)',
                  'import': 'PFPTEXT import (906 loose files, first run)'}
        for job in argv:
            median = statistics.median(times[job])
            print('| %s | %.1f ms | %.1f ms | %.2f | %d KiB |' % (labels[job], median * 1000, min(times[job]) * 1000,
                                                                median / base, peak[job]))
        print('\n%d runs of each, set of seed %d, %s' % (opts.runs, opts.seed, time.strftime('%Y-%m-%d')))
    finally:
        shutil.rmtree(scratch)


main()

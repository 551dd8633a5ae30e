"""What the Python tests of our programs share: the program under test, as
the harness finds it (TIDEWAR_TOOL_DIR, else the build's folder, with
TIDEWAR_TOOL_SUFFIX, through TIDEWAR_TOOL_RUNNER such as wine), a run of it
as a user's shell runs it, and the failures gathered for one verdict."""
import os
import subprocess
import sys


class ToolRuns:
    def __init__(self, name, default_dir):
        self.tool = os.path.join(os.environ.get('TIDEWAR_TOOL_DIR') or default_dir,
                                 name + os.environ.get('TIDEWAR_TOOL_SUFFIX', ''))
        self.runner = os.environ.get('TIDEWAR_TOOL_RUNNER', '')
        self.failures = []

    def fail(self, where, what):
        self.failures.append(f'{where}: {what}')

    def run(self, args, cwd):
        """The program's status and standard output, line ends as on Linux;
        anything on standard error is a failure."""
        cmd = ([self.runner] if self.runner else []) + [self.tool] + args
        done = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
        if done.stderr:
            self.fail(' '.join(args), f'standard error: {done.stderr!r}')
        return done.returncode, done.stdout.replace(b'\r\n', b'\n')

    def verdict(self, passed):
        """Prints every failure and exits 1, or prints `passed`."""
        for line in self.failures:
            print('FAILED:', line)
        if self.failures:
            sys.exit(1)
        print(passed)

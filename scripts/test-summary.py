#!/usr/bin/env python3
"""Prints the figures of a test run: each suite's tests passed, failed and
skipped (from ctest's JUnit files) and the fuzz inputs replayed per target,
then one line for the whole.

    scripts/test-summary.py [LABEL=JUNIT.xml ...] [--fuzz REPLAY.txt]
"""
import sys
import xml.etree.ElementTree as ET


def main(args):
    rows = []
    fuzz = None
    while args:
        arg = args.pop(0)
        if arg == "--fuzz":
            fuzz = args.pop(0)
            continue
        label, path = arg.split("=", 1)
        suite = ET.parse(path).getroot()
        counts = {"run": 0, "fail": 0, "notrun": 0}
        for case in suite.iter("testcase"):
            status = case.get("status")
            counts[status if status in counts else "fail"] += 1
        rows.append((label, counts["run"], counts["fail"], counts["notrun"]))

    total = [0, 0, 0]
    for label, passed, failed, skipped in rows:
        print(f"{label + ':':<13} {passed} passed, {failed} failed, {skipped} skipped")
        total = [total[0] + passed, total[1] + failed, total[2] + skipped]
    if fuzz:
        with open(fuzz) as replay:
            runs = [line.split() for line in replay if line.strip()]
        inputs = sum(int(count) for _, count in runs)
        print(f"{'fuzz replay:':<13} {inputs} committed inputs replayed under the sanitizers, by target:")
        for target, count in runs:
            print(f"    {target:<16} {count}")
    if len(rows) > 1:
        print(f"all: {total[0]} passed, {total[1]} failed, {total[2]} skipped")
    return 1 if total[1] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""The closing report of `make test`, from the records its stages appended
(one JSON object a line; see ctest-run.py): every skipped test, every test that
passed only on its second try, every failure, then one line per stage and the
total. Exits 1 when a test failed or a stage left no record.

usage: test-report.py RECORD STAGE...
"""
import json
import sys


def main():
    record_file, stages = sys.argv[1], sys.argv[2:]
    records = {}
    try:
        with open(record_file) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    records[r["stage"]] = r
    except FileNotFoundError:
        pass
    for s in stages:
        if s not in records:
            records[s] = {"stage": s, "passed": [], "failed": ["(the stage did not finish)"], "skipped": [],
                          "second_try": []}

    def listing(kind, title):
        rows = [(s, n) for s in stages for n in records[s][kind]]
        if rows:
            print("\n%s (%d):" % (title, len(rows)))
            for s, n in rows:
                print("  [%s] %s" % (s, n))
        return len(rows)

    print("\n==== test report")
    skipped = listing("skipped", "Skipped, counted neither passed nor failed")
    second = listing("second_try", "Passed only on their second try: a race to mend, not to ignore")
    failed = listing("failed", "FAILED")
    print()
    passed = 0
    for s in stages:
        r = records[s]
        passed += len(r["passed"])
        print("%-10s %d passed, %d failed, %d skipped, %d on a second try"
              % (s + ":", len(r["passed"]), len(r["failed"]), len(r["skipped"]), len(r["second_try"])))
    print("\n%d passed, %d failed (%d skipped, %d passed only on a second try)" % (passed, failed, skipped, second))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs ctest in a build folder once, then once more only the failed tests
whose labels match --retry (tests that talk to local servers and daemons can
lose a race on a loaded machine). Appends what happened to --record:

    {"stage": ..., "passed": [...], "failed": [...], "skipped": [...], "second_try": [...]}

usage: ctest-run.py BUILD --stage NAME --record FILE [--retry REGEX] [--jobs N] [-- ctest args]

Exits 0 when no test failed (a test that passed on its second try counts as
passed, and is named in the record and in the closing report).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def ctest(build, args, junit):
    cmd = ["ctest", "--output-on-failure", "--output-junit", junit] + args
    print("+ " + " ".join(cmd), flush=True)
    return subprocess.run(cmd, cwd=build).returncode


def outcomes(junit):
    """{test name: "passed" | "failed" | "skipped"} from ctest's JUnit file."""
    result = {}
    if not os.path.exists(junit):
        return result
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            result[name] = "failed"
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            result[name] = "skipped"
        else:
            result[name] = "passed"
    return result


def labels(build, args):
    """{test name: [labels]} for the tests the arguments select."""
    out = subprocess.run(["ctest", "--show-only=json-v1"] + args, cwd=build,
                         capture_output=True, text=True).stdout
    found = {}
    try:
        for test in json.loads(out).get("tests", []):
            labs = []
            for prop in test.get("properties", []):
                if prop.get("name") == "LABELS":
                    labs = prop.get("value", [])
            found[test["name"]] = labs
    except (ValueError, KeyError):
        pass
    return found


def exact(names):
    """A ctest regular expression matching exactly these names."""
    special = set(".^$*+?()[]{}|\\")
    return "^(" + "|".join("".join("\\" + c if c in special else c for c in n) for n in names) + ")$"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--stage", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--retry", default="")
    parser.add_argument("--jobs", default=str(os.cpu_count() or 1))
    argv = sys.argv[1:]
    cut = argv.index("--") if "--" in argv else len(argv)
    a = parser.parse_args(argv[:cut])
    a.ctest_args = argv[cut + 1:]
    build = os.path.abspath(a.build)
    first_junit = os.path.join(build, "Testing", "junit-first.xml")
    retry_junit = os.path.join(build, "Testing", "junit-retry.xml")
    for f in (first_junit, retry_junit):
        if os.path.exists(f):
            os.remove(f)

    rc = ctest(build, ["-j", a.jobs] + a.ctest_args, first_junit)
    result = outcomes(first_junit)
    failed = sorted(n for n, o in result.items() if o == "failed")
    if rc != 0 and not failed:
        # ctest failed before running the tests (or wrote no report): say so.
        result["(ctest itself, exit status %d)" % rc] = "failed"
        failed = [n for n, o in result.items() if o == "failed"]

    second_try = []
    if failed and a.retry:
        lab = labels(build, a.ctest_args)
        pattern = re.compile(a.retry)
        again = [n for n in failed if any(pattern.search(l) for l in lab.get(n, []))]
        if again:
            print("\n%s: %d test(s) failed; running again those that talk to local servers and daemons: %s\n"
                  % (a.stage, len(failed), ", ".join(again)), flush=True)
            ctest(build, ["-j", a.jobs, "-R", exact(again)], retry_junit)
            retried = outcomes(retry_junit)
            for n in again:
                if retried.get(n) == "passed":
                    result[n] = "passed"
                    second_try.append(n)

    record = {"stage": a.stage}
    for kind in ("passed", "failed", "skipped"):
        record[kind] = sorted(n for n, o in result.items() if o == kind)
    record["second_try"] = sorted(second_try)
    with open(a.record, "a") as f:
        f.write(json.dumps(record) + "\n")
    print("%s: %d passed, %d failed, %d skipped, %d passed only on a second try"
          % (a.stage, len(record["passed"]), len(record["failed"]), len(record["skipped"]), len(second_try)),
          flush=True)
    return 1 if record["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The CI lab's verdict: fails on a server not found, a call past its bound, a reply taken
for another request's, a client thread or descriptor left after the connections closed,
or a new open that fails once the faulty server is back.

Usage: check.py DISCOVERY.jsonl FAULT.json SERVERS"""
import json
import sys


def problems(scans, run, servers):
    found = [scan["found"] for scan in scans]
    if not found or min(found) < servers:
        yield f"discovery found {found} of {servers} servers"
    for name in ("others", "affected_calls"):
        part = run[name]
        if part["past_bound"]:
            yield (f"{name}: {part['past_bound']} calls past the bound of {part['bound_ms']} ms "
                   f"(longest {part['max_ms']:.0f} ms)")
    if run["others"]["errors"]:
        yield f"calls to the servers the fault did not hit failed: {run['others']['errors']}"
    if run["mismatches"]:
        yield f"{run['mismatches']} replies answered another request"
    before, after = run["usage"]["before"], run["usage"]["after"]
    for what in ("threads", "descriptors"):
        if after[what] > before[what]:
            yield f"{what}: {before[what]} before the connections, {after[what]} after their close"
    if run.get("next_open_exit", 0) != 0:
        yield f"a new open after the fault failed (tessikctl exit {run['next_open_exit']})"
    if run["affected_calls"]["calls"] == 0 or run["others"]["calls"] == 0:
        yield "no calls were made"


def main():
    scans = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
    run = json.load(open(sys.argv[2]))
    found = list(problems(scans, run, int(sys.argv[3])))
    for problem in found:
        print(f"lab check: {problem}")
    checks = 7
    print(f"lab: {checks - min(len(found), checks)} passed, {len(found)} failed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

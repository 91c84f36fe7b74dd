#!/usr/bin/env python3
"""One figure from Google Benchmark JSON files (one file per run): the median over the
runs of a field of one benchmark, each run's own figure being the median of its
repetitions. Prints nothing when the benchmark is missing from every file.

Usage: figures.py BENCHMARK FIELD FILE...
  BENCHMARK  the function name, e.g. BM_Connect_Quorl (arguments after "/" are ignored)
  FIELD      real_time (ns), bytes_per_second, or any counter (p50_us, stalls, ...)
"""
import json
import statistics
import sys


def run_figure(path, bench, field):
    try:
        with open(path, encoding="utf-8") as f:
            runs = json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        return None
    mine = [r for r in runs if r.get("run_name", r["name"]).split("/")[0] == bench]
    medians = [r for r in mine if r.get("aggregate_name") == "median"]
    rows = medians or [r for r in mine if r.get("run_type") != "aggregate"]
    values = [float(r[field]) for r in rows if field in r and not r.get("error_occurred")]
    return statistics.median(values) if values else None


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    bench, field, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    values = [v for v in (run_figure(p, bench, field) for p in files) if v is not None]
    if values:
        print(f"{statistics.median(values):.6g}")


if __name__ == "__main__":
    main()

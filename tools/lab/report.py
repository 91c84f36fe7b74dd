#!/usr/bin/env python3
"""Renders a lab run's JSON (scripts/lab.sh) into DOCS/lab.md and DOCS/lab/*.png.

Usage: report.py RESULTS_DIR DOCS_DIR"""
import glob
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

# The bounds the bridge library documents (korvex.h, docs/korvex.md), and the slack the
# lab allows for a machine whose cores are busy.
REPLY_BOUND_MS = 3000
REOPEN_BOUND_MS = 5000 + 5000 + 3000 + 3000
SLACK_MS = 500


def load(path):
    with open(path) as f:
        return json.load(f)


def size_of(path):
    return int(re.search(r"N(\d+)", os.path.basename(path)).group(1))


def errors_text(errors):
    return ", ".join(f"{code}: {n}" for code, n in sorted(errors.items())) or "none"


def usage_text(usage, what):
    return "/".join(str(usage[when][what]) for when in ("before", "during", "after"))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def discovery_section(results):
    path = os.path.join(results, "discovery.jsonl")
    if not os.path.exists(path):
        return ""
    scans = [json.loads(line) for line in open(path) if line.strip()]
    rows = [(s["servers"], s["condition"], s["found"], f"{s['seconds']:.2f}") for s in scans]
    return ("## Discovery\n\n`tessikctl --json scan --window 1000` from the client host: servers "
            "found (their version query and enumeration answered) and the time of the whole "
            "command. Delay: 20 ms each way on the client's link; loss: 1 % of the packets "
            "each host receives.\n\n"
            + table(("servers", "condition", "found", "seconds"), rows) + "\n")


def load_section(results, plots):
    paths = sorted(glob.glob(os.path.join(results, "load-N*.json")), key=size_of)
    if not paths:
        return ""
    runs = [(size_of(p), load(p)) for p in paths]
    rows = []
    for n, r in runs:
        o = r["others"]
        rows.append((n, r["threads"], f"{r['calls_per_s']:.0f}", f"{o['p50_ms']:.3f}",
                     f"{o['p99_ms']:.3f}", f"{o['max_ms']:.1f}", errors_text(o["errors"]),
                     r["mismatches"], usage_text(r["usage"], "threads"),
                     usage_text(r["usage"], "descriptors"), usage_text(r["usage"], "rss_kib")))
    sizes = [n for n, _ in runs]
    fig, ax = plt.subplots(figsize=(6, 3.5))
    ax.plot(sizes, [r["others"]["p50_ms"] for _, r in runs], "o-", label="p50")
    ax.plot(sizes, [r["others"]["p99_ms"] for _, r in runs], "s-", label="p99")
    ax.set_xlabel("servers (one client thread each)")
    ax.set_ylabel("call latency, ms")
    ax.set_title("Latency against the number of servers")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(plots, "latency-vs-servers.png"), dpi=100)
    plt.close(fig)
    fig, ax = plt.subplots(figsize=(6, 3.5))
    ax.plot(sizes, [r["calls_per_s"] for _, r in runs], "o-")
    ax.set_xlabel("servers (one client thread each)")
    ax.set_ylabel("calls per second, all threads")
    ax.set_title("Throughput against the number of servers")
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(plots, "calls-vs-servers.png"), dpi=100)
    plt.close(fig)
    return ("## Load\n\nOne client process, one thread per server, each calling \"gsts\" and "
            "\"gres\" in a loop on a device of its own server (and every eighth round writing "
            "the ADC gain and reading it back, so that a reply taken for another request "
            "would show). Threads, descriptors and RSS (KiB) of the client process: before "
            "the first open / most during the run / 3 s after the last close.\n\n"
            + table(("servers", "threads", "calls/s", "p50 ms", "p99 ms", "max ms", "errors",
                     "mismatched", "threads", "descriptors", "RSS KiB"), rows)
            + "\n![latency](lab/latency-vs-servers.png)\n![calls](lab/calls-vs-servers.png)\n\n")


FAULTS = [("none", "no fault (the baseline)"), ("kill", "server 1 killed (-9), started 5 s later"),
          ("partition", "server 1 partitioned for 10 s"), ("loss1", "1 % loss for all, 20 s"),
          ("loss5", "5 % loss for all, 20 s"), ("delay50", "50 ms delay on server 1, 20 s"),
          ("none-after", "no fault, after the others (the baseline again)")]


def fault_section(results, plots):
    runs = {f: load(os.path.join(results, f"fault-{f}.json")) for f, _ in FAULTS
            if os.path.exists(os.path.join(results, f"fault-{f}.json"))}
    if not runs:
        return ""
    baselines = [runs[f]["others"]["p99_ms"] for f in ("none", "none-after") if f in runs]
    base = sum(baselines) / len(baselines) if baselines else None
    rows = []
    for fault, text in FAULTS:
        if fault not in runs:
            continue
        r = runs[fault]
        o, a = r["others"], r["affected_calls"]
        vs = f" ({o['p99_ms'] / base:.2f}x)" if base else ""
        leak = any(r["usage"]["after"][w] > r["usage"]["before"][w]
                   for w in ("threads", "descriptors"))
        rows.append((text, f"{o['calls'] / r['seconds']:.0f}", f"{o['p99_ms']:.3f}{vs}",
                     f"{o['max_ms']:.0f}", errors_text(o["errors"]),
                     f"{a['p99_ms']:.1f}" if a["calls"] else "-",
                     f"{a['max_ms']:.0f}" if a["calls"] else "-",
                     errors_text(a["errors"]) if a["calls"] else "-",
                     o["past_bound"] + a["past_bound"], r["mismatches"],
                     "-" if "next_open_exit" not in r
                     else "works" if r["next_open_exit"] == 0 else f"exit {r['next_open_exit']}",
                     "yes" if leak else "no"))
    n = next(iter(runs.values()))["threads"]
    section = (f"## Faults under load\n\n{n} servers, one client thread each, 45 s a run; the "
               "fault begins at 10 s. \"Others\": the servers the fault does not hit (for loss, "
               "all servers are the others). Result codes: -4 no device (the link ended or "
               "could not be opened again), -1 error (among them the bridge's 3-second reply "
               "time-out). \"After\": a new `tessikctl ovra://SERVER1/1 status` once the "
               "fault has ended. The ratio compares the others' p99 with the mean of the two "
               "baseline runs'; "
               "the machine was shared with other work, so it tells more about the cores' "
               "load at the time than about the fault when it is near or below 1.\n\n"
               + table(("fault", "others calls/s", "others p99 ms (vs baseline)", "others max ms",
                        "others' errors", "affected p99 ms",
                        "affected max ms", "affected errors", "past bound", "mismatched",
                        "after", "leak"), rows) + "\n")
    if "kill" in runs:
        timeline = runs["kill"]["timeline"]
        t = [s["t"] for s in timeline]
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(7, 5), sharex=True)
        top.plot(t, [s["calls"][0] for s in timeline], label="other servers: calls")
        top.plot(t, [s["calls"][1] - s["errors"][1] for s in timeline],
                 label="killed server: calls that worked")
        top.plot(t, [s["errors"][1] for s in timeline], label="killed server: failed calls")
        top.set_yscale("symlog")
        top.set_ylabel("per second")
        top.legend(fontsize=8)
        top.grid(True, alpha=0.3)
        top.set_title("Server 1 killed (-9) at about 10 s, started again 5 s later")
        bottom.plot(t, [s["max_ms"][0] for s in timeline], label="other servers")
        bottom.plot(t, [s["max_ms"][1] for s in timeline], label="killed server")
        bottom.set_yscale("log")
        bottom.set_ylabel("longest call, ms")
        bottom.set_xlabel("seconds")
        bottom.legend(fontsize=8)
        bottom.grid(True, alpha=0.3)
        fig.tight_layout()
        fig.savefig(os.path.join(plots, "fault-kill-timeline.png"), dpi=100)
        plt.close(fig)
        section += "![timeline](lab/fault-kill-timeline.png)\n\n"
    fig, ax = plt.subplots(figsize=(7, 3.5))
    for fault, text in FAULTS:
        if fault in runs:
            timeline = runs[fault]["timeline"]
            ax.plot([s["t"] for s in timeline], [s["calls"][0] for s in timeline], label=text)
    ax.set_yscale("log")
    ax.set_xlabel("seconds (each fault from about 10 s)")
    ax.set_ylabel("calls per second, others")
    ax.set_title("The other servers' calls through each fault")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(os.path.join(plots, "faults-throughput.png"), dpi=100)
    plt.close(fig)
    section += ("The calls per second of the other servers through each run: loss stalls every "
                "link it hits for a TCP retransmission (200 ms and more), so the calls of the "
                "others slow down while it lasts, though none fails.\n\n"
                "![throughput](lab/faults-throughput.png)\n\n")
    return section


def bounds_section(results):
    runs = [load(p) for p in glob.glob(os.path.join(results, "*.json"))]
    if not runs:
        return ""
    others = max(r["others"]["max_ms"] for r in runs)
    affected = max((r["affected_calls"]["max_ms"] for r in runs), default=0)
    rows = [("a call on a live link: its reply", f"{REPLY_BOUND_MS} ms", f"{others:.1f} ms"),
            ("a call that opens its link again: TCP 5 s, handshake 5 s, open's reply 3 s, "
             "its own reply 3 s", f"{REOPEN_BOUND_MS} ms", f"{affected:.1f} ms")]
    kill = os.path.join(results, "fault-kill.json")
    if os.path.exists(kill):
        rows.append(("a call on the killed server's link (it ends under the call, or is gone): "
                     "at once, not the reply's 3000 ms", "at once",
                     f"{load(kill)['affected_calls']['max_ms']:.1f} ms"))
    scans = os.path.join(results, "discovery.jsonl")
    if os.path.exists(scans):
        plain = [json.loads(line) for line in open(scans) if '"none"' in line]
        if plain:
            biggest = max(plain, key=lambda scan: scan["servers"])
            rows.append((f"a scan: the 1000 ms window, then every server asked "
                         f"({biggest['servers']} servers, no delay or loss)", "1000 ms + the queries",
                         f"{biggest['seconds'] * 1000:.0f} ms"))
    return ("## Bounds\n\nThe longest call of every run above against the bound the bridge "
            f"library documents (the runs count a call past bound + {SLACK_MS} ms as a "
            "failure).\n\n" + table(("call", "documented bound", "longest measured"), rows)
            + "\n")


def soak_section(results, plots):
    paths = sorted(glob.glob(os.path.join(results, "soak-N*.json")))
    if not paths:
        return ""
    rows = []
    text = ""
    for p in paths:
        r = load(p)
        rows.append((size_of(p), f"{r['seconds'] / 60:.0f}", f"{r['calls_per_s']:.0f}",
                     f"{r['others']['p99_ms']:.3f}", f"{r['others']['max_ms']:.1f}",
                     errors_text(r["others"]["errors"]), r["mismatches"],
                     usage_text(r["usage"], "threads"), usage_text(r["usage"], "descriptors"),
                     usage_text(r["usage"], "rss_kib")))
        series = r.get("usage_series")
        if not series:
            continue
        minutes = [s["t"] / 60 for s in series]
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(7, 4.5), sharex=True)
        top.plot(minutes, [s["usage"]["rss_kib"] / 1024 for s in series], label="RSS, MiB")
        top.plot(minutes, [s["usage"]["descriptors"] for s in series], label="descriptors")
        top.plot(minutes, [s["usage"]["threads"] for s in series], label="threads")
        top.set_ylim(bottom=0)
        top.legend(fontsize=8)
        top.grid(True, alpha=0.3)
        top.set_title(f"Soak: {size_of(p)} servers, {r['seconds'] / 60:.0f} minutes, the client "
                      "process every 5 s")
        timeline = r["timeline"]
        bottom.plot([s["t"] / 60 for s in timeline], [s["calls"][0] for s in timeline])
        bottom.set_ylabel("calls per second")
        bottom.set_xlabel("minutes")
        bottom.set_ylim(bottom=0)
        bottom.grid(True, alpha=0.3)
        fig.tight_layout()
        name = os.path.basename(p).replace(".json", ".png")
        fig.savefig(os.path.join(plots, name), dpi=100)
        plt.close(fig)
        text += f"![soak](lab/{name})\n\n"
    return ("## Soak\n\nThe load workload for a long time, no fault: threads, descriptors and RSS "
            "(KiB) before / most during / after.\n\n"
            + table(("servers", "minutes", "calls/s", "p99 ms", "max ms", "errors", "mismatched",
                     "threads", "descriptors", "RSS KiB"), rows) + "\n" + text)


def main():
    results, docs = sys.argv[1], sys.argv[2]
    plots = os.path.join(docs, "lab")
    os.makedirs(plots, exist_ok=True)
    path = os.path.join(results, "machine.txt")
    machine = "".join(f"\n- {line}" for line in open(path).read().splitlines()) \
        if os.path.exists(path) else " not recorded"
    text = ("# The lab: many servers on one broadcast segment\n\n"
            "Made by `scripts/lab.sh report docs/lab/run` from the JSON (kept in `docs/lab/run/`) of `scripts/lab.sh discovery`, "
            "`load` and `faults` (see the script's head for what each does). Every server "
            "host runs `ovra-server --simulate 1`; every fourth also a `tessik-sim` on UDP, "
            "whose device is the one its client thread uses. All hosts are network namespaces "
            f"on one machine:{machine}\n\n"
            + discovery_section(results) + load_section(results, plots)
            + fault_section(results, plots) + bounds_section(results) + soak_section(results, plots))
    notes = os.path.join(results, "notes.md")
    if os.path.exists(notes):
        text += "## Notes on this run\n\n" + open(notes).read()
    with open(os.path.join(docs, "lab.md"), "w") as f:
        f.write(text)
    print(f"wrote {os.path.join(docs, 'lab.md')} and its plots in {plots}")


if __name__ == "__main__":
    main()

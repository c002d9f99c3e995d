#!/usr/bin/env python3
"""Prints the benchmark table from Google Benchmark JSON files.

Every figure is the median of the repetitions of one run; every target is a
ratio within that run. Usage: ratios.py FILE.json [FILE.json ...]
"""
import json
import sys

CODEC_MESSAGES = ["request", "response", "report"]
CODEC_IMPLS = ["schema", "interpreted", "hand", "memcpy", "protobuf", "protobuf_fill", "nanopb"]
# Most the codec may take, as a multiple of the hand-written code.
HAND_LIMIT = {"request": 2.0, "response": 1.25, "report": 1.25}
PROTOBUF_FACTOR = 3.0
NANOPB_FACTOR = 20.0


def load(paths):
    medians = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name = b.get("run_name", b["name"])
            medians[name] = b
    return medians


def ns(b):
    unit = b.get("time_unit", "ns")
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
    return b["real_time"] * scale


def mark(ok):
    return "met" if ok else "MISSED"


def codec_table(m, out, missed):
    rows = []
    for msg in CODEC_MESSAGES:
        for op in ["encode", "decode"]:
            t = {}
            for impl in CODEC_IMPLS:
                b = m.get("codec/%s/%s/%s" % (msg, op, impl))
                if b is not None:
                    t[impl] = b
            if "schema" not in t:
                continue
            rows.append((msg, op, t))
    if not rows:
        return
    out.append("### Codec: time per message (ns, median) and ratios")
    out.append("")
    out.append("| message | op | bytes | schema | interpreted | hand | memcpy | protobuf | protobuf fill | nanopb "
               "| schema/hand | schema/memcpy | protobuf/schema | nanopb/schema "
               "| heap calls (schema, protobuf) |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---|---|---|")
    for msg, op, t in rows:
        s = ns(t["schema"])
        cells = []
        for impl in CODEC_IMPLS:
            cells.append("%.1f" % ns(t[impl]) if impl in t else "-")
        ratios = []
        if "hand" in t:
            r = s / ns(t["hand"])
            ok = r <= HAND_LIMIT[msg]
            ratios.append("%.2fx (<= %gx %s)" % (r, HAND_LIMIT[msg], mark(ok)))
            if not ok:
                missed.append("codec %s %s: %.2fx of hand-written, limit %gx"
                              % (msg, op, r, HAND_LIMIT[msg]))
        else:
            ratios.append("-")
        ratios.append("%.1fx" % (s / ns(t["memcpy"])) if "memcpy" in t else "-")
        for peer, factor in (("protobuf", PROTOBUF_FACTOR), ("nanopb", NANOPB_FACTOR)):
            if peer in t:
                r = ns(t[peer]) / s
                ok = r >= factor
                ratios.append("%.1fx (>= %.0fx %s)" % (r, factor, mark(ok)))
                if not ok:
                    missed.append("codec %s %s: %.1fx faster than %s, target %.0fx"
                                  % (msg, op, r, peer, factor))
            else:
                ratios.append("-")
        heap = t["schema"].get("heap_calls", 0)
        ok = heap == 0
        ratios.append("%.3g (0 %s), %s" % (heap, mark(ok), "%.3g" % t["protobuf"].get(
            "heap_calls", 0) if "protobuf" in t else "-"))
        if not ok:
            missed.append("codec %s %s: %g heap calls per message, target 0" % (msg, op, heap))
        wire = int(t["schema"].get("wire_bytes", 0))
        out.append("| %s | %s | %d | %s | %s |" % (msg, op, wire, " | ".join(cells),
                                                 " | ".join(ratios)))
    out.append("")
    out.append("schema: the library's descriptions, whose plans run as compiled code; "
               "interpreted: the same descriptions copied at run time, whose plans the "
               "codec derives and interprets as it walks.")
    out.append("")
    out.append("protobuf fill: filling the protobuf message from the host packet, which a "
               "sender pays before protobuf's encode; not part of the protobuf column.")
    out.append("")
    out.append("bytes: the codec's encoding (protobuf and nanopb encode the same content in "
               "fewer bytes: %s)." % ", ".join(
                   "%s %d" % (msg, int(m["codec/%s/encode/protobuf" % msg].get("wire_bytes", 0)))
                   for msg in CODEC_MESSAGES if "codec/%s/encode/protobuf" % msg in m))
    out.append("")


def find(m, prefix):
    for name, b in m.items():
        if name.startswith(prefix):
            return b
    return None


def engine_table(m, out, missed):
    rows = []

    def row(what, value, target, ok):
        rows.append("| %s | %s | %s | %s |" % (what, value, target, "-" if ok is None else mark(ok)))
        if ok is False:
            missed.append("%s: %s (target %s)" % (what, value, target))

    create = find(m, "engine/create/handle/32/")
    bare = find(m, "engine/create/bare_round_trips/32/")
    if create and bare:
        over = (ns(create) - ns(bare)) / 1e6
        row("handle creation, 32 nodes answering: wall minus the two round trips",
            "%.3f ms (%.3f - %.3f)" % (over, ns(create) / 1e6, ns(bare) / 1e6), "< 2 ms",
            over < 2)
    one = find(m, "engine/create/handle/1/")
    if create and one:
        a32, a1 = create.get("allocations", 0), one.get("allocations", 0)
        d32, d1 = create.get("datagrams_received", 0), one.get("datagrams_received", 0)
        per = (a32 - a1) / (d32 - d1) if d32 != d1 else 0
        row("heap allocations per received datagram (creation, 1 vs 32 nodes)",
            "%.2f (%d and %d allocations for %d and %d datagrams)" % (per, a1, a32, d1, d32),
            "0", per == 0)
        row("module heap after creation, 32 nodes (handle, protocol record, node arrays)",
            "%d bytes" % create.get("heap_bytes_held", 0), "reported", None)
        row("module heap after creation, 1 node", "%d bytes" % one.get("heap_bytes_held", 0),
            "reported", None)
    silent = find(m, "engine/create_silent/handle")
    if silent:
        past = silent.get("past_deadline_ms", 0)
        row("creation with one silent node: wall time past 3000 ms", "%.1f ms" % past, "< 20 ms",
            past < 20)
        cpu = silent.get("cpu_percent", 0)
        row("creation with one silent node: CPU time of the wait", "%.2f %% of wall" % cpu,
            "< 1 %", cpu < 1)
    report = find(m, "engine/dispatch/xqos_send_report")
    send = find(m, "engine/dispatch/bare_send")
    if report and send:
        r = ns(report) / ns(send)
        row("report dispatch: xqos_send_report / bare send of the same bytes",
            "%.2fx (%.0f / %.0f ns)" % (r, ns(report), ns(send)), "<= 1.3x", r <= 1.3)
    sync = find(m, "component/report_synchronize")
    if sync:
        row("StartReportSynchronize on one host thread", "%.0f reports/s" % sync.get(
            "items_per_second", 0), "reported", None)
        n = sync.get("allocations_in_10000_reports", -1)
        row("heap allocations in 10000 StartReportSynchronize calls", "%d" % n, "0", n == 0)
    rss = find(m, "component/linkprobe_host_peak_rss")
    if rss:
        row("linkprobe-host peak resident size (32 nodes, 200 synchronous reports)",
            "%d bytes" % rss.get("peak_rss_bytes", 0), "reported", None)
    if not rows:
        return
    out.append("### Engine, component and memory (medians)")
    out.append("")
    out.append("| measure | value | target | |")
    out.append("|---|---|---|---|")
    out.extend(rows)
    out.append("")


def main(argv):
    m = load(argv[1:])
    out = []
    missed = []
    codec_table(m, out, missed)
    engine_table(m, out, missed)
    if missed:
        out.append("Targets missed: %d" % len(missed))
        for line in missed:
            out.append("- " + line)
    else:
        out.append("Every target met.")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)

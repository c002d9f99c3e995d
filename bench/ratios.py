#!/usr/bin/env python3
"""Prints the benchmark table from Google Benchmark JSON files.

Every figure is the median of the repetitions of one run; every target is a
ratio within that run. Usage: ratios.py FILE.json [FILE.json ...]
"""
import json
import sys

CODEC_MESSAGES = ["request", "response", "report"]
CODEC_IMPLS = ["schema", "hand", "memcpy", "protobuf", "nanopb"]
# Most the codec may take, as a multiple of the hand-written code.
HAND_LIMIT = {"request": 3.0, "response": 1.5, "report": 1.5}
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
    out.append("| message | op | bytes | schema | hand | memcpy | protobuf | nanopb "
               "| schema/hand | schema/memcpy | protobuf/schema | nanopb/schema |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---|---:|---|---|")
    for msg, op, t in rows:
        s = ns(t["schema"])
        cells = []
        for impl in CODEC_IMPLS:
            cells.append("%.1f" % ns(t[impl]) if impl in t else "-")
        ratios = []
        if "hand" in t:
            r = s / ns(t["hand"])
            ok = r <= HAND_LIMIT[msg]
            ratios.append("%.2fx (<= %.1fx %s)" % (r, HAND_LIMIT[msg], mark(ok)))
            if not ok:
                missed.append("codec %s %s: %.2fx of hand-written, limit %.1fx"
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
        wire = int(t["schema"].get("wire_bytes", 0))
        out.append("| %s | %s | %d | %s | %s |" % (msg, op, wire, " | ".join(cells),
                                                 " | ".join(ratios)))
    out.append("")
    out.append("bytes: the codec's encoding (protobuf and nanopb encode the same content in "
               "fewer bytes: %s)." % ", ".join(
                   "%s %d" % (msg, int(m["codec/%s/encode/protobuf" % msg].get("wire_bytes", 0)))
                   for msg in CODEC_MESSAGES if "codec/%s/encode/protobuf" % msg in m))
    out.append("")


def main(argv):
    m = load(argv[1:])
    out = []
    missed = []
    codec_table(m, out, missed)
    if missed:
        out.append("Targets missed: %d" % len(missed))
        for line in missed:
            out.append("- " + line)
    else:
        out.append("Every target met.")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)

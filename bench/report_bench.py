#!/usr/bin/env python3
"""The report path against the databases' own limit, on real programs over
loopback, side by side on the same cores:

- the database's own rate for the same rows in the same schema
  (bench/store_inserter.cpp: SQLite with its two INSERTs prepared, WAL,
  synchronous=NORMAL, a transaction a batch; PostgreSQL with COPY in its
  binary form, a transaction a batch, on one connection and on as many as
  the node has writers), pinned to the node's cores;
- qos-node (4 workers, batches of up to --batch, the default queue) storing
  the reports qos-load sends at a tenth above the peer's rate ("ceiling",
  right after the peer), at offered rates of --rates reports a second and
  as fast as qos-load sends ("max"), small reports (one item), medium ones
  (1 to 4 items, about 170 bytes) and large ones (2 to 6 items, about 230
  bytes to 2.2 KB): what it stored a second once under way, what it
  dropped and why, the 99th percentile from receipt to commit, its peak
  resident size and its CPU time per report. On PostgreSQL each count of
  --writers after COPY on as many connections; the default count at every
  rate, the others at the ceiling only.

PostgreSQL is a server the run starts (initdb, fsync on) on cores of its
own. Prints markdown tables.

  report_bench.py --bin DIR --out DIR [--cores 0-3] [--load-cores 4-7]
                  [--pg-cores 8-9] [--seconds 3] [--repetitions 1]
                  [--sizes small,medium,large] [--stores sqlite,postgresql]
                  [--kinds ceiling,...] [--node QOS-NODE --no-writers-setting]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "service"))
import service_harness as h  # noqa: E402

SIZES = ("small", "medium", "large")


def pinned(cores, argv):
    return ["taskset", "-c", cores] + argv if cores != "none" else argv


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def delta(after, before):
    return {k: v - before.get(k, 0) for k, v in after.items()}


def quantile(samples, prefix, q):
    """The q-quantile of a Prometheus histogram, by linear interpolation in
    its bucket (the upper bound of the last finite bucket past it)."""
    buckets = []
    for key, value in samples.items():
        if key.startswith(prefix + "_bucket{le=\""):
            bound = key[len(prefix) + 12:-2]
            buckets.append((float("inf") if bound == "+Inf" else float(bound), value))
    buckets.sort()
    total = buckets[-1][1] if buckets else 0
    if total == 0:
        return float("nan")
    rank = q * total
    low_bound, low_count = 0.0, 0.0
    for bound, count in buckets:
        if count >= rank:
            if bound == float("inf"):
                return low_bound
            return low_bound + (bound - low_bound) * (rank - low_count) / max(count - low_count, 1)
        low_bound, low_count = bound, count
    return buckets[-1][0]


class ReportBench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.work = os.path.abspath(args.out)
        if os.path.isdir(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        os.chmod(self.work, 0o755)
        self.pg = None

    # --- the peers

    def inserter(self, backend, target, size, reports, connections=1):
        argv = [os.path.join(self.bin, "store_inserter"), backend, target, size, str(reports),
                str(self.args.batch)]
        if backend == "postgresql":
            argv.append(str(connections))
        out = subprocess.run(pinned(self.args.cores, argv), capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise SystemExit("store_inserter failed: " + out.stderr)
        return json.loads(out.stdout)["rate"]

    # --- the node

    def start_node(self, name, store):
        config = os.path.join(self.work, name + ".ini")
        with open(config, "w") as f:
            f.write("[node]\naddress = 127.0.0.2\nport = 0\nworkers = 4\nname = %s\n"
                    "[limits]\nreport_rate = 0\nreport_total_rate = 0\n[store]\n%s\nbatch = %d\nstop_wait = 60\n"
                    "[metrics]\naddress = 127.0.0.1:0\n" % (name, store, self.args.batch))
        node = self.args.node or os.path.join(self.bin, "qos-node")
        p = h.Program(self.work, name, pinned(self.args.cores, [node, "--config", config]))
        p.port = int(p.find(r"listening on [0-9.]+:(\d+)").group(1))
        p.metrics = int(p.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        return p

    def offer(self, node, size, rate):
        """One run: `rate` reports a second (0: as fast as qos-load sends)
        for --seconds; what was sent, received, stored and dropped, how fast
        it stored once the run was under way, and how late and how large the
        node was."""
        reports = int((rate or self.args.max_rate_guess) * self.args.seconds)
        pid = node.process.pid
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # the peak resident size starts again from now
        before = h.metrics(node.metrics)
        cpu = cpu_seconds(pid)
        argv = [os.path.join(self.bin, "qos-load"), "--target", "127.0.0.2:%d" % node.port,
                "--threads", str(self.args.load_threads), "--ports", "64", "--time-limit", "120",
                "--report-size", size, "--reports", str(reports), "--rate", str(rate), "--wait", "0.1"]
        start = time.monotonic()
        load = subprocess.Popen(pinned(self.args.load_cores, argv), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        # The stored count while the load runs, for the rate once under way.
        samples = []
        while load.poll() is None:
            samples.append((time.monotonic(), h.metrics(node.metrics).get("qos_node_reports_stored_total", 0)))
            time.sleep(0.1)
        out, err = load.communicate()
        if load.returncode != 0:
            raise SystemExit("qos-load failed: " + err)
        result = json.loads(out)
        # Until the queue is written out: nothing queued and everything
        # received stored or dropped.
        last, last_change = -1, time.monotonic()
        while True:
            scraped = h.metrics(node.metrics)
            now = delta(scraped, before)
            stored = now.get("qos_node_reports_stored_total", 0)
            received = now.get('qos_node_datagrams_received_total{command="QOS_REP"}', 0)
            dropped = sum(v for k, v in now.items() if k.startswith("qos_node_reports_dropped_total"))
            if stored != last:
                last, last_change = stored, time.monotonic()
            if scraped.get("qos_node_queue_depth", 0) == 0 and stored + dropped >= received:
                break
            if time.monotonic() - last_change > 20:
                break
            time.sleep(0.05)
        # Under way: from a quarter of the sending on to its last sample.
        steady = [x for x in samples if x[0] >= start + 0.25 * (samples[-1][0] - start)] if samples else []
        steady_rate = ((steady[-1][1] - steady[0][1]) / (steady[-1][0] - steady[0][0])
                       if len(steady) >= 2 and steady[-1][0] > steady[0][0] else stored / (last_change - start))
        return {
            "size": size, "offered": rate, "sent": result["reports_sent"],
            "send_rate": result["reports_sent"] / result["elapsed_s"],
            "bytes_each": result["bytes_sent"] / max(result["reports_sent"], 1),
            "received": received, "stored": stored, "stored_per_s": steady_rate,
            "queue_full": now.get('qos_node_reports_dropped_total{reason="queue_full"}', 0),
            "p99_s": quantile(now, "qos_node_report_commit_delay_seconds", 0.99),
            "peak_mb": status_kb(pid, "VmHWM") / 1024.0,
            "cpu_us": 1e6 * (cpu_seconds(pid) - cpu) / max(stored, 1),
        }

    def node_runs(self, name, store, size, fresh, peer, kinds=None):
        """The node at every offered rate of --rates, at a tenth above the
        peer's rate (where the node's own ceiling shows: "ceiling") and as
        fast as qos-load sends ("max"); each into a fresh database and a
        fresh node."""
        runs = []
        # The ceiling first, so it runs right after the peer it is set by.
        for kind in kinds or (["ceiling"] + [str(r) for r in self.args.rates] + ["max"]):
            rate = {"ceiling": int(1.1 * peer) // 1000 * 1000, "max": 0}[kind] if kind in ("ceiling", "max") \
                else int(kind)
            fresh()
            node = self.start_node(name, store)
            try:
                run = self.offer(node, size, rate)
            finally:
                node.stop(signal.SIGTERM, timeout=120)
            run["kind"] = kind
            runs.append(run)
        return runs


def medians(repetitions):
    """The runs of several repetitions, each kind of run its median."""
    merged = []
    for runs in zip(*repetitions):
        run = dict(runs[0])
        for key, value in runs[0].items():
            if isinstance(value, (int, float)):
                run[key] = statistics.median(r[key] for r in runs)
        merged.append(run)
    return merged


def path_rows(bench, sizes):
    """The path in one process (bench/report_path_bench.cpp): heap calls and
    CPU time per report once warm, with a store that keeps nothing (the
    path's own) and with the SQLite store (SQLite's own calls added), paced
    at 100000 reports a second."""
    rows = ["| Reports | Store | Receiving side: heap calls / report | Writer side: heap calls / report |"
            " Receiving side: CPU us / report | Writer side: CPU us / report |",
            "|---|---|---|---|---|---|"]
    for size in sizes:
        for store, extra in (("null", []), (os.path.join(bench.work, "path.db"), ["100000"])):
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(store + suffix) and store != "null":
                    os.remove(store + suffix)
            argv = [os.path.join(bench.bin, "report_path_bench"), store, size,
                    "1000000" if store == "null" else "400000", "3"] + extra
            out = subprocess.run(pinned(bench.args.cores, argv), capture_output=True, text=True, timeout=600)
            if out.returncode != 0:
                raise SystemExit("report_path_bench failed: " + out.stderr)
            r = json.loads(out.stdout)
            paced = store != "null"
            rows.append("| %s | %s | %.4f | %.4f | %s | %s |" % (
                size, "SQLite, paced at 100000/s" if paced else "none (reads every row), as fast as it goes",
                r["feed_allocations_per_report"], r["writer_allocations_per_report"],
                "" if paced else "%.2f" % r["feed_cpu_us_per_report"],
                "" if paced else "%.2f" % r["writer_cpu_us_per_report"]))
    return rows


def best(values):
    return statistics.median(values) if values else float("nan")


def run_rows(store, runs):
    rows = []
    for r in runs:
        lost = r["sent"] - r["received"]
        dropped = r["queue_full"] + lost
        rows.append("| %s | %s | %s | %.0f | %.0f | %.0f | %d (%.1f%%)%s | %.3f s | %.0f MB | %.2f |" % (
            store, r["size"], {"max": "max", "ceiling": "%d (1.1 x the peer)" % r["offered"]}.get(
                r["kind"], "%d" % r["offered"]), r["send_rate"],
            r["stored_per_s"], r["bytes_each"], dropped, 100.0 * dropped / max(r["sent"], 1),
            "" if not dropped else " (queue full %d, not received %d)" % (r["queue_full"], lost),
            r["p99_s"], r["peak_mb"], r["cpu_us"]))
    return rows


def kept_up(r):
    """Nothing dropped, and stored as fast as sent (not just queued)."""
    return r["queue_full"] == 0 and r["sent"] == r["received"] and r["stored_per_s"] >= 0.97 * r["send_rate"]


def summary(store, size, peer_label, peer, runs, drop_free_rate):
    top = max(r["stored_per_s"] for r in runs)
    ratio = top / peer
    at = [r for r in runs if r["offered"] == drop_free_rate and r["kind"] != "ceiling"]
    clean = bool(at) and all(kept_up(r) for r in at)
    undropped = [r for r in runs if r["queue_full"] == 0 and r["sent"] == r["received"]]
    p99_ok = all(r["p99_s"] < 1 for r in undropped)
    peak = max(r["peak_mb"] for r in runs)
    return [
        "| %s, %s | node's best stored /s (once under way) against %s | %.0f / %.0f = %.2f | >= 0.9: %s |" % (
            store, size, peer_label, top, peer, ratio, "met" if ratio >= 0.9 else "MISSED"),
        "| %s, %s | nothing dropped at %d/s offered, stored as fast as sent | %s | %s |" % (
            store, size, drop_free_rate,
            "; ".join("%d dropped, stored %.0f/s of %.0f/s sent" % (r["queue_full"] + r["sent"] - r["received"],
                                                                     r["stored_per_s"], r["send_rate"]) for r in at),
            "met" if clean else "MISSED" if at else "not run"),
        "| %s, %s | p99 receipt to commit where nothing was dropped | %s | < 1 s: %s |" % (
            store, size, ", ".join("%.3f s" % r["p99_s"] for r in undropped) or "none",
            "met" if p99_ok else "MISSED"),
        "| %s, %s | peak resident size, any offered rate | %.0f MB | <= 100 MB: %s |" % (
            store, size, peak, "met" if peak <= 100 else "MISSED"),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cores", default="0-3")
    parser.add_argument("--load-cores", default="4-7")
    parser.add_argument("--pg-cores", default="8-9")
    parser.add_argument("--load-threads", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("--batch", type=int, default=5000)
    parser.add_argument("--rates", type=lambda t: [int(x) for x in t.split(",")],
                        default=[50000, 100000, 200000, 400000])
    parser.add_argument("--max-rate-guess", type=int, default=400000,
                        help="reports a second the 'max' run's count is made for")
    parser.add_argument("--repetitions", type=int, default=1)
    parser.add_argument("--writers", type=lambda t: [int(x) for x in t.split(",")], default=[1, 2, 4],
                        help="writer counts the PostgreSQL node is run with as fast as qos-load sends")
    parser.add_argument("--default-writers", type=int, default=2,
                        help="the node's default writers for PostgreSQL, run at every rate")
    parser.add_argument("--stores", default="sqlite,postgresql")
    parser.add_argument("--sizes", default=",".join(SIZES))
    parser.add_argument("--node", default=None,
                        help="another qos-node to run (one without [store] writers: give --writers 1"
                             " --default-writers 1 --no-writers-setting)")
    parser.add_argument("--no-writers-setting", action="store_true")
    parser.add_argument("--kinds", default=None,
                        help="only these runs of the node (e.g. ceiling), for a closer look at a ratio")
    args = parser.parse_args()
    bench = ReportBench(args)
    runs_table = ["| Store | Reports | Offered /s | Sent /s | Stored /s | Bytes each | Dropped |"
                  " p99 receipt to commit | Peak RSS | Node CPU us / report |",
                  "|---|---|---|---|---|---|---|---|---|---|"]
    peers_table = ["| Store | Reports | Peer | Stored /s |", "|---|---|---|---|"]
    targets = ["| Store | Target | Measured | |", "|---|---|---|---|"]
    stores = args.stores.split(",")
    args.sizes = args.sizes.split(",")
    args.kinds = args.kinds.split(",") if args.kinds else None
    if "sqlite" in stores:
        db = os.path.join(bench.work, "reports.db")

        def fresh_sqlite():
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
        for size in args.sizes:
            peer_rates = []
            repetitions = []
            for _ in range(args.repetitions):
                fresh_sqlite()
                peer_rates.append(bench.inserter("sqlite", db, size, int(200000 * args.seconds)))
                repetitions.append(bench.node_runs("node-sqlite", "backend = sqlite\npath = %s" % db, size,
                                                   fresh_sqlite, peer_rates[-1], args.kinds))
            peer = best(peer_rates)
            runs = medians(repetitions)
            peers_table.append("| SQLite | %s | plain inserter (prepared INSERTs, WAL, synchronous=NORMAL, "
                               "batches of %d) | %.0f |" % (size, args.batch, peer))
            runs_table.extend(run_rows("SQLite", runs))
            targets.extend(summary("SQLite", size, "the inserter", peer, runs, 200000))
    if "postgresql" in stores:
        try:
            bench.pg = h.Postgres(bench.work, fsync=True, cores=args.pg_cores)
        except SystemExit:
            bench.pg = None
            targets.append("| PostgreSQL | | not run: no PostgreSQL server here | |")
        if bench.pg:
            try:
                postgres_runs(bench, args, runs_table, peers_table, targets)
            finally:
                bench.pg.stop()
    print("Reports (bench/report_bench.py; node and peers on cores %s, qos-load on %s (%d threads, 64 sockets),"
          " PostgreSQL on %s; %g s a run, batches of %d, the default queue; %d repetition(s))"
          % (args.cores, args.load_cores, args.load_threads, args.pg_cores, args.seconds, args.batch,
             args.repetitions))
    print()
    print("\n".join(peers_table))
    print()
    print("\n".join(runs_table))
    print()
    print("\n".join(targets))
    if os.path.exists(os.path.join(bench.bin, "report_path_bench")):
        print()
        print("The path in one process (bench/report_path_bench.cpp, 3 receiving threads handing over every 32"
              " reports, the node's writer and queue, once warm):")
        print()
        print("\n".join(path_rows(bench, args.sizes)))


def postgres_runs(bench, args, runs_table, peers_table, targets):
    pg = bench.pg

    def fresh_pg():
        # The schema stays (the first start makes it); the rows go.
        if pg.query("SELECT to_regclass('reports') IS NOT NULL")[0][0] == "t":
            pg.query("TRUNCATE reports, report_items")
    for size in args.sizes:
        peers = {}
        ceilings = {}
        # Each count of connections: COPY on that many, then the node with
        # as many writers (at every rate for the default count).
        for writers in sorted(set([args.default_writers] + args.writers)):
            store = "backend = postgresql\nconninfo = %s" % pg.conninfo()
            if not args.no_writers_setting:
                store += "\nwriters = %d" % writers
            kinds = args.kinds if writers == args.default_writers else ["ceiling"]
            rates, repetitions = [], []
            for _ in range(args.repetitions):
                fresh_pg()
                rates.append(bench.inserter("postgresql", pg.conninfo(), size, int(100000 * args.seconds),
                                            writers))
                repetitions.append(bench.node_runs("node-pg", store, size, fresh_pg, rates[-1], kinds))
            peers[writers] = best(rates)
            peers_table.append("| PostgreSQL | %s | COPY binary, batches of %d, %d connection(s) | %.0f |"
                               % (size, args.batch, writers, peers[writers]))
            runs = medians(repetitions)
            label = "PostgreSQL, %d writer(s)" % writers
            runs_table.extend(run_rows(label, runs))
            ceilings[writers] = max(r["stored_per_s"] for r in runs)
            if writers == args.default_writers:
                targets.extend(summary(label, size, "COPY with %d connection(s)" % writers, peers[writers],
                                       runs, 100000))
        top_peer = max(peers.values())
        targets.append("| PostgreSQL, %s | node's best stored /s by writers, against COPY at its best (%.0f) | %s | |"
                       % (size, top_peer, ", ".join("%d: %.0f (%.2f)" % (w, c, c / top_peer)
                                                     for w, c in sorted(ceilings.items()))))


if __name__ == "__main__":
    main()

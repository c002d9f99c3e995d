#!/usr/bin/env python3
"""The QoS service's benchmarks, on real programs over loopback, side by side
in one run on the same cores:

- queries answered a second by qos-node against a bare batched UDP echo of
  the same shape (bench/udp_echo.cpp: workers on SO_REUSEPORT sockets,
  recvmmsg and sendmmsg, no decoding);
- reports stored a second into SQLite and into PostgreSQL (a server the run
  starts, as the tests do), with the 99th percentile from receipt to commit;
- the discovery server's replies a second (a list of 32 nodes).

The service gets the cores of --cores (default 4 of them), the load
generator those of --load-cores. Prints a markdown table.

  service_bench.py --bin DIR --out DIR [--cores 0-3] [--load-cores 4-7] [--repetitions N]
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "service"))
import service_harness as h  # noqa: E402


def pinned(cores, argv):
    return ["taskset", "-c", cores] + argv if cores != "none" else argv


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.work = os.path.abspath(args.out)
        # A fresh folder each run (the databases and the PostgreSQL cluster in it).
        if os.path.isdir(self.work):
            import shutil
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        self.programs = []

    def start(self, name, argv):
        p = h.Program(self.work, name, pinned(self.args.cores, argv))
        self.programs.append(p)
        return p

    def node(self, name, address, store, workers=4, batch=5000):
        config = os.path.join(self.work, name + ".ini")
        with open(config, "w") as f:
            f.write("[node]\naddress = %s\nport = 0\nworkers = %d\nname = %s\n[reply]\nscore = 70\n"
                    "qos = 1:30:60, 2:12:60\ngame_servers = 10.0.0.1, 10.0.0.2\n"
                    "[limits]\nreply_rate = 0\nreply_total_rate = 0\nreport_rate = 0\nreport_total_rate = 0\n"
                    "[store]\n%s\nbatch = %d\nqueue_reports = 2000000\nqueue_bytes = 4294967296\n"
                    "stop_wait = 60\n[metrics]\naddress = 127.0.0.1:0\n" % (address, workers, name, store, batch))
        p = self.start(name, [os.path.join(self.bin, "qos-node"), "--config", config])
        p.port = int(p.find(r"listening on [0-9.]+:(\d+)").group(1))
        p.metrics = int(p.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        return p

    def load(self, target, *extra):
        argv = [os.path.join(self.bin, "qos-load"), "--target", target, "--threads", str(self.args.load_threads),
                "--ports", "64", "--time-limit", "60"] + list(extra)
        out = subprocess.run(pinned(self.args.load_cores, argv), capture_output=True, text=True, timeout=180)
        if out.returncode != 0:
            raise SystemExit("qos-load failed: " + out.stderr)
        return json.loads(out.stdout)

    def stop_all(self):
        for p in self.programs:
            p.stop(signal.SIGTERM, timeout=120)
        self.programs = []


def cpu_seconds(pid):
    """User and system time a process has used, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def answered_per_second(bench, program, target, count_any):
    """Answers a second, and the serving program's CPU microseconds an answer
    (which holds even when the load generator is what limits the rate)."""
    extra = ["--queries", str(bench.args.queries), "--wait", "0.3"]
    if count_any:
        extra.append("--count-any")
    cpu = cpu_seconds(program.process.pid)
    result = bench.load(target, *extra)
    cpu = cpu_seconds(program.process.pid) - cpu
    return result["answers"] / result["elapsed_s"], 1e6 * cpu / max(result["answers"], 1)


def quantile(samples, prefix, q):
    """The q-quantile of a Prometheus histogram, by linear interpolation in
    its bucket."""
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


def stored_per_second(bench, node, reports, rate):
    """Reports at `rate` a second; stored a second from the first send to the
    last commit, the share received, the p99 from receipt to commit."""
    before = h.metrics(node.metrics)
    stored0 = before.get("qos_node_reports_stored_total", 0)
    start = time.monotonic()
    result = bench.load("%s:%d" % ("127.0.0.2", node.port), "--reports", str(reports), "--rate", str(rate),
                        "--wait", "0.1")
    # Wait for the writer to drain the queue.
    last, last_change = -1, time.monotonic()
    while True:
        samples = h.metrics(node.metrics)
        stored = samples.get("qos_node_reports_stored_total", 0) - stored0
        received = samples['qos_node_datagrams_received_total{command="qos_rep"}'] - \
            before['qos_node_datagrams_received_total{command="qos_rep"}']
        if stored != last:
            last, last_change = stored, time.monotonic()
        if samples.get("qos_node_queue_depth", 0) == 0 and stored >= received:
            break
        if time.monotonic() - last_change > 10:
            break
        time.sleep(0.05)
    elapsed = last_change - start
    p99 = quantile(samples, "qos_node_report_commit_delay_seconds", 0.99)
    return {"stored_per_s": stored / elapsed, "stored": stored, "received": received,
            "sent": result["reports_sent"], "p99_s": p99, "elapsed_s": elapsed}


def main():
    if not os.path.exists("/usr/bin/taskset"):
        raise SystemExit("service_bench: taskset (util-linux) is needed to pin the programs")
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cores", default="0-3")
    parser.add_argument("--load-cores", default="4-7")
    parser.add_argument("--load-threads", type=int, default=4)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--queries", type=int, default=1000000)
    parser.add_argument("--reports", type=int, default=400000)
    parser.add_argument("--report-rate", type=int, default=80000)
    args = parser.parse_args()
    bench = Bench(args)
    rows = []
    try:
        # Queries: the echo and the node on the same cores, repetitions
        # interleaved.
        echo = bench.start("udp_echo", [os.path.join(bench.bin, "udp_echo"), "127.0.0.4", "4"])
        echo_port = int(echo.find(r"listening on 127\.0\.0\.4:(\d+)").group(1))
        node = bench.node("node-q", "127.0.0.3", "backend = jsonl\npath = /dev/null")
        echo_rates, node_rates, echo_cpu, node_cpu = [], [], [], []
        for _ in range(args.repetitions):
            rate, cpu = answered_per_second(bench, echo, "127.0.0.4:%d" % echo_port, True)
            echo_rates.append(rate)
            echo_cpu.append(cpu)
            rate, cpu = answered_per_second(bench, node, "127.0.0.3:%d" % node.port, False)
            node_rates.append(rate)
            node_cpu.append(cpu)
        bench.stop_all()
        e, n = statistics.median(echo_rates), statistics.median(node_rates)
        ec, nc = statistics.median(echo_cpu), statistics.median(node_cpu)
        rows.append(("bare batched UDP echo, datagrams echoed /s", "%.0f" % e,
                     "%.2f CPU us each" % ec, "the peer"))
        rows.append(("qos-node, queries answered /s", "%.0f" % n,
                     "%.2f of the echo; %.2f CPU us each, %.2f of the echo's efficiency" % (n / e, nc, ec / nc),
                     "target >= 0.6: %s" % ("met" if n / e >= 0.6 and ec / nc >= 0.6 else
                                             "met by rate, MISSED by CPU" if n / e >= 0.6 else "MISSED")))

        # Reports into SQLite.
        db = os.path.join(bench.work, "reports.db")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
        node = bench.node("node-sqlite", "127.0.0.2", "backend = sqlite\npath = %s" % db)
        runs = [stored_per_second(bench, node, args.reports, args.report_rate) for _ in range(args.repetitions)]
        bench.stop_all()
        rows.extend(report_rows("SQLite", runs, args.report_rate))

        # Reports into PostgreSQL.
        pg = None
        try:
            pg = h.Postgres(bench.work, fsync=True)
        except SystemExit:
            rows.append(("reports stored /s into PostgreSQL", "not run", "", "no PostgreSQL server here"))
        if pg:
            try:
                node = bench.node("node-pg", "127.0.0.2", "backend = postgresql\nconninfo = %s" % pg.conninfo())
                runs = [stored_per_second(bench, node, args.reports, args.report_rate)
                        for _ in range(args.repetitions)]
                bench.stop_all()
                rows.extend(report_rows("PostgreSQL", runs, args.report_rate))
            finally:
                pg.stop()

        # Discovery replies, a list of 32 nodes (the server's own entries, so
        # each is listed without a node behind it).
        config = os.path.join(bench.work, "server.ini")
        with open(config, "w") as f:
            f.write("[server]\naddress = 127.0.0.1\nport = 0\ngame_servers = 10.0.0.1\n[nodes]\n" +
                    "".join("node = 127.0.0.1:%d\n" % (7000 + i) for i in range(32)) +
                    "[limits]\nreply_rate = 0\nreply_total_rate = 0\n")
        server = bench.start("server", [os.path.join(bench.bin, "qos-server"), "--config", config])
        port = int(server.find(r"listening on 127\.0\.0\.1:(\d+)").group(1))
        rates = [answered_per_second(bench, server, "127.0.0.1:%d" % port, False)[0]
                 for _ in range(args.repetitions)]
        bench.stop_all()
        rows.append(("qos-server, discovery replies /s (32 nodes listed, one receiving thread)",
                     "%.0f" % statistics.median(rates), "", ""))
    finally:
        bench.stop_all()
    print("QoS service (bench/service_bench.py; service on cores %s, qos-load on %s, %d repetitions, median)"
          % (args.cores, args.load_cores, args.repetitions))
    print()
    print("| Measure | Value | Ratio | Target |")
    print("|---|---|---|---|")
    for row in rows:
        print("| %s |" % " | ".join(row))


def report_rows(store, runs, rate):
    rates = [r["stored_per_s"] for r in runs]
    p99s = [r["p99_s"] for r in runs]
    median = statistics.median(rates)
    p99 = statistics.median(p99s)
    received = min(r["received"] / r["sent"] for r in runs)
    return [("reports stored /s into %s (offered %d/s, 4 workers, batches of 5000)" % (store, rate),
             "%.0f" % median, "received %.1f%% of sent (worst run)" % (100 * received),
             "target >= 50000: %s" % ("met" if median >= 50000 else "MISSED")),
            ("%s: p99 from receipt to commit" % store, "%.3f s" % p99, "",
             "target < 1 s: %s" % ("met" if p99 < 1 else "MISSED"))]


if __name__ == "__main__":
    main()

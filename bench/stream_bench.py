#!/usr/bin/env python3
"""The fleet path's benchmarks, on real programs over loopback, side by side
in one run on the same cores:

- end to end, qos-node -> a 3-replica JetStream stream (three nats-servers)
  -> qos-sink -> PostgreSQL, against qos-node -> PostgreSQL directly: the
  reports committed a second from the first sent to the last committed,
  offered faster than either commits (--rate), and the 99th percentile from
  a report's receipt at the node to its commit (the sink's histogram; the
  node's own for the direct path) at --latency-rate; the PostgreSQL server
  (fsync on) is the same one for both;
- the queries a node answers a second while reports arrive at a fixed
  rate, publishing them to the stream, against the same node storing them
  into SQLite.

The node gets the cores of --cores, the stream's servers, the sink and the
database those of --stream-cores, the load generators those of
--load-cores. Prints a markdown table.

  stream_bench.py --bin DIR --out DIR [--cores 0-3] [--stream-cores 4-9]
                  [--load-cores 10-14] [--repetitions N] [--reports N] [--rate N]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "service"))
sys.path.insert(0, here)
import nats_harness as nh  # noqa: E402
import service_bench as sb  # noqa: E402
import service_harness as h  # noqa: E402


def pin_tree(cores, pid):
    """Pins a running process and its threads (its later children inherit it)."""
    subprocess.run(["taskset", "-a", "-p", "-c", cores, str(pid)], capture_output=True)


class StreamBench(sb.Bench):
    def node_with(self, name, address, store, extra="", workers=4, batch=5000):
        config = os.path.join(self.work, name + ".ini")
        with open(config, "w") as f:
            f.write("[node]\naddress = %s\nport = 0\nworkers = %d\nname = %s\n[reply]\nscore = 70\n"
                    "qos = 1:30:60, 2:12:60\ngame_servers = 10.0.0.1, 10.0.0.2\n"
                    "[limits]\nreply_rate = 0\nreply_total_rate = 0\nreport_rate = 0\nreport_total_rate = 0\n"
                    "[store]\n%sbatch = %d\nqueue_reports = 4000000\nqueue_bytes = 8589934592\n"
                    "stop_wait = 60\n%s[metrics]\naddress = 127.0.0.1:0\n"
                    % (address, workers, name, store, batch, extra))
        p = self.start(name, [os.path.join(self.bin, "qos-node"), "--config", config])
        p.port = int(p.find(r"listening on [0-9.]+:(\d+)").group(1))
        p.metrics = int(p.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        return p

    def load_async(self, target, *extra):
        argv = [os.path.join(self.bin, "qos-load"), "--target", target, "--threads", "1", "--ports", "64",
                "--time-limit", "120"] + list(extra)
        return subprocess.Popen(sb.pinned(self.args.load_cores, argv), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)


def delta_quantile(before, after, prefix, q):
    """The q-quantile of what a histogram gained between two scrapes."""
    gained = {}
    for key, value in after.items():
        if key.startswith(prefix + "_bucket{"):
            gained[key] = value - before.get(key, 0)
    return sb.quantile(gained, prefix, q)


def drain(metrics_port, stored_key, target, settle=10):
    """Waits until a counter reaches `target` (or stops moving for `settle`
    seconds); the time of its last change, its value and the last scrape."""
    last, last_change = -1, time.monotonic()
    while True:
        samples = h.metrics(metrics_port)
        value = samples.get(stored_key, 0)
        if value != last:
            last, last_change = value, time.monotonic()
        if value >= target or time.monotonic() - last_change > settle:
            return last_change, value, samples
        time.sleep(0.05)


def end_to_end(bench, node, counter_port, counter_key, delay_prefix, reports, rate):
    """Reports at `rate` a second into a node; committed a second from the
    first send to the last commit, and the p99 from receipt to commit."""
    node_before = h.metrics(node.metrics)
    counter_before = h.metrics(counter_port)
    received_key = 'qos_node_datagrams_received_total{command="qos_rep"}'
    start = time.monotonic()
    result = bench.load("127.0.0.2:%d" % node.port, "--reports", str(reports), "--rate", str(rate),
                        "--wait", "0.1")
    received = h.metrics(node.metrics)[received_key] - node_before[received_key]
    end, value, samples = drain(counter_port, counter_key, counter_before.get(counter_key, 0) + received)
    stored = value - counter_before.get(counter_key, 0)
    return {"per_s": stored / (end - start), "stored": stored, "received": received,
            "sent": result["reports_sent"],
            "p99_s": delta_quantile(counter_before, samples, delay_prefix, 0.99)}


def queries_while_reporting(bench, node, report_rate, seconds):
    """Queries answered a second while reports come at report_rate."""
    reports = bench.load_async("127.0.0.5:%d" % node.port, "--reports", str(report_rate * seconds),
                               "--rate", str(report_rate))
    time.sleep(0.5)
    cpu = sb.cpu_seconds(node.process.pid)
    result = bench.load("127.0.0.5:%d" % node.port, "--queries", str(bench.args.queries), "--wait", "0.3")
    cpu = sb.cpu_seconds(node.process.pid) - cpu
    reports.wait(seconds + 120)
    return result["answers"] / result["elapsed_s"], 1e6 * cpu / max(result["answers"], 1)


def main():
    if not os.path.exists("/usr/bin/taskset"):
        raise SystemExit("stream_bench: taskset (util-linux) is needed to pin the programs")
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cores", default="0-3")
    parser.add_argument("--stream-cores", default="4-9")
    parser.add_argument("--load-cores", default="10-14")
    parser.add_argument("--load-threads", type=int, default=2)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--reports", type=int, default=1500000)
    parser.add_argument("--rate", type=int, default=300000)
    parser.add_argument("--latency-rate", type=int, default=100000)
    # The direct path's writer at its best: transactions as large as the
    # sink's (a message of up to 1 MiB, some 15000 of these reports)
    # and more: 50000 committed fastest of 5000, 20000 and 50000.
    parser.add_argument("--direct-batch", type=int, default=50000)
    parser.add_argument("--queries", type=int, default=1000000)
    parser.add_argument("--query-report-rate", type=int, default=50000)
    args = parser.parse_args()
    bench = StreamBench(args)
    rows = []
    cluster = pg = None
    try:
        pg = h.Postgres(bench.work, fsync=True)
        with open(os.path.join(pg.data, "postmaster.pid")) as f:
            pin_tree(args.stream_cores, int(f.readline()))
        for database in ("direct", "fleet"):
            pg.query("CREATE DATABASE %s" % database)
        cluster = nh.NatsCluster(bench.work, count=3)
        for server in cluster.servers:
            pin_tree(args.stream_cores, server.process.pid)
        sink_config = os.path.join(bench.work, "sink.ini")
        with open(sink_config, "w") as f:
            f.write("[stream]\nservers = %s\nreplicas = 3\nmax_bytes = 8589934592\n[store]\n"
                    "backend = postgresql\nconninfo = %s\n[metrics]\naddress = 127.0.0.1:0\n"
                    % (cluster.urls(), pg.conninfo().replace("dbname=postgres", "dbname=fleet")))
        sink = h.Program(bench.work, "sink", sb.pinned(args.stream_cores,
                                                       [os.path.join(bench.bin, "qos-sink"), "--config",
                                                        sink_config]))
        sink.find(r"reading the stream")
        sink_metrics = int(sink.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        stream = "[stream]\nservers = %s\n" % cluster.urls()
        runs = {key: [] for key in ("direct", "fleet", "direct_latency", "fleet_latency")}
        paths = {
            "direct": lambda: bench.node_with(
                "node-direct", "127.0.0.2", "backend = postgresql\nconninfo = %s\n"
                % pg.conninfo().replace("dbname=postgres", "dbname=direct"), batch=args.direct_batch),
            "fleet": lambda: bench.node_with("node-fleet", "127.0.0.2", "backend = nats\n", stream),
        }
        counters = {
            "direct": lambda node: (node.metrics, "qos_node_reports_stored_total",
                                    "qos_node_report_commit_delay_seconds"),
            "fleet": lambda node: (sink_metrics, "qos_sink_reports_stored_total",
                                   "qos_sink_report_commit_delay_seconds"),
        }
        latency_reports = args.latency_rate * max(1, args.reports // args.rate)
        for _ in range(args.repetitions):
            for path in ("direct", "fleet"):
                for key, rate, reports in ((path, args.rate, args.reports),
                                           (path + "_latency", args.latency_rate, latency_reports)):
                    node = paths[path]()
                    runs[key].append(end_to_end(bench, node, *counters[path](node), reports, rate))
                    bench.stop_all()
        rows.extend(end_to_end_rows(runs, args.rate, args.latency_rate, args.direct_batch))

        # Queries while reports arrive: the same node, publishing or storing
        # into SQLite.
        db = os.path.join(bench.work, "queries.db")
        sqlite_rates, stream_rates, sqlite_cpu, stream_cpu = [], [], [], []
        for _ in range(args.repetitions):
            node = bench.node_with("node-q-sqlite", "127.0.0.5", "backend = sqlite\npath = %s\n" % db)
            rate, cpu = queries_while_reporting(bench, node, args.query_report_rate, 30)
            sqlite_rates.append(rate)
            sqlite_cpu.append(cpu)
            bench.stop_all()
            node = bench.node_with("node-q-stream", "127.0.0.5", "backend = nats\n", stream)
            rate, cpu = queries_while_reporting(bench, node, args.query_report_rate, 30)
            stream_rates.append(rate)
            stream_cpu.append(cpu)
            bench.stop_all()
        s, n = statistics.median(sqlite_rates), statistics.median(stream_rates)
        rows.append(("qos-node storing into SQLite, queries answered /s while %d reports/s arrive"
                     % args.query_report_rate, "%.0f" % s, "%.2f CPU us an answer" % statistics.median(sqlite_cpu),
                     "the peer"))
        rows.append(("qos-node publishing to the stream, queries answered /s while %d reports/s arrive"
                     % args.query_report_rate, "%.0f" % n,
                     "%.2f of SQLite's; %.2f CPU us an answer" % (n / s, statistics.median(stream_cpu)),
                     "target >= 0.95: %s" % ("met" if n / s >= 0.95 else "MISSED")))
        sink.stop(signal.SIGTERM, timeout=120)
    finally:
        bench.stop_all()
        if cluster:
            cluster.stop()
        if pg:
            pg.stop()
    print("Fleet path (bench/stream_bench.py; node on cores %s, NATS servers, qos-sink and PostgreSQL on %s, "
          "qos-load on %s, %d repetitions, median)" % (args.cores, args.stream_cores, args.load_cores,
                                                      args.repetitions))
    print()
    print("| Measure | Value | Ratio | Target |")
    print("|---|---|---|---|")
    for row in rows:
        print("| %s |" % " | ".join(row))


def end_to_end_rows(runs, rate, latency_rate, direct_batch):
    def median(key, field):
        return statistics.median(r[field] for r in runs[key])
    d, f = median("direct", "per_s"), median("fleet", "per_s")
    dp, fp = median("direct_latency", "p99_s"), median("fleet_latency", "p99_s")
    every = [r for key in runs for r in runs[key]]
    lost = max(r["received"] - r["stored"] for r in every)
    kept = min(r["received"] / r["sent"] for r in every)
    return [
        ("node -> PostgreSQL, reports committed /s (offered %d/s, batches of %d)" % (rate, direct_batch),
         "%.0f" % d,
         "received %.1f%% of sent (worst run of all)" % (100 * kept), "the peer"),
        ("node -> 3-replica stream -> qos-sink -> PostgreSQL, reports committed /s (offered %d/s)" % rate,
         "%.0f" % f, "%.2f of direct; received but not stored: %d (worst run of all)" % (f / d, lost),
         "target >= 0.8 of direct and >= 100000: %s" % ("met" if f / d >= 0.8 and f >= 100000 else "MISSED")),
        ("node -> PostgreSQL: p99 from receipt to commit at %d/s" % latency_rate, "%.3f s" % dp, "", ""),
        ("fleet path: p99 from receipt at the node to commit by the sink at %d/s" % latency_rate,
         "%.3f s" % fp, "", "target < 2 s: %s" % ("met" if fp < 2 else "MISSED")),
    ]


if __name__ == "__main__":
    main()

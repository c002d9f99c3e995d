#!/usr/bin/env python3
"""The QoS service's benchmarks, on real programs over loopback, side by side
in one run on the same cores:

- queries answered a second by qos-node against a bare batched UDP echo of
  the same shape (bench/udp_echo.cpp: workers on SO_REUSEPORT sockets,
  recvmmsg and sendmmsg, no decoding);
- the discovery server's replies a second (a list of 32 nodes).

The report path is measured against the databases' own rate by
bench/report_bench.py.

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


if __name__ == "__main__":
    main()

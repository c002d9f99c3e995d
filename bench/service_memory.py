#!/usr/bin/env python3
"""What a qos-node holds in memory at the example settings' defaults
(deploy/qos-node.ini: 2 workers, batches of 1000, a queue of 100000 reports
or 256 MiB): its resident size idle, after storing a load, and with its
queue full while the store is away (a PostgreSQL server the run starts and
then stops, so the writer holds its batch and the queue fills), for three
shapes of report:

- small: like qos-load's (one item, one integer; 64 bytes);
- module: the most the module sends (one item, 30 integers, 10 texts of 127
  characters; 1494 bytes);
- largest: near the largest a node takes (a datagram is at most 20152
  bytes, a client's packet buffer): 8 items, each a Lumora appendix with 30
  integers, 10 texts of 127 characters and runs of 480 and 512 bytes, and
  31-character ids; 20096 bytes.

The report limits are lifted (report_rate = report_total_rate = 0) so one sender can
fill the queue; every other setting is the example's. Prints a markdown
table.

  service_memory.py --bin DIR --out DIR
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "service"))
import service_harness as h  # noqa: E402

QOS_REP = 5


def text(value, size):
    """A wire string: its length with the NUL, the bytes, the NUL."""
    raw = value.encode("latin-1")[:size - 1] + b"\0"
    return struct.pack(">i", len(raw)) + raw


def ints(values):
    return struct.pack(">i", len(values)) + b"".join(struct.pack(">i", v) for v in values)


def texts(values):
    return struct.pack(">i", len(values)) + b"".join(text(v, 128) for v in values)


def comm(int_list, str_list):
    return ints(int_list) + texts(str_list)


def lumora(n):
    adinfo = (struct.pack(">iiii", 1, n, 0, 0) + text("203.0.113.%d" % (n % 250), 32) +
              comm(list(range(30)), ["t%03d" % i + "x" * 123 for i in range(10)]) +
              struct.pack(">i", 480) + bytes(range(240)) * 2 + struct.pack(">i", 512) + b"\xab" * 512)
    return struct.pack(">ii", 1000 + n, 1700000000) + adinfo


def report(clt, server, items):
    """A QOS_REP body: items are (QosID, QosVal, flag, appendix bytes)."""
    body = struct.pack(">i", 115) + text(clt, 32) + text(server, 32) + struct.pack(">i", len(items))
    for qos_id, qos_val, flag, appendix in items:
        body += struct.pack(">iii", qos_id, qos_val, flag) + appendix
    return body


def packet(body, seq):
    return struct.pack(">HHHHiI", 30066, 16, len(body), QOS_REP, 10, seq) + body


SHAPES = {
    "small": report("load-1", "", [(1, 0, 2, comm([1], []))]),
    "module": report("", "", [(3, 0, 2, comm(list(range(30)), ["s%d" % i + "y" * 126 for i in range(10)]))]),
    "largest": report("c" * 31, "s" * 31, [(i, i, 1, lumora(i)) for i in range(8)]),
}


def rss_kib(pid):
    """VmRSS and VmHWM of a process, KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


def node_settings(deploy, address, conninfo):
    """deploy/qos-node.ini with this run's address, store and metrics, and
    no per-source report limit."""
    out = []
    section = ""
    with open(os.path.join(deploy, "qos-node.ini")) as f:
        for line in f:
            stripped = line.strip()
            if stripped.startswith("["):
                section = stripped
            key = stripped.split("=")[0].strip()
            if (section, key) in (("[node]", "address"), ("[node]", "port"), ("[store]", "backend"),
                                  ("[store]", "path"), ("[metrics]", "address"),
                                  ("[limits]", "report_rate"), ("[limits]", "report_total_rate")):
                continue
            out.append(line)
            if stripped == "[node]":
                out.append("address = %s\nport = 0\n" % address)
            elif stripped == "[store]":
                out.append("backend = postgresql\nconninfo = %s\n" % conninfo)
            elif stripped == "[metrics]":
                out.append("address = 127.0.0.1:0\n")
            elif stripped == "[limits]":
                out.append("report_rate = 0\nreport_total_rate = 0\n")
    return "".join(out)


def send(port, address, body, count, first_seq):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
    for i in range(count):
        s.sendto(packet(body, first_seq + i), (address, port))
        if i % 2000 == 1999:
            time.sleep(0.002)  # keep within the node's receive buffers
    s.close()


def gauge(port, name):
    return h.metrics(port).get(name, 0)


def measure(args, shape, body):
    svc = h.Service(args.bin, "memory-" + shape)
    pg = None
    try:
        pg = h.Postgres(svc.work)
        node = svc.start("qos-node", "node.ini", node_settings(args.deploy, "127.0.0.2", pg.conninfo()))
        node.port = int(node.find(r"listening on [0-9.]+:(\d+)").group(1))
        metrics = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        pid = node.process.pid
        time.sleep(1)
        idle = rss_kib(pid)[0]
        send(node.port, "127.0.0.2", body, 20000, 1)
        h.wait_for(lambda: gauge(metrics, "qos_node_reports_stored_total") >= 20000, 60, step=0.2)
        stored = rss_kib(pid)[0]
        pg.stop()
        pg = None
        # Fill the queue: until reports are dropped for a full queue.
        sent = 0
        while gauge(metrics, 'qos_node_reports_dropped_total{reason="queue_full"}') == 0 and sent < 400000:
            send(node.port, "127.0.0.2", body, 10000, 100000 + sent)
            sent += 10000
            time.sleep(0.2)
        time.sleep(1)
        depth = gauge(metrics, "qos_node_queue_depth")
        full, peak = rss_kib(pid)
        return {"shape": shape, "bytes": len(body) + 16, "idle": idle, "stored": stored, "full": full,
                "peak": peak, "depth": int(depth)}
    finally:
        node_stop = [p for p in svc.programs if p.process.poll() is None]
        for p in node_stop:
            p.process.send_signal(signal.SIGKILL)
            p.process.wait()
        if pg:
            pg.stop()
        svc.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--deploy", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                          "deploy"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rows = [measure(args, shape, body) for shape, body in SHAPES.items()]
    print("| report | datagram bytes | RSS idle | RSS after storing 20000 | queue when full | RSS queue full | "
          "per queued report |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        per = (r["full"] - r["stored"]) * 1024 / max(r["depth"], 1)
        print("| %s | %d | %.1f MiB | %.1f MiB | %d | %.1f MiB | %d bytes |" % (
            r["shape"], r["bytes"], r["idle"] / 1024, r["stored"] / 1024, r["depth"], r["full"] / 1024, per))
    shutil.rmtree(args.out, ignore_errors=True)


if __name__ == "__main__":
    main()

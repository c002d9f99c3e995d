"""Abuse limits on real programs: a flood of queries from one source address
gets at most its bucket's worth of replies while another source is answered
in full; a flood of reports from one source is stored only up to its limit
while another source's reports are all stored. Both for the node and, for
queries, for the discovery server. Reports from many sources, each within
its own limit, stop at the node's total limit until a reload lifts it. Ten
copies of one report datagram are stored once.

  service_abuse.py --service-bin DIR
"""

import json
import signal
import socket
import threading
import time

import service_harness as h

RATE, BURST = 20, 30
REPORT_RATE, REPORT_BURST = 50, 100
TOTAL_RATE, TOTAL_BURST = 5, 60
SOURCES, REPORTS_EACH = 20, 20


def flood_and_trickle(svc, target, checks, what, reports=False):
    """Floods from 127.0.0.5 while 127.0.0.6 sends a few; the two results."""
    out = {}
    kind = "--reports" if reports else "--queries"

    def flood():
        out["flood"] = svc.load("--target", target, "--source", "127.0.0.5", "--ports", "16",
                                kind, "4000", "--wait", "0.3")

    flooder = threading.Thread(target=flood)
    flooder.start()
    out["polite"] = svc.load("--target", target, "--source", "127.0.0.6", kind, "10",
                             "--rate", "40", "--wait", "0.5", "--seq-start", "900000")
    flooder.join()
    results = {}
    for name in ("flood", "polite"):
        checks.equal(out[name].returncode, 0, "%s: qos-load %s: %s" % (what, name, out[name].stderr))
        results[name] = json.loads(out[name].stdout)
    return results["flood"], results["polite"]


def many_sources(svc, checks):
    """Reports from SOURCES addresses at once (as a spoofed flood comes), each
    within its own limit: what is stored stops at the total limit, the rest is
    counted under total_limit; after a reload with no total limit, all of the
    next are stored."""
    limits = "report_rate = 0\nreport_total_rate = %d\nreport_total_burst = %d\n" % (TOTAL_RATE, TOTAL_BURST)
    node = svc.node("node-t", "127.0.0.3", limits=limits, extra="[metrics]\naddress = 127.0.0.1:0\n")
    metrics_port = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
    target = "127.0.0.3:%d" % node.port

    def send(i):
        svc.load("--target", target, "--source", "127.0.1.%d" % (i + 1), "--reports", str(REPORTS_EACH),
                 "--wait", "0.2", "--seq-start", str(1000 * i))

    start = time.monotonic()
    senders = [threading.Thread(target=send, args=(i,)) for i in range(SOURCES)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    span = time.monotonic() - start

    def settled(samples):
        dropped = sum(v for k, v in samples.items() if k.startswith("qos_node_reports_dropped_total"))
        return samples["qos_node_reports_stored_total"] + dropped == \
            samples['qos_node_datagrams_received_total{command="qos_rep"}']

    samples = h.metrics_when(metrics_port, settled)
    checks.true(settled(samples), "the node's stored and dropped reports never met its received count")
    stored = samples["qos_node_reports_stored_total"]
    received = samples['qos_node_datagrams_received_total{command="qos_rep"}']
    checks.true(TOTAL_BURST <= stored <= TOTAL_BURST + TOTAL_RATE * span + 1,
                "reports stored from %d sources: %d of %d received in %.2f s"
                % (SOURCES, stored, received, span))
    checks.equal(samples['qos_node_reports_dropped_total{reason="total_limit"}'], received - stored,
                 "reports dropped at the total limit")
    print("reports from %d sources: %d received, %d stored at the total limit" % (SOURCES, received, stored))

    config = svc.path("node-t.ini")
    with open(config) as f:
        text = f.read()
    svc.write("node-t.ini", text.replace("report_total_rate = %d" % TOTAL_RATE, "report_total_rate = 0"))
    node.process.send_signal(signal.SIGHUP)
    node.find(r"settings read again")
    svc.load("--target", target, "--source", "127.0.1.200", "--reports", "100", "--rate", "1000",
             "--wait", "0.3", "--seq-start", "500000")
    after = h.metrics_when(metrics_port, lambda s: s["qos_node_reports_stored_total"] >= stored + 100)
    checks.equal(after["qos_node_reports_stored_total"] - stored, 100,
                 "reports stored after the reload lifted the total limit")
    checks.equal(after['qos_node_reports_dropped_total{reason="total_limit"}'],
                 samples['qos_node_reports_dropped_total{reason="total_limit"}'],
                 "reports dropped at the total limit after the reload")


def copies(svc, checks):
    """Ten copies of one report datagram (one source address and port, one
    Seq, the same bytes) are stored once and counted as nine duplicates; the
    same bytes from another port are a report of their own."""
    catcher = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    catcher.bind(("127.0.0.1", 0))
    catcher.settimeout(10)
    svc.load("--target", "127.0.0.1:%d" % catcher.getsockname()[1], "--reports", "1", "--wait", "0.01")
    report = catcher.recv(65536)
    catcher.close()
    node = svc.node("node-d", "127.0.0.4", extra="[metrics]\naddress = 127.0.0.1:0\n")
    metrics_port = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
    senders = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
    for sender in senders:
        sender.bind(("127.0.0.7", 0))
    for _ in range(10):
        senders[0].sendto(report, ("127.0.0.4", node.port))
    senders[1].sendto(report, ("127.0.0.4", node.port))
    for sender in senders:
        sender.close()
    samples = h.metrics_when(metrics_port, lambda s: s["qos_node_reports_stored_total"] >= 2)
    checks.equal(samples['qos_node_datagrams_received_total{command="qos_rep"}'], 11, "copies received")
    checks.equal(samples['qos_node_reports_dropped_total{reason="duplicate"}'], 9, "copies dropped as duplicates")
    node.stop()
    checks.equal(h.rows(svc.path("node-d.db"), "SELECT count(*) FROM reports GROUP BY sender_port"),
                 [(1,), (1,)], "rows stored, by sender port")


def main():
    checks = h.Checks()
    svc = h.Service.from_args("abuse")
    try:
        limits = ("reply_rate = %d\nreply_burst = %d\nreply_total_rate = 100000\n"
                  "reply_total_burst = 100000\nreport_rate = %d\nreport_burst = %d\n"
                  % (RATE, BURST, REPORT_RATE, REPORT_BURST))
        node = svc.node("node-x", "127.0.0.2", limits=limits, extra="[metrics]\naddress = 127.0.0.1:0\n")
        metrics_port = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        server = svc.server([("127.0.0.2", node.port)], interval=5,
                            limits="reply_rate = %d\nreply_burst = %d\n" % (RATE, BURST))

        for what, port in (("node", node.port), ("server", server.port)):
            flood, polite = flood_and_trickle(svc, "127.0.0.%d:%d" % (2 if what == "node" else 1, port),
                                              checks, what)
            bound = BURST + RATE * flood["elapsed_s"] + 1
            checks.true(flood["queries_sent"] == 4000, "%s: the flood was sent whole" % what)
            checks.true(flood["answers"] <= bound,
                        "%s: the flood got %d answers, above %d + %d/s for %.2f s"
                        % (what, flood["answers"], BURST, RATE, flood["elapsed_s"]))
            checks.true(flood["answers"] >= BURST, "%s: the flood got %d answers, below its burst %d"
                        % (what, flood["answers"], BURST))
            checks.equal(polite["answers"], 10, "%s: answers to the other source meanwhile" % what)

        flood, polite = flood_and_trickle(svc, "127.0.0.2:%d" % node.port, checks, "reports", reports=True)
        # The kernel's count of what a full receive buffer dropped comes with
        # the next datagram taken: one more report brings it.
        svc.load("--target", "127.0.0.2:%d" % node.port, "--source", "127.0.0.6", "--reports", "1",
                 "--wait", "0.3", "--seq-start", "990000")
        samples = h.metrics(metrics_port)
        kernel_drops = samples["qos_node_receive_buffer_drops_total"]
        limited = samples['qos_node_reports_dropped_total{reason="source_limit"}']
        received = samples['qos_node_datagrams_received_total{command="qos_rep"}']
        node.stop()
        stored = h.stop_counts(node)["stored"]
        db = svc.path("node-x.db")
        from_flood = h.rows(db, "SELECT count(*) FROM reports WHERE sender_address = '127.0.0.5'")[0][0]
        from_polite = h.rows(db, "SELECT count(*) FROM reports WHERE sender_address = '127.0.0.6'")[0][0]
        checks.equal(received + kernel_drops, flood["reports_sent"] + polite["reports_sent"] + 1,
                     "reports received and dropped by the kernel against reports sent")
        checks.true(from_polite >= 10 - kernel_drops, "reports stored from the other source: %d" % from_polite)
        checks.true(REPORT_BURST <= from_flood <= REPORT_BURST + REPORT_RATE * flood["elapsed_s"] + 1,
                    "reports stored from the flooding source: %d" % from_flood)
        checks.equal(from_flood + from_polite, stored, "rows against the node's stored count")
        print("the flood of reports: %d sent, %d dropped by the kernel's receive buffer, %d stored"
              % (flood["reports_sent"], kernel_drops, from_flood))
        checks.equal(stored + limited, received, "stored + dropped at the source limit against received")

        many_sources(svc, checks)
        copies(svc, checks)
    finally:
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

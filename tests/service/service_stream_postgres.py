"""The sink writing into a real PostgreSQL server (started by the test)
that is stopped for 60 s while two nodes publish 10,000 reports a second
each to the stream (one NATS server of the test's own): the nodes drop
nothing (the stream holds what the sink cannot write), the sink holds its
messages and waits, then resumes and catches up; every report is stored
exactly once (counted by node, run and number), numbers 1 to N. Before,
a batch delivered twice and one overlapping it leave each report once.

  service_stream_postgres.py --service-bin DIR
"""

import os
import subprocess
import time

import nats_harness as nh
import service_harness as h

RATE = 10000
SECONDS = 75
OUTAGE = 60


def main():
    nh.require_nats()
    checks = h.Checks()
    svc = h.Service.from_args("stream-pg")
    if not os.path.exists(os.path.join(svc.bin, "qos-sink")):
        h.skip("qos-sink is not built in " + svc.bin)
    cluster = pg = None
    try:
        pg = h.Postgres(svc.work)
        cluster = nh.NatsCluster(svc.work, count=1)
        sink = svc.start("qos-sink", "sink.ini",
                         "[stream]\nservers = %s\n[store]\nbackend = postgresql\nconninfo = %s\n"
                         "[metrics]\naddress = 127.0.0.1:0\n" % (cluster.urls(), pg.conninfo()))
        sink.find(r"reading the stream")
        sink_port = int(sink.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        written_again(cluster, pg, sink_port, checks)
        nodes = []
        for name, address in (("node-1", "127.0.0.2"), ("node-2", "127.0.0.3")):
            extra = "[stream]\nservers = %s\n[metrics]\naddress = 127.0.0.1:0\n" % cluster.urls()
            node = svc.node(name, address, store="backend = nats\n", limits="report_rate = 0\nreport_total_rate = 0\n", extra=extra)
            node.address = address
            node.metrics_port = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
            nodes.append(node)
        loads = [subprocess.Popen([os.path.join(svc.bin, "qos-load"), "--target", "%s:%d" % (n.address, n.port),
                                   "--reports", str(RATE * SECONDS), "--rate", str(RATE), "--ports", "64",
                                   "--time-limit", str(SECONDS + 60)],
                                  stdout=subprocess.DEVNULL) for n in nodes]
        time.sleep(5)
        pg.stop()
        sink.find(r"the store is away, holding \d+ message\(s\)", timeout=30)
        time.sleep(OUTAGE)
        checks.equal(h.metrics(sink_port).get("qos_sink_store_up"), 0, "the sink says the store is down")
        pg.start()
        sink.find(r"the store takes writes again", timeout=60)
        for load in loads:
            load.wait(SECONDS + 60)
        results = []
        for node in nodes:
            received = h.metrics(node.metrics_port)['qos_node_datagrams_received_total{command="qos_rep"}']
            node.stop(timeout=60)
            results.append((node.name, received, h.stop_counts(node)))
        want = sum(c["stored"] for _, _, c in results)

        def caught_up():
            return int(pg.query("SELECT count(*) FROM reports")[0][0]) >= want
        checks.true(h.wait_for(caught_up, 180, 1), "the sink caught up after the outage")
        for name, received, counts in results:
            dropped = sum(v for k, v in counts.items() if k != "stored")
            checks.equal((counts["stored"], dropped), (received, 0), "%s: stored, dropped against received" % name)
            checks.true(received >= RATE * SECONDS * 0.99, "%s received %d" % (name, received))
            row = pg.query("SELECT count(*), count(DISTINCT (run_id, report_no)), min(report_no), max(report_no)"
                           " FROM reports WHERE node = '%s'" % name)[0]
            checks.equal([int(v) for v in row], [counts["stored"], counts["stored"], 1, counts["stored"]],
                         "%s: rows, distinct identities, first and last number" % name)
        delays = h.metrics(sink_port)
        checks.true(delays.get("qos_sink_messages_redelivered_total", 0) == 0,
                    "the held messages were renewed, not delivered again: %r"
                    % delays.get("qos_sink_messages_redelivered_total"))
        sink.stop()
    finally:
        if pg:
            pg.stop()
        if cluster:
            cluster.stop()
        svc.close(checks)
    checks.finish()


def written_again(cluster, pg, sink_port, checks):
    """A batch delivered twice, then one overlapping it: PostgreSQL's unique
    key keeps each report once, with its items once, and takes the new one."""
    def report(n):
        return dict(report_no=n, received_us=1799000000000000 + n, clt_id="again-%d" % n,
                    items=[(n, 0, 2, [1, n, 1], ["x"], []), (n, 1, 0, [0], [], [])])
    client = nh.NatsClient(cluster.servers[0].port)
    first = nh.batch("py-node", 7, [report(1), report(2)])
    for payload in (first, first, nh.batch("py-node", 7, [report(1), report(2), report(3)])):
        client.publish("qos.reports.py-node", payload)
    client.close()
    done = h.wait_for(lambda: h.metrics(sink_port).get("qos_sink_messages_acknowledged_total", 0) >= 3, 30, 0.1)
    checks.true(done, "the sink acknowledged the three messages")
    checks.equal(pg.query("SELECT r.report_no, count(i.item) FROM reports r JOIN report_items i ON i.report_id = r.id"
                          " WHERE r.node = 'py-node' GROUP BY r.report_no ORDER BY r.report_no"),
                 [["1", "2"], ["2", "2"], ["3", "2"]], "reports written again: each once, its items once")


if __name__ == "__main__":
    main()

"""A fleet in many regions: a central cluster of three NATS servers
(JetStream domain "hub") and two regional servers (domains "eu" and "us")
joined to it as leaf nodes, the reports' subjects kept off the leaf links.
Each region's node publishes to its own region's server; qos-sink, beside
the central database, makes each region's stream and a central stream of 3
replicas that gathers them (JetStream sources through the leaf links), and
stores every report once. The central cluster stopped for 5 s meanwhile:
the regions go on taking reports, and the central stream catches up once it
is back.

  service_stream_regions.py --service-bin DIR
"""

import os
import subprocess
import time

import nats_harness as nh
import service_harness as h

RATE = 4000
SECONDS = 12


def main():
    nh.require_nats()
    checks = h.Checks()
    svc = h.Service.from_args("stream-regions")
    if not os.path.exists(os.path.join(svc.bin, "qos-sink")):
        h.skip("qos-sink is not built in " + svc.bin)
    hub = None
    regions = []
    try:
        leaf_ports = nh.free_tcp_ports(3)
        hub = nh.NatsCluster(svc.work, count=3, name="hub", domain="hub",
                             extras=["leafnodes { listen: 127.0.0.1:%d }\n" % p for p in leaf_ports])
        remotes = ", ".join('"nats-leaf://127.0.0.1:%d"' % p for p in leaf_ports)
        for name in ("eu", "us"):
            # The reports' subjects stay in their region: only the
            # JetStream API and the sources' deliveries cross the link.
            leaf = ('leafnodes { remotes: [ { urls: [%s], deny_imports: ["qos.reports.>"],'
                    ' deny_exports: ["qos.reports.>"] } ] }\n' % remotes)
            server = nh.NatsServer(svc.work, name, leaf, domain=name)
            server.start()
            regions.append(server)
        for server in regions:
            checks.true(h.wait_for(server.ready, 20, 0.1), "the %s server is up" % server.name)
        h.wait_for(lambda: all("Leafnode connection created" in s.log() for s in regions), 20, 0.1)
        # The link is up before the centre has the regions' JetStream API in
        # its interest; the sink starts once both answer through the centre.
        client = nh.NatsClient(hub.servers[0].port)

        def regions_answer():
            try:
                return all(client.request("$JS.%s.API.INFO" % name, timeout=1) for name in ("eu", "us"))
            except (AssertionError, OSError):
                return False

        checks.true(h.wait_for(regions_answer, 20, 0.2), "the regions' JetStream answers through the centre")
        client.close()
        db = svc.path("central.db")
        sink = svc.start("qos-sink", "sink.ini",
                         "[stream]\nservers = %s\nreplicas = 3\nsources = QOS_REPORTS@eu, QOS_REPORTS@us\n"
                         "[store]\nbackend = sqlite\npath = %s\n" % (hub.urls(), db))
        sink.find(r"reading the stream", timeout=30)
        text = sink.text()
        for made in ("made the stream QOS_REPORTS@eu: subjects qos.reports.>, 1 replica(s), workqueue retention",
                     "made the stream QOS_REPORTS@us: subjects qos.reports.>, 1 replica(s), workqueue retention",
                     "made the stream QOS_REPORTS: gathering QOS_REPORTS@eu, QOS_REPORTS@us, 3 replica(s)"):
            checks.true(made in text, "the sink says: " + made + "\n" + text)
        nodes = []
        for server, address in zip(regions, ("127.0.0.2", "127.0.0.3")):
            extra = "[stream]\nservers = %s\n" % server.url()
            node = svc.node("node-" + server.name, address, store="backend = nats\n",
                            limits="report_rate = 0\nreport_total_rate = 0\n", extra=extra)
            node.address = address
            nodes.append(node)
        loads = [subprocess.Popen([os.path.join(svc.bin, "qos-load"), "--target", "%s:%d" % (n.address, n.port),
                                   "--reports", str(RATE * SECONDS), "--rate", str(RATE)],
                                  stdout=subprocess.DEVNULL) for n in nodes]
        time.sleep(3)
        print("stopping the central cluster for 5 s")
        for server in hub.servers:
            server.stop()
        time.sleep(5)
        for server in hub.servers:
            server.start()
        hub.wait_ready()
        for load in loads:
            load.wait(SECONDS + 60)
        counts = {}
        for node in nodes:
            node.stop()
            counts[node.name] = h.stop_counts(node)

        def stored():
            return h.rows(db, "SELECT count(*) FROM reports")[0][0] >= sum(c["stored"] for c in counts.values())
        checks.true(h.wait_for(stored, 90, 0.2), "the central stream caught up: %r rows of %r"
                    % (h.rows(db, "SELECT count(*) FROM reports"), counts))
        time.sleep(1)
        for name, c in counts.items():
            dropped = sum(v for k, v in c.items() if k != "stored")
            checks.equal(dropped, 0, "%s dropped nothing" % name)
            rows = h.rows(db, "SELECT report_no FROM reports WHERE node = ?", (name,))
            checks.numbers([r for r, in rows], c["stored"], "%s: the reports in the central database" % name)
        sink.stop()
    finally:
        for server in regions:
            server.stop()
        if hub:
            hub.stop()
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

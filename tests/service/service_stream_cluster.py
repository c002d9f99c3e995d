"""The fleet path through a 3-server NATS cluster the test starts, the
stream kept on all three (3 replicas), two nodes publishing 10,000 reports
a second each:

- the stream's leader (as the servers' monitoring port names it) killed
  with SIGKILL mid-stream and started again, then a follower the same way:
  every report is stored exactly once (counted by node, run and number) and
  the nodes' counters say nothing was dropped;
- every server stopped for 10 s: each node's queue holds the reports, then
  drops and counts what does not fit; once the servers are back, stored +
  dropped = received, and the sink stores exactly what the nodes stored.

  service_stream_cluster.py --service-bin DIR
"""

import os
import subprocess
import threading
import time

import nats_harness as nh
import service_harness as h

RATE = 10000  # reports a second from each node


def start_loads(svc, nodes, seconds):
    loads = []
    for node in nodes:
        loads.append(subprocess.Popen(
            [os.path.join(svc.bin, "qos-load"), "--target", "%s:%d" % (node.address, node.port),
             "--reports", str(RATE * seconds), "--rate", str(RATE), "--ports", "64"],
            stdout=subprocess.DEVNULL))
    return loads


def start_nodes(svc, cluster, names, queue=""):
    nodes = []
    for name, address in names:
        stream = "[stream]\nservers = %s\nack_wait = 2\n[metrics]\naddress = 127.0.0.1:0\n" % cluster.urls()
        node = svc.node(name, address, store="backend = nats\n" + queue, limits="report_rate = 0\nreport_total_rate = 0\n", extra=stream)
        node.address = address
        node.metrics_port = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        nodes.append(node)
    return nodes


def finish_nodes(nodes):
    """Each node's received count and its final counts, after it stopped."""
    results = []
    for node in nodes:
        samples = h.metrics(node.metrics_port)
        received = samples['qos_node_datagrams_received_total{command="qos_rep"}']
        print("%s: %s" % (node.name, ", ".join("%s %d" % (k[len("qos_node_stream_"):], v) for k, v in samples.items()
                                               if k.startswith("qos_node_stream_") and v)))
        node.stop(timeout=60)
        results.append((node.name, int(received), h.stop_counts(node)))
    return results


def check_rows(db, results, checks, what, dense):
    for name, received, counts in results:
        rows = h.rows(db, "SELECT run_id, report_no FROM reports WHERE node = ?", (name,))
        dropped = sum(v for k, v in counts.items() if k != "stored")
        checks.equal(counts["stored"] + dropped, received, "%s, %s: stored + dropped against received" % (what, name))
        checks.equal((len(rows), len(set(rows))), (counts["stored"], counts["stored"]),
                     "%s, %s: rows, distinct identities, against the node's stored count" % (what, name))
        if dense:
            checks.numbers([n for _, n in rows], counts["stored"], "%s, %s: report numbers" % (what, name))


def wait_stored(db, nodes_stored, timeout=120):
    def done():
        return h.rows(db, "SELECT count(*) FROM reports")[0][0] >= nodes_stored
    return h.wait_for(done, timeout, 0.2)


def main():
    nh.require_nats()
    checks = h.Checks()
    svc = h.Service.from_args("stream-cluster")
    if not os.path.exists(os.path.join(svc.bin, "qos-sink")):
        h.skip("qos-sink is not built in " + svc.bin)
    cluster = None
    try:
        cluster = nh.NatsCluster(svc.work, count=3)
        db = svc.path("sink.db")
        sink = svc.start("qos-sink", "sink.ini",
                         "[stream]\nservers = %s\nreplicas = 3\nack_wait = 5\n[store]\nbackend = sqlite\n"
                         "path = %s\n" % (cluster.urls(), db))
        sink.find(r"reading the stream")
        cases = os.environ.get("LINKPROBE_STREAM_CASES", "leader,down").split(",")
        if "leader" in cases:
            leader_and_follower(svc, cluster, db, checks)
        if "down" in cases:
            all_servers_down(svc, cluster, db, checks)
        sink.stop()
    finally:
        if cluster:
            cluster.stop()
        svc.close(checks)
    checks.finish()


def kill_and_restart(cluster, server, checks, what):
    server.kill()
    time.sleep(2)
    server.start()
    if not h.wait_for(server.ready, 30, 0.1):
        checks.true(False, "%s did not come back:\n%s" % (what, server.log()[-2000:]))


def leader_and_follower(svc, cluster, db, checks):
    nodes = start_nodes(svc, cluster, [("node-1", "127.0.0.2"), ("node-2", "127.0.0.3")])
    seconds = 24
    loads = start_loads(svc, nodes, seconds)
    time.sleep(4)
    leader = cluster.stream_leader("QOS_REPORTS")
    print("killing the stream's leader %s" % leader)
    kill_and_restart(cluster, cluster.by_name(leader), checks, "the leader " + leader)
    time.sleep(4)
    now_leader = cluster.stream_leader("QOS_REPORTS")
    follower = next(s for s in cluster.servers if s.name != now_leader)
    print("the leader is now %s; killing the follower %s" % (now_leader, follower.name))
    kill_and_restart(cluster, follower, checks, "the follower " + follower.name)
    for load in loads:
        load.wait(seconds + 60)
    results = finish_nodes(nodes)
    for name, received, counts in results:
        checks.true(received >= RATE * seconds * 0.99, "%s received %d of %d" % (name, received, RATE * seconds))
        checks.equal(sum(v for k, v in counts.items() if k != "stored"), 0, "leader and follower killed, "
                     "%s: nothing dropped" % name)
    checks.true(wait_stored(db, sum(c["stored"] for _, _, c in results)), "the sink caught up")
    time.sleep(1)
    check_rows(db, results, checks, "leader and follower killed", dense=True)


def all_servers_down(svc, cluster, db, checks):
    # A queue that holds about six seconds of the load.
    nodes = start_nodes(svc, cluster, [("node-3", "127.0.0.4"), ("node-4", "127.0.0.5")],
                        queue="queue_reports = 60000\n")
    seconds = 22
    loads = start_loads(svc, nodes, seconds)
    time.sleep(4)
    print("stopping every server for 10 s")
    for server in cluster.servers:
        server.stop()
    time.sleep(10)
    for server in cluster.servers:
        server.start()
    cluster.wait_ready()
    for load in loads:
        load.wait(seconds + 60)
    results = finish_nodes(nodes)
    for name, received, counts in results:
        checks.true(counts["queue_full"] > 0, "servers down, %s: drops counted once the queue was full (%r)"
                    % (name, counts))
        checks.true(counts["stored"] > RATE * 4, "servers down, %s: the queue held reports through the outage (%r)"
                    % (name, counts))
    earlier = h.rows(db, "SELECT count(*) FROM reports WHERE node IN ('node-1', 'node-2')")[0][0]
    checks.true(wait_stored(db, earlier + sum(c["stored"] for _, _, c in results)),
                "the sink caught up after the servers came back")
    time.sleep(1)
    check_rows(db, results, checks, "servers down", dense=False)


if __name__ == "__main__":
    main()

"""The fleet path on one NATS server the test starts: a node publishes its
reports to the stream, qos-sink makes the stream and stores them into
SQLite, each exactly once by (node, run_id, report_no), with nothing
dropped; a message that is no batch, and a batch naming another node than
its subject, are counted and terminated while the sink goes on; a batch
made here from docs/stream.md is stored as it says; every message delivered
again (the consumer made anew) adds no row; a sink killed with SIGKILL while
it holds delivered messages and started again leaves nothing missing and
nothing twice; a second sink whose [stream] differs from the stream there is
refused with one line.

  service_stream.py --service-bin DIR
"""

import os
import signal
import subprocess
import time

import nats_harness as nh
import service_harness as h


def sink_config(svc, cluster, name, db, extra=""):
    return ("[sink]\nname = %s\n[stream]\nservers = %s\nretention = limits\nack_wait = 2\n%s"
            "[store]\nbackend = sqlite\npath = %s\n[metrics]\naddress = 127.0.0.1:0\n"
            % (name, cluster.urls(), extra, db))


def start_sink(svc, cluster, name, db, extra=""):
    sink = svc.start("qos-sink", name + ".ini", sink_config(svc, cluster, name, db, extra))
    sink.find(r"reading the stream")
    sink.metrics_port = int(sink.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
    return sink


def sink_value(sink, key):
    return h.metrics(sink.metrics_port).get(key, 0)


def wait_rows(db, want, timeout=60):
    def count():
        try:
            return h.rows(db, "SELECT count(*) FROM reports")[0][0] >= want
        except Exception:
            return False
    return h.wait_for(count, timeout, 0.1)


def identities(db, node):
    rows = h.rows(db, "SELECT run_id, report_no FROM reports WHERE node = ?", (node,))
    return len(rows), len(set(rows)), sorted(n for _, n in rows)


def main():
    nh.require_nats()
    checks = h.Checks()
    svc = h.Service.from_args("stream")
    if not os.path.exists(os.path.join(svc.bin, "qos-sink")):
        h.skip("qos-sink is not built in " + svc.bin)
    cluster = None
    try:
        cluster = nh.NatsCluster(svc.work, count=1)
        db = svc.path("sink.db")
        sink = start_sink(svc, cluster, "sink", db)
        checks.true("made the stream QOS_REPORTS: subjects qos.reports.>, 1 replica(s), file storage,"
                    " limits retention" in sink.text(), "the sink made the stream:\n" + sink.text())
        stream = "[stream]\nservers = %s\n[metrics]\naddress = 127.0.0.1:0\n" % cluster.urls()
        node = svc.node("node-a", "127.0.0.2", store="backend = nats\n", limits="report_rate = 0\nreport_total_rate = 0\n",
                        extra=stream)
        node_metrics = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        run_id = int(node.find(r"run (\d+)").group(1))
        reports = 20000
        out = svc.load("--target", "127.0.0.2:%d" % node.port, "--reports", str(reports), "--rate", "10000")
        checks.equal(out.returncode, 0, "qos-load: " + out.stderr)

        client = nh.NatsClient(cluster.servers[0].port)
        client.publish("qos.reports.node-a", b"not a batch of reports")
        client.publish("qos.reports.node-a",
                       nh.batch("node-b", 5, [dict(report_no=1, received_us=1, clt_id="spoof")]))
        made = nh.batch("py.node", 1799000000000000, [
            dict(report_no=7, received_us=1799000000123456, clt_id="caf\xe9", server_id="s1", seq=4294967295,
                 business_id=-5, items=[(42, -1, 1, [1, -2], ["10.0.0.1", ""], [b"\x00\xff", b""])])])
        ack = client.request("qos.reports.py.node", made)
        checks.true(b'"stream":"QOS_REPORTS"' in ack, "the stream took the batch made here: %r" % ack)

        checks.true(wait_rows(db, reports + 1), "the sink stored everything: %r"
                    % h.rows(db, "SELECT count(*) FROM reports"))
        received = h.metrics(node_metrics)['qos_node_datagrams_received_total{command="qos_rep"}']
        node.stop()
        counts = h.stop_counts(node)
        dropped = sum(v for k, v in counts.items() if k != "stored")
        checks.equal((counts["stored"], dropped), (received, 0), "the node: stored, dropped against received")
        total, distinct, numbers = identities(db, "node-a")
        checks.equal((total, distinct), (counts["stored"], counts["stored"]), "node-a's rows: all, distinct")
        checks.numbers(numbers, counts["stored"], "node-a's report numbers")
        checks.equal(h.rows(db, "SELECT DISTINCT run_id FROM reports WHERE node = 'node-a'"), [(run_id,)],
                     "node-a's run id is the one it logged")
        checks.equal(h.rows(db, "SELECT seq, clt_id, qos_num FROM reports WHERE node = 'node-a' AND report_no = 18"),
                     [(18, "load-17", 1)], "report 18 read back")
        checks.equal(h.rows(db, "SELECT r.node, r.run_id, r.report_no, r.received_us, r.seq, r.business_id,"
                                " r.clt_id, r.server_id, i.qos_id, i.qos_val, i.append_flag, i.append_ints,"
                                " i.append_texts, i.append_bytes FROM reports r JOIN report_items i"
                                " ON i.report_id = r.id WHERE r.node = 'py.node'"),
                     [("py.node", 1799000000000000, 7, 1799000000123456, 4294967295, -5, "caf\xe9", "s1", 42, -1,
                       1, "[1,-2]", '["10.0.0.1",""]', '["00ff",""]')],
                     "the batch made from docs/stream.md read back")
        checks.equal(h.rows(db, "SELECT count(*) FROM reports WHERE node = 'node-b' OR clt_id = 'spoof'"),
                     [(0,)], "no report of the batch that named another node")
        checks.equal((sink_value(sink, 'qos_sink_messages_unreadable_total{reason="not_a_batch"}'),
                      sink_value(sink, 'qos_sink_messages_unreadable_total{reason="wrong_node"}')),
                     (1, 1), "unreadable messages counted by reason")
        checks.true("a message on qos.reports.node-a is no batch of reports (not_a_batch, 22 bytes); terminated"
                    in sink.text(), "the unreadable message logged:\n" + sink.text())
        info = client.api("CONSUMER.INFO.QOS_REPORTS.qos-sink")
        checks.equal((info.get("num_ack_pending"), info.get("num_pending"), info.get("num_redelivered")),
                     (0, 0, 0), "the consumer: nothing pending or redelivered (the two terminated included)")
        reload(svc, cluster, sink, db)
        sink.stop()

        delivered_again(svc, cluster, client, db, checks, counts["stored"] + 1)
        killed_sink(svc, cluster, client, checks)
        byte_limit(svc, cluster, client, checks)
        other_settings(svc, cluster, checks)
        client.close()
    finally:
        if cluster:
            cluster.stop()
        svc.close(checks)
    checks.finish()


def reload(svc, cluster, sink, db):
    """SIGHUP reads the settings again: a good file's fetch takes effect, a
    bad one leaves the running settings."""
    svc.write("sink.ini", sink_config(svc, cluster, "sink", db).replace("[sink]\n", "[sink]\nfetch = 8\n"))
    sink.process.send_signal(signal.SIGHUP)
    sink.find(r"settings read again from \S+: fetch 8, drop_interval 10 s")
    svc.write("sink.ini", "[sink]\nfetch = none\n")
    sink.process.send_signal(signal.SIGHUP)
    sink.find(r"settings not read again, the running ones stay: \S+:2: \[sink\] fetch")


def delivered_again(svc, cluster, client, db, checks, rows):
    """Every message delivered again after its rows were committed (the
    consumer deleted, so a new one starts from the stream's first message):
    nothing is added, the two unreadable ones are terminated again."""
    answer = client.api("CONSUMER.DELETE.QOS_REPORTS.qos-sink")
    checks.true(answer.get("success"), "the consumer deleted: %r" % answer)
    sink = start_sink(svc, cluster, "sink-again", db)
    messages = client.api("STREAM.INFO.QOS_REPORTS")["state"]["messages"]
    done = h.wait_for(lambda: sink_value(sink, "qos_sink_messages_delivered_total") >= messages, 60, 0.1)
    checks.true(done, "the new consumer delivered all %d messages again" % messages)
    checks.equal(h.rows(db, "SELECT count(*) FROM reports")[0][0], rows, "rows after every message came again")
    checks.equal(sink_value(sink, 'qos_sink_messages_unreadable_total{reason="not_a_batch"}'), 1,
                 "the message that is no batch terminated again")
    sink.stop()


def killed_sink(svc, cluster, client, checks):
    """A sink that holds delivered, unacknowledged messages when it is
    killed: started again, the stream delivers them again and the rows come
    out complete and once each."""
    db = svc.path("killed.db")
    text = "name = QOS_KILL\nprefix = kill.reports\nconsumer = kill-sink\n"
    sink = start_sink(svc, cluster, "sink-kill", db, text)
    stream = "[stream]\nservers = %s\nprefix = kill.reports\n" % cluster.urls()
    node = svc.node("node-k", "127.0.0.3", store="backend = nats\n", limits="report_rate = 0\nreport_total_rate = 0\n", extra=stream)
    reports = 30000
    load = subprocess.Popen([os.path.join(svc.bin, "qos-load"), "--target", "127.0.0.3:%d" % node.port,
                             "--reports", str(reports), "--rate", "6000"], stdout=subprocess.DEVNULL)
    h.wait_for(lambda: sink_value(sink, "qos_sink_reports_stored_total") > 2000, 30, 0.05)
    # Stopped, it fetches nothing more, while the pull it had asked for
    # still takes messages: delivered to it, never acknowledged.
    sink.process.send_signal(signal.SIGSTOP)

    def held():
        return client.api("CONSUMER.INFO.QOS_KILL.kill-sink").get("num_ack_pending", 0) > 0
    checks.true(h.wait_for(held, 20, 0.05), "the stopped sink holds delivered messages")
    sink.process.kill()
    sink.process.wait()
    again = start_sink(svc, cluster, "sink-kill-2", db, text)
    load.wait(60)
    node.stop()
    counts = h.stop_counts(node)
    checks.true(wait_rows(db, counts["stored"]), "the restarted sink stored everything")
    time.sleep(0.5)
    total, distinct, numbers = identities(db, "node-k")
    checks.equal((total, distinct), (counts["stored"], counts["stored"]), "rows after the kill: all, distinct")
    checks.numbers(numbers, counts["stored"], "report numbers after the kill")
    checks.true(sink_value(again, "qos_sink_messages_redelivered_total") > 0,
                "the restarted sink got the killed one's messages again")
    again.stop()


def byte_limit(svc, cluster, client, checks):
    """A stream at its byte limit (discard new, nobody reading): the node
    counts each refused publish, holds its messages, fills its queue and
    counts the drops; once a sink reads the stream empty, what the node held
    goes in, and stored + dropped = received with every stored report in
    the sink's database once."""
    db = svc.path("full.db")
    text = ("name = QOS_FULL\nprefix = full.reports\nconsumer = full-sink\nretention = interest\n"
            "max_bytes = 200000\n")
    config = sink_config(svc, cluster, "sink-full", db, text).replace("retention = limits\n", "")
    sink = svc.start("qos-sink", "sink-full.ini", config)
    sink.find(r"reading the stream")
    sink.stop()
    stream = ("[stream]\nservers = %s\nprefix = full.reports\nname = QOS_FULL\nack_wait = 1\nin_flight = 4\n"
              "[metrics]\naddress = 127.0.0.1:0\n" % cluster.urls())
    node = svc.node("node-f", "127.0.0.4", store="backend = nats\nqueue_reports = 4000\n",
                    limits="report_rate = 0\nreport_total_rate = 0\n", extra=stream)
    metrics = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
    out = svc.load("--target", "127.0.0.4:%d" % node.port, "--reports", "20000", "--rate", "5000")
    checks.equal(out.returncode, 0, "qos-load to the node of the full stream")
    samples = h.metrics(metrics)
    refused = samples.get('qos_node_stream_publish_failures_total{reason="refused"}', 0)
    checks.true(refused > 0, "publishes refused at the byte limit are counted: %r" % refused)
    checks.true(samples.get('qos_node_reports_dropped_total{reason="queue_full"}', 0) > 0,
                "the full queue's drops are counted")
    checks.true("maximum bytes exceeded" in node.text(), "the refusal logged:\n" + node.text())
    state = client.api("STREAM.INFO.QOS_FULL")["state"]
    checks.true(state["bytes"] <= 200000, "the stream kept to its limit: %r" % state)
    received = samples['qos_node_datagrams_received_total{command="qos_rep"}']
    sink = svc.start("qos-sink", "sink-full-2.ini", config)
    sink.find(r"reading the stream")
    held = lambda: h.metrics(metrics).get("qos_node_stream_unacknowledged_messages", 1) == 0 and \
        h.metrics(metrics).get("qos_node_queue_depth", 1) == 0
    checks.true(h.wait_for(held, 60, 0.2), "the node's held messages went in once the stream had room")
    node.stop()
    counts = h.stop_counts(node)
    dropped = sum(v for k, v in counts.items() if k != "stored")
    checks.equal(counts["stored"] + dropped, received, "full stream: stored + dropped against received")
    checks.true(wait_rows(db, counts["stored"]), "the sink stored what the node stored")
    total, distinct, _ = identities(db, "node-f")
    checks.equal((total, distinct), (counts["stored"], counts["stored"]), "full stream: rows, distinct")
    sink.stop()


def other_settings(svc, cluster, checks):
    """The stream there with other settings: the sink leaves it and ends."""
    config = svc.write("other.ini", sink_config(svc, cluster, "other", svc.path("other.db"),
                                                "max_bytes = 5000000\nreplicas = 1\n"))
    out = subprocess.run([os.path.join(svc.bin, "qos-sink"), "--config", config], capture_output=True,
                         text=True, timeout=60)
    lines = [line.split(": ", 1)[1] for line in out.stderr.splitlines()]
    checks.equal(out.returncode, 4, "a stream with other settings: exit code")
    checks.equal(lines, ["error: cannot start: the stream QOS_REPORTS exists with other settings (max_bytes "
                         "1073741824, not 5000000); not changing it: make [stream] say what it has, or "
                         "change the stream"], "a stream with other settings: its one line")


if __name__ == "__main__":
    main()

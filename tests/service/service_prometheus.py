"""A real Prometheus server (Debian's package, a temporary config and
storage folder, on 127.0.0.1) scrapes a qos-node and a qos-server; the
values read back through its HTTP API match what the test did.

  service_prometheus.py --service-bin DIR
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import urllib.parse
import urllib.request

import service_harness as h


def query(port, expression):
    """The values of an instant query, {"label=value,...": value}."""
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expression}))
    try:
        reply = json.loads(urllib.request.urlopen(url, timeout=5).read())
    except OSError:
        return {}
    values = {}
    for sample in reply.get("data", {}).get("result", []):
        labels = ",".join("%s=%s" % kv for kv in sorted(sample["metric"].items())
                          if kv[0] not in ("__name__", "instance", "job"))
        values[labels] = float(sample["value"][1])
    return values


def main():
    prometheus_bin = shutil.which("prometheus")
    if not prometheus_bin:
        h.skip("Prometheus is not installed (scripts/setup installs Debian's prometheus)")
    checks = h.Checks()
    svc = h.Service.from_args("prometheus")
    prometheus = None
    try:
        node = svc.node("node-m", "127.0.0.2", reply="score = 64\n", limits="report_rate = 0\n",
                        extra="[metrics]\naddress = 127.0.0.1:0\n")
        node_metrics = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        server = svc.server([("127.0.0.2", node.port)], interval=0.2,
                            extra="[metrics]\naddress = 127.0.0.1:0\n")
        server_metrics = int(server.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        port = h.free_tcp_port()
        config = svc.write("prometheus.yml",
                           "global:\n  scrape_interval: 1s\nscrape_configs:\n"
                           "  - job_name: qos\n    static_configs:\n"
                           "      - targets: ['127.0.0.1:%d', '127.0.0.1:%d']\n" % (node_metrics, server_metrics))
        prometheus = h.Program(svc.work, "prometheus",
                               [prometheus_bin, "--config.file=" + config,
                                "--storage.tsdb.path=" + svc.path("tsdb"),
                                "--web.listen-address=127.0.0.1:%d" % port])
        svc.programs.append(prometheus)
        reports, queries, garbage = 300, 40, 5
        out = svc.load("--target", "127.0.0.2:%d" % node.port, "--reports", str(reports),
                       "--queries", str(queries), "--wait", "0.5")
        checks.equal(out.returncode, 0, "qos-load's exit code: " + out.stderr)
        junk = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        junk.bind(("127.0.0.1", 0))
        for _ in range(garbage):
            junk.sendto(b"\x75\x72\x00", ("127.0.0.2", node.port))
        junk.close()

        node_label = "node=127.0.0.2:%d" % node.port

        # Each target is scraped on its own schedule: wait for both.
        def scraped():
            return query(port, "qos_server_node_up").get(node_label) == 1 and \
                query(port, "qos_node_reports_stored_total").get("") == reports and \
                query(port, 'qos_node_decode_failures_total{code="schema_err_net_space"}').get(
                    "code=schema_err_net_space") == garbage
        checks.true(h.wait_for(scraped, 30, step=0.5),
                    "Prometheus never saw the node's counts: %r" % query(port, "{job='qos'}"))
        received = query(port, "qos_node_datagrams_received_total")
        checks.equal(received.get("command=qos_rep"), reports, "reports received, as scraped")
        # The server's own queries to the node come on top of qos-load's.
        checks.true(received.get("command=qos_get_req", 0) >= queries,
                    "queries received, as scraped: %r" % received)
        checks.true(query(port, "qos_node_datagrams_sent_total").get("command=qos_get_res", 0) >= queries,
                    "answers sent, as scraped")
        checks.equal(query(port, "qos_node_score").get(""), 64, "the node's score, as scraped")
        checks.equal(query(port, "qos_node_queue_depth").get(""), 0, "the queue depth, as scraped")
        checks.equal(query(port, "qos_node_report_commit_delay_seconds_count").get(""), reports,
                     "commit delays observed, as scraped")
        checks.equal(query(port, "qos_server_node_up").get(node_label), 1, "the node is up at the server")
        checks.equal(query(port, "qos_server_node_score").get(node_label), 64, "the node's score at the server")
        checks.true(query(port, 'qos_server_watch_datagrams_sent_total{command="qos_get_req"}').get(
            "command=qos_get_req", 0) >= 1, "the server's queries to its nodes, as scraped")
        checks.equal(query(port, "qos_node_queue_capacity").get(""), 100000,
                     "the queue's capacity (queue_reports' default), as scraped")
        for program, prefix in (("qos-node", "qos_node"), ("qos-server", "qos_server")):
            version = subprocess.run([os.path.join(svc.bin, program), "--version"], capture_output=True,
                                     text=True, timeout=10).stdout.split()[-1]
            checks.equal(query(port, prefix + "_build_info"), {"version=" + version: 1},
                         "%s's build info against its --version" % program)

        # A reload that takes the node out of [nodes] takes its series away,
        # so an alert on qos_server_node_up == 0 stops.
        svc.write("server.ini", "[server]\naddress = 127.0.0.1\nport = %d\ninterval = 0.2\n[nodes]\n"
                  "[metrics]\naddress = 127.0.0.1:%d\n" % (server.port, server_metrics))
        server.process.send_signal(signal.SIGHUP)
        server.find(r"settings read again from .*: 0 node\(s\)")
        left = [key for key in h.metrics(server_metrics) if node_label.split("=")[1] in key]
        checks.equal(left, [], "the removed node's series in the server's /metrics")
        checks.true(h.wait_for(lambda: query(port, "qos_server_node_up") == {}, 15, step=0.5),
                    "Prometheus still has the removed node: %r" % query(port, "qos_server_node_up"))
    finally:
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

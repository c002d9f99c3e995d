"""Every expression of the Grafana dashboard, evaluated by a real
Prometheus: Debian's prometheus on 127.0.0.1 with a temporary storage
folder, configured from deploy/prometheus/prometheus.yml (its jobs pointed at
the test's programs, its rule files loaded) and scraping a qos-node and a
qos-server loaded by qos-load. Each expression must parse and return
series; the dashboard must also hold together as Grafana reads it (ids,
data source, variables).

  dashboard_check.py --service-bin DIR --deploy DIR
"""

import argparse
import json
import os
import re
import shutil
import socket
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
import service_harness as h  # noqa: E402

# Expressions that may come back empty, each only while the series named
# beside it is absent from what Prometheus scraped, and why. Once that series
# is there, the expression must return series like every other.
ALLOWED_EMPTY = {
    'qos_node_queue_capacity{instance=~"$node"}':
        ("qos_node_queue_capacity", "the node's queue capacity gauge is not exported yet"),
    'instance:qos_node_queue_fill:ratio{instance=~"$node"}':
        ("qos_node_queue_capacity", "the fill is depth over the capacity gauge, not exported yet"),
    'qos_node_build_info{instance=~"$node"}':
        ("qos_node_build_info", "the node's build info series is not exported yet"),
    'qos_server_build_info{instance=~"$server"}':
        ("qos_server_build_info", "the server's build info series is not exported yet"),
    'instance:qos_node_queries_answered:rate1m{instance=~"$node"}':
        ('qos_node_datagrams_sent_total{command="qos_get_res"}',
         "command labels are not lower_snake_case yet"),
    'instance:qos_server_queries_answered:rate1m{instance=~"$server"}':
        ('qos_server_datagrams_sent_total{command="qos_get_res"}',
         "command labels are not lower_snake_case yet"),
    'instance:qos_node_reports_received:rate1m{instance=~"$node"}':
        ('qos_node_datagrams_received_total{command="qos_rep"}',
         "command labels are not lower_snake_case yet"),
    "qos_sink_consumer_pending":
        ("qos_sink_consumer_pending", "no qos-sink runs in this test (the fleet path's sink)"),
    "instance:qos_sink_reports_stored:rate1m":
        ("qos_sink_reports_stored_total", "no qos-sink runs in this test (the fleet path's sink)"),
    "qos_sink_store_up":
        ("qos_sink_store_up", "no qos-sink runs in this test (the fleet path's sink)"),
}


def query(port, expression):
    """(status, number of series, error text) of an instant query."""
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expression}))
    try:
        reply = json.loads(urllib.request.urlopen(url, timeout=5).read())
    except urllib.error.HTTPError as failed:
        try:
            reply = json.loads(failed.read())
        except ValueError:
            return "error", 0, "HTTP %d" % failed.code
    except OSError as failed:
        return "unreachable", 0, str(failed)
    if reply.get("status") != "success":
        return "error", 0, reply.get("error", "")
    return "success", len(reply["data"]["result"]), ""


def dashboard_targets(dashboard, checks):
    """[(panel title, expression as written)], checking what Grafana relies
    on: unique panel ids, the imported data source, unique refIds."""
    found = []
    ids = set()
    panels = list(dashboard.get("panels", []))
    inputs = {"${%s}" % i["name"] for i in dashboard.get("__inputs", []) if i.get("type") == "datasource"}
    while panels:
        panel = panels.pop(0)
        panels.extend(panel.get("panels", []))
        title = panel.get("title", "")
        checks.true(title, "a panel without a title: %r" % panel.get("id"))
        checks.true(panel.get("id") not in ids, "panel id %r used twice" % panel.get("id"))
        ids.add(panel.get("id"))
        if panel.get("type") == "row":
            continue
        targets = panel.get("targets", [])
        checks.true(targets, "panel %r has no query" % title)
        checks.true(panel.get("datasource", {}).get("uid") in inputs,
                    "panel %r does not use the imported data source %s" % (title, sorted(inputs)))
        refs = [t.get("refId") for t in targets]
        checks.equal(len(set(refs)), len(refs), "panel %r: refIds %r" % (title, refs))
        for target in targets:
            checks.true(target.get("expr"), "panel %r: a query without an expression" % title)
            found.append((title, target.get("expr", "")))
    return found


def with_variables(dashboard, expression):
    """The expression as Grafana sends it with every variable at "All"."""
    for variable in dashboard.get("templating", {}).get("list", []):
        value = variable.get("allValue") or ".*"
        name = re.escape(variable["name"])
        expression = re.sub(r"\$\{%s\}|\[\[%s\]\]|\$%s\b" % (name, name, name), value, expression)
    return expression


def prometheus_config(deploy, node_metrics, server_metrics, yaml):
    """deploy/prometheus/prometheus.yml with its jobs pointed at this test's
    programs, scraped and evaluated every second, its rules beside it."""
    with open(os.path.join(deploy, "prometheus", "prometheus.yml")) as f:
        config = yaml.safe_load(f)
    config["global"]["scrape_interval"] = "1s"
    config["global"]["evaluation_interval"] = "1s"
    config.pop("alerting", None)
    config["rule_files"] = [os.path.join(deploy, "prometheus", r) for r in config["rule_files"]]
    targets = {"qos-node": node_metrics, "qos-server": server_metrics}
    jobs = []
    for job in config["scrape_configs"]:
        if job["job_name"] in targets:
            job["static_configs"] = [{"targets": ["127.0.0.1:%d" % targets[job["job_name"]]]}]
            jobs.append(job)
    return config, sorted(j["job_name"] for j in jobs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service-bin", required=True)
    parser.add_argument("--deploy", required=True)
    args = parser.parse_args()
    prometheus_bin = shutil.which("prometheus")
    if not prometheus_bin:
        h.skip("Prometheus is not installed (scripts/setup installs Debian's prometheus)")
    try:
        import yaml
    except ImportError:
        h.skip("python3-yaml is not installed (scripts/setup installs it)")
    checks = h.Checks()
    with open(os.path.join(args.deploy, "grafana", "qos-service.json")) as f:
        dashboard = json.load(f)
    targets = dashboard_targets(dashboard, checks)
    checks.true(len(targets) >= 10, "the dashboard has only %d queries" % len(targets))
    for written in ALLOWED_EMPTY:
        checks.true(any(expr == written for _, expr in targets),
                    "ALLOWED_EMPTY names %r, which no panel asks" % written)

    svc = h.Service(args.service_bin, "dashboard")
    try:
        node = svc.node("node-d", "127.0.0.2", reply="score = load\n",
                        extra="[metrics]\naddress = 127.0.0.1:0\n")
        node_metrics = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        server = svc.server([("127.0.0.2", node.port)], interval=0.2,
                            extra="[metrics]\naddress = 127.0.0.1:0\n")
        server_metrics = int(server.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        config, jobs = prometheus_config(args.deploy, node_metrics, server_metrics, yaml)
        checks.equal(jobs, ["qos-node", "qos-server"], "the scrape configuration's jobs for the node and server")
        port = h.free_tcp_port()
        config_path = svc.write("prometheus.yml", json.dumps(config))
        prometheus = h.Program(svc.work, "prometheus",
                               [prometheus_bin, "--config.file=" + config_path,
                                "--storage.tsdb.path=" + svc.path("tsdb"),
                                "--web.listen-address=127.0.0.1:%d" % port])
        svc.programs.append(prometheus)

        # Queries to the node and the server, reports to the node (some over
        # the source's limit, so drops are counted), and a datagram that
        # does not decode.
        for target, extra in (("127.0.0.2:%d" % node.port, ["--reports", "3000"]),
                              ("127.0.0.1:%d" % server.port, [])):
            out = svc.load("--target", target, "--queries", "500", "--wait", "0.2", *extra)
            checks.equal(out.returncode, 0, "qos-load's exit code: " + out.stderr)
        junk = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        junk.sendto(b"\x75\x72\x00", ("127.0.0.2", node.port))
        junk.close()

        def empty_now():
            """The expressions without series (or not parsed) now."""
            left = []
            for title, written in targets:
                status, series, error = query(port, with_variables(dashboard, written))
                if status != "success" or series == 0:
                    left.append((title, written, status, error))
            return left

        # The rates need two scrapes and two rule evaluations after the load.
        deadline = time.monotonic() + 60
        while True:
            left = empty_now()
            waiting = [e for e in left if e[2] != "success" or e[1] not in ALLOWED_EMPTY or
                       query(port, ALLOWED_EMPTY[e[1]][0])[1] > 0]
            if not waiting or time.monotonic() > deadline:
                break
            time.sleep(1)
        for title, written, status, error in left:
            if status != "success":
                checks.true(False, "panel %r: %r does not evaluate: %s %s" % (title, written, status, error))
                continue
            allowed = ALLOWED_EMPTY.get(written)
            if allowed and query(port, allowed[0])[1] == 0:
                print("allowed empty: panel %r: %s (%s absent: %s)" % (title, written, allowed[0], allowed[1]))
                continue
            checks.true(False, "panel %r: %r returned no series" % (title, written))
        print("%d of %d expressions returned series" % (len(targets) - len(left), len(targets)))
    finally:
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

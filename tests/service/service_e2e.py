"""End to end through the real service: linkprobe-host (the Linux build, or
the Windows build under wine) discovers through qos-server, queries the
qos-nodes and sends its reports to the usable one, which stores them in
SQLite; the stored rows must equal what the host set, field by field. A
node that stops leaves the server's list within three intervals and comes
back at its first answer after it starts again. A node told to read its
settings again (SIGHUP) answers every query meanwhile. A host whose
Service.ini names no port reaches a server started from the example
settings in deploy/.

  service_e2e.py --service-bin DIR --host-bin DIR [--deploy DIR] [--wine] [--case NAME]
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import time

import service_harness as h


def run_host(svc, args, service_ini, *host_args):
    """linkprobe-host with Service.ini's text under a root folder of its own."""
    if args.wine:
        runner = ["wine", os.path.join(args.host_bin, "linkprobe-host.exe")]

        def native(path):
            return subprocess.run(["winepath", "-w", path], capture_output=True, text=True).stdout.strip()
    else:
        runner = [os.path.join(args.host_bin, "linkprobe-host")]

        def native(path):
            return path
    root = svc.path("root")
    os.makedirs(os.path.join(root, "config"))
    svc.write("Varno.ini",
              "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=1\n[Log]\nDebuggerFlags=2\nFileFlags=2\n"
              "File=%s\n[Registry]\nRootPath=%s\n" % (native(svc.path("linkprobe.log")), native(root)))
    svc.write(os.path.join("root", "config", "Service.ini"), service_ini)
    return subprocess.run(runner + ["--registry", native(svc.path("Varno.ini"))] + list(host_args),
                          capture_output=True, text=True, timeout=120)


def host_report(svc, args, checks):
    node_a = svc.node("node-a", "127.0.0.2", reply="score = 70\nqos = 1:30:60\n")
    # Score 20 makes a node unusable for reports: everything must reach node-a.
    node_b = svc.node("node-b", "127.0.0.3", reply="score = 20\n")
    server = svc.server([("127.0.0.2", node_a.port), ("127.0.0.3", node_b.port)], interval=0.5)
    h.wait_for(lambda: len((svc.discover(server.port) or {}).get("nodes", [])) == 2, 10)

    host = run_host(svc, args,
                    "[XQosCfg]\nid=321\ndns=localhost\nport=%d\ngamesvrip=10.9.8.7\nQosID=42\n[Service]\nid=7\n"
                    % server.port,
                    "--int", "0=11", "--int", "3=-5", "--str", "0=hello",
                    "--str", "2=two words", "--reports", "3", "--timeout", "30")
    checks.equal(host.returncode, 0, "linkprobe-host's exit code (output: %s)" % host.stdout[-2000:])

    db_a = svc.path("node-a.db")
    h.wait_for(lambda: h.rows(db_a, "SELECT count(*) FROM reports")[0][0] >= 3, 10)
    node_a.stop()
    node_b.stop()
    reports = h.rows(db_a, "SELECT id, node, sender_address, sender_port, seq, business_id,"
                           " clt_id, server_id, qos_num, received_us FROM reports ORDER BY id")
    checks.equal(len(reports), 3, "reports stored at node-a")
    checks.equal(h.rows(svc.path("node-b.db"), "SELECT count(*) FROM reports")[0][0], 0,
                 "reports stored at node-b (score 20, not usable)")
    now_us = int(time.time() * 1e6)
    for n, (rid, node, address, port, seq, business, clt, server_id, qos_num, received) in enumerate(reports):
        checks.equal(node, "node-a", "report %d: node" % n)
        checks.equal(address, "127.0.0.1", "report %d: sender address" % n)
        checks.equal(port, reports[0][3], "report %d: sender port (one socket)" % n)
        checks.true(port > 0, "report %d: sender port %d" % (n, port))
        checks.equal(seq, (reports[0][4] + n) % (1 << 32), "report %d: Seq follows the one before" % n)
        checks.equal(business, 321, "report %d: BusinessID" % n)
        checks.equal(clt, "", "report %d: CltID" % n)
        checks.equal(server_id, "", "report %d: ServerID" % n)
        checks.equal(qos_num, 1, "report %d: QosNum" % n)
        checks.true(now_us - 120e6 < received <= now_us, "report %d: time received %d" % (n, received))
        items = h.rows(db_a, "SELECT item, qos_id, qos_val, append_flag, append_ints, append_texts,"
                             " append_bytes FROM report_items WHERE report_id = ?", (rid,))
        checks.equal(len(items), 1, "report %d: items" % n)
        if items:
            item, qos_id, qos_val, flag, ints, texts, blobs = items[0]
            checks.equal((item, qos_id, qos_val, flag), (0, 42, 0, 2), "report %d: item fields" % n)
            # IntNum 4, the host's integers (index 1 is Service/id, 2 never set), StrNum 3.
            checks.equal(json.loads(ints), [4, 11, 7, 0, -5, 3], "report %d: appendix integers" % n)
            checks.equal(json.loads(texts), ["hello", "", "two words"], "report %d: appendix texts" % n)
            checks.equal(json.loads(blobs), [], "report %d: appendix bytes" % n)


def node_leaves_and_rejoins(svc, args, checks):
    interval = 0.3
    port = h.free_port("127.0.0.4")
    node = svc.node("node-c", "127.0.0.4", port=port)
    server = svc.server([("127.0.0.4", port)], interval=interval)

    def listed():
        reply = svc.discover(server.port, wait=0.5)
        return reply is not None and {"address": "127.0.0.4", "port": port} in reply["nodes"]

    checks.true(h.wait_for(listed, 5), "the node is listed once it answers")
    stopped = time.monotonic()
    node.stop()
    checks.true(h.wait_for(lambda: not listed(), 10), "the stopped node leaves the list")
    left = time.monotonic() - stopped
    # Its last answer can be up to one interval old when it stops; a
    # discovery round trip and the check's own step come on top.
    checks.true(left <= 4 * interval + 0.5, "the node left after %.2f s (bound %.2f s)" % (left, 4 * interval + 0.5))
    checks.true(left >= 2 * interval, "the node left after %.2f s, before two intervals" % left)
    started = time.monotonic()
    svc.node("node-c", "127.0.0.4", port=port)
    checks.true(h.wait_for(listed, 10), "the restarted node is listed again")
    back = time.monotonic() - started
    checks.true(back <= interval + 0.7, "the node rejoined after %.2f s (bound %.2f s)" % (back, interval + 0.7))


def reload_keeps_answering(svc, args, checks):
    """SIGHUP in the middle of a stream of queries: every query is answered,
    the new score is in effect afterwards, and a bad file read again leaves
    the running settings in place."""
    import signal
    import threading
    node = svc.node("node-r", "127.0.0.5", reply="score = 50\n", limits="reply_rate = 0\n",
                    extra="[metrics]\naddress = 127.0.0.1:0\n")
    metrics = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
    config = svc.path("node-r.ini")
    with open(config) as f:
        text = f.read()
    result = {}

    def stream():
        result["load"] = svc.load("--target", "127.0.0.5:%d" % node.port, "--queries", "3000",
                                  "--rate", "2000", "--wait", "0.5")

    sender = threading.Thread(target=stream)
    sender.start()
    h.wait_for(lambda: h.metrics(metrics).get('qos_node_datagrams_received_total{command="qos_get_req"}', 0) > 500, 5)
    with open(config, "w") as f:
        f.write(text.replace("score = 50", "score = 80"))
    node.process.send_signal(signal.SIGHUP)
    node.find(r"settings read again from", timeout=5)
    sender.join()
    load = json.loads(result["load"].stdout)
    checks.equal(load["answers"], load["queries_sent"], "queries answered across the reload")
    checks.equal(h.metrics(metrics).get("qos_node_score"), 80, "the score after the reload")
    with open(config, "w") as f:
        f.write(text.replace("score = 50", "score = lots"))
    node.process.send_signal(signal.SIGHUP)
    node.find(r"settings not read again, the running ones stay: .*node-r\.ini:\d+: \[reply\] score", timeout=5)
    checks.equal(h.metrics(metrics).get("qos_node_score"), 80, "the score after a bad file was read again")
    checks.true(node.process.poll() is None, "the node runs on after a bad file was read again")


def default_port(svc, args, checks):
    """The example server's port is where the component looks when
    Service.ini names none: the example deploy/qos-server.ini, on a loopback
    address of this test's own (so the fixed port meets no other program),
    listing one node, and a host with no port key send it their reports."""
    if not args.deploy:
        h.skip("--deploy is not given")
    node = svc.node("node-p", "127.0.0.2")
    with open(os.path.join(args.deploy, "qos-server.ini")) as f:
        example = f.read()
    address = "127.%d.%d.%d" % (random.randint(64, 250), random.randint(1, 250), random.randint(2, 250))
    text = re.sub(r"(?m)^address = 127\.0\.0\.1$", "address = " + address, example.split("[nodes]")[0])
    text += "[nodes]\nnode = 127.0.0.2:%d\n" % node.port
    server = svc.start("qos-server", "server.ini", text)
    port = int(server.find(r"listening on [0-9.]+:(\d+)").group(1))
    host = run_host(svc, args, "[XQosCfg]\ndns=%s\n" % address, "--reports", "1", "--timeout", "30")
    checks.equal(host.returncode, 0, "linkprobe-host's exit code, the server on port %d (output: %s)"
                 % (port, host.stdout[-2000:]))
    db = svc.path("node-p.db")
    checks.true(h.wait_for(lambda: h.rows(db, "SELECT count(*) FROM reports")[0][0] >= 1, 10),
                "the report of a host with no port key reached the node behind the example server")


CASES = {"host_report": host_report, "node_leaves_and_rejoins": node_leaves_and_rejoins,
         "reload_keeps_answering": reload_keeps_answering, "default_port": default_port}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service-bin", required=True)
    parser.add_argument("--host-bin", default="")
    parser.add_argument("--deploy", default="")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--case", action="append")
    args = parser.parse_args()
    if args.wine and not shutil.which("wine"):
        h.skip("wine is not installed")
    cases = args.case or list(CASES)
    checks = h.Checks()
    for name in cases:
        svc = h.Service(args.service_bin, name)
        try:
            CASES[name](svc, args, checks)
        finally:
            svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

"""The metrics endpoint as a scraper and other clients meet it: a program
that has answered a scrape on a kept-alive connection still stops at once,
connections that are opened and left idle never keep a scrape out, and a
metrics address another program holds is named as a fault of the setting.

  service_metrics_endpoint.py --service-bin DIR
"""

import http.client
import os
import re
import resource
import signal
import socket
import subprocess
import time

import service_harness as h

METRICS = "[metrics]\naddress = 127.0.0.1:0\n"
IDLE = 500


def metrics_port(program):
    return int(program.find(r"metrics on http://127\.0\.0\.1:(\d+)/metrics").group(1))


def scrape(port, connection=None):
    """One GET /metrics on `connection` (a new one when None), read whole;
    the connection stays open as a scraper keeps it. The status is the
    error's text when there was no answer."""
    connection = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", "/metrics")
        answer = connection.getresponse()
        return connection, answer.status, answer.getheader("Connection"), answer.read().decode()
    except (OSError, http.client.HTTPException) as error:
        return connection, "%s: %s" % (type(error).__name__, error), None, ""


def stop_after_scrape(svc, checks, program):
    """SIGTERM after a scrape whose connection is kept open: the program
    ends as soon as its own work is done, not when the connection goes."""
    if program == "qos-node":
        p = svc.node("node-stop", "127.0.0.2", extra=METRICS)
        family = "qos_node_queue_depth"
    else:
        p = svc.server([], extra=METRICS)
        family = "qos_server_nodes_live"
    connection, status, kept, page = scrape(metrics_port(p))
    checks.true(status == 200 and kept != "close", "%s: a scrape keeping its connection: %r %r"
                % (program, status, kept))
    checks.true(family in page, "%s: the scrape has %s" % (program, family))
    # Scraped again on the same connection, as a scraper does.
    checks.equal(scrape(None, connection)[1], 200, "%s: a second scrape on the kept connection" % program)
    started = time.monotonic()
    p.process.send_signal(signal.SIGTERM)
    code = p.process.wait(10)
    took = time.monotonic() - started
    connection.close()
    print("%s stopped %.3f s after SIGTERM with a scrape's connection open" % (program, took))
    checks.equal(code, 0, "%s: exit code after SIGTERM" % program)
    # Well under the 2 s the web server it replaced took to let go.
    checks.true(took < 1.0, "%s took %.3f s to stop with a scrape's connection open" % (program, took))


def idle_connections(svc, checks):
    """IDLE connections opened and left without a byte sent, then a scrape
    on a new connection: answered within a second, and a scraper's
    connection kept from before is still served."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = IDLE + 64
    if soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            print("idle connections case skipped: %d file descriptors at most here" % hard)
            return
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    node = svc.node("node-idle", "127.0.0.2", extra=METRICS)
    port = metrics_port(node)
    kept = scrape(port)[0]
    idle = []
    try:
        try:
            while len(idle) < IDLE:
                idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        except OSError as error:
            checks.true(False, "idle connection %d could not be opened: %s" % (len(idle) + 1, error))
        started = time.monotonic()
        connection, status, _, page = scrape(port)
        took = time.monotonic() - started
        connection.close()
        print("a scrape with %d idle connections open answered in %.3f s" % (IDLE, took))
        checks.true(status == 200 and "qos_node_queue_depth" in page, "the scrape beside idle connections: %r" % status)
        checks.true(took < 1.0, "a scrape with %d idle connections open took %.3f s" % (IDLE, took))
        checks.equal(scrape(port, kept)[1], 200, "the scraper's kept connection is served after the idle ones")
    finally:
        for s in idle:
            s.close()
        kept.close()


def address_in_use(svc, checks):
    """A second program given the metrics address the first serves on: it
    does not start (exit 1) and says, with the file, line and key, that the
    address is in use and what to change."""
    first = svc.node("node-first", "127.0.0.2", extra=METRICS)
    taken = "127.0.0.1:%d" % metrics_port(first)
    db = svc.path("second.db")
    texts = {
        "qos-node": "[node]\naddress = 127.0.0.2\nport = 0\n[store]\nbackend = sqlite\npath = %s\n"
                    "[metrics]\naddress = %s\n" % (db, taken),
        "qos-server": "[server]\naddress = 127.0.0.1\nport = 0\n[metrics]\naddress = %s\n" % taken,
    }
    for program, text in texts.items():
        config = svc.write(program + "-second.ini", text)
        out = subprocess.run([os.path.join(svc.bin, program), "--config", config], capture_output=True,
                             text=True, timeout=60)
        lines = [re.sub(r"^\S+ %s: " % program, "", line) for line in out.stderr.splitlines()]
        line = text.splitlines().index("address = " + taken) + 1
        checks.equal(out.returncode, 1, "%s on a metrics address in use: exit code" % program)
        checks.equal(lines, ["error: %s:%d: [metrics] address: %s is in use by another program (each program on a "
                             "host needs a [metrics] address of its own)" % (config, line, taken)],
                     "%s on a metrics address in use: its one line" % program)
    checks.equal(scrape(metrics_port(first))[1], 200, "the first node still serves its metrics")


def main():
    checks = h.Checks()
    svc = h.Service.from_args("metrics")
    try:
        idle_connections(svc, checks)
        address_in_use(svc, checks)
        for program in ("qos-node", "qos-server"):
            stop_after_scrape(svc, checks, program)
    finally:
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

"""The metrics endpoint as a scraper and other clients meet it: a program
that has answered a scrape on a kept-alive connection still stops at once.

  service_metrics_endpoint.py --service-bin DIR
"""

import http.client
import signal
import time

import service_harness as h

METRICS = "[metrics]\naddress = 127.0.0.1:0\n"


def metrics_port(program):
    return int(program.find(r"metrics on http://127\.0\.0\.1:(\d+)/metrics").group(1))


def scrape(port, connection=None):
    """One GET /metrics on `connection` (a new one when None), read whole;
    the connection stays open as a scraper keeps it."""
    connection = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.request("GET", "/metrics")
    answer = connection.getresponse()
    return connection, answer.status, answer.getheader("Connection"), answer.read().decode()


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


def main():
    checks = h.Checks()
    svc = h.Service.from_args("metrics")
    try:
        for program in ("qos-node", "qos-server"):
            stop_after_scrape(svc, checks, program)
    finally:
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

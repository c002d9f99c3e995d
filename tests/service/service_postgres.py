"""A node storing into a real PostgreSQL server, which the test starts
(initdb in a temporary folder, a private port, an unprivileged user) and
restarts in the middle of a stream of reports: every report the node
received is stored once or counted as dropped, and the stored rows read back
as sent. Then the same large reports (every kind of appendix, texts with
tabs, quotes, backslashes, line feeds and bytes above 127) go to a node on
PostgreSQL with two writers and to one on SQLite: the rows of the two read
back the same, column by column.

  service_postgres.py --service-bin DIR
"""

import csv
import io
import json
import subprocess
import threading
import time

import service_harness as h


def check_reaches(svc, checks, pg):
    """--check-config connects to the database and passes, making nothing
    there (the schema comes with the first start)."""
    config = svc.write("check.ini", "[node]\naddress = 127.0.0.2\nport = 0\n[store]\nbackend = postgresql\n"
                       "conninfo = %s\n" % pg.conninfo())
    out = subprocess.run([svc.bin + "/qos-node", "--config", config, "--check-config"],
                         capture_output=True, text=True, timeout=60)
    checks.equal(out.returncode, 0, "--check-config against a reachable database: exit code: " + out.stderr)
    checks.true(out.stderr.strip().endswith(config + ": the settings are good"),
                "--check-config against a reachable database: " + out.stderr)
    tables = pg.query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")
    checks.equal(tables, [["0"]], "tables made by --check-config")
COLUMNS = ("r.seq, r.business_id, r.sender_address, r.clt_id, r.server_id, r.qos_num, i.item,"
           " i.qos_id, i.qos_val, i.append_flag, i.append_ints, i.append_texts, i.append_bytes")


def comparable(row):
    """A row with its three JSON columns parsed, so PostgreSQL's jsonb and
    SQLite's text compare by value."""
    row = list(row)
    return [str(v) for v in row[:10]] + [json.loads(v) for v in row[10:]]


def same_rows_as_sqlite(svc, pg, checks):
    reports = 640  # each of the 64 variants ten times
    pg_node = svc.node("node-pg-large", "127.0.0.2",
                       store="backend = postgresql\nconninfo = %s\nwriters = 2\nbatch = 50\n" % pg.conninfo(),
                       limits="report_rate = 0\n")
    sq_node = svc.node("node-sq-large", "127.0.0.3", limits="report_rate = 0\n")
    for node, address in ((pg_node, "127.0.0.2"), (sq_node, "127.0.0.3")):
        out = svc.load("--target", "%s:%d" % (address, node.port), "--reports", str(reports),
                       "--report-size", "large", "--rate", "5000", "--wait", "0.2")
        checks.equal(json.loads(out.stdout)["reports_sent"], reports, "large reports sent to " + node.name)
    for node in (pg_node, sq_node):
        node.stop()
        checks.equal(h.stop_counts(node)["stored"], reports, "large reports stored by " + node.name)
    order = " ORDER BY r.seq, i.item"
    copy = subprocess.run([pg.bin + "/psql", "-X", "-h", "127.0.0.1", "-p", str(pg.port), "-U", "postgres",
                           "-d", "postgres", "-c",
                           "COPY (SELECT %s FROM reports r JOIN report_items i ON i.report_id = r.id"
                           " WHERE r.node = 'node-pg-large'%s) TO STDOUT (FORMAT csv)" % (COLUMNS, order)],
                          capture_output=True, text=True, timeout=60)
    pg_rows = [comparable(row) for row in csv.reader(io.StringIO(copy.stdout))]
    sq_rows = [comparable(row) for row in h.rows(
        svc.path("node-sq-large.db"),
        "SELECT %s FROM reports r JOIN report_items i ON i.report_id = r.id%s" % (COLUMNS, order))]
    checks.true(len(sq_rows) > 2 * reports, "item rows of the large reports: %d" % len(sq_rows))
    checks.equal(len(pg_rows), len(sq_rows), "item rows in PostgreSQL against SQLite")
    differing = [(a, b) for a, b in zip(pg_rows, sq_rows) if a != b]
    checks.equal(differing[:1], [], "rows that differ between PostgreSQL and SQLite (the first)")
    texts = [t for row in sq_rows for t in row[11] if any(c in t for c in "\t\"\\\n\u00e9")]
    checks.true(len(texts) > 50, "texts with bytes to escape among them: %d" % len(texts))


def main():
    checks = h.Checks()
    svc = h.Service.from_args("postgres")
    pg = None
    try:
        pg = h.Postgres(svc.work)
        check_reaches(svc, checks, pg)
        node = svc.node("node-pg", "127.0.0.2",
                        store="backend = postgresql\nconninfo = %s\nbatch = 200\nstop_wait = 30\n" % pg.conninfo(),
                        limits="report_rate = 0\nreport_total_rate = 0\n", extra="[metrics]\naddress = 127.0.0.1:0\n")
        metrics_port = int(node.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        reports = 6000
        result = {}

        def send():
            out = svc.load("--target", "127.0.0.2:%d" % node.port, "--reports", str(reports),
                           "--rate", "2000", "--wait", "0.2", "--seq-start", "1000")
            result["load"] = out

        sender = threading.Thread(target=send)
        sender.start()
        time.sleep(1.0)
        pg.stop()
        node.find(r"the store is away", timeout=10)
        time.sleep(0.8)
        pg.start()
        sender.join()
        node.find(r"the store takes writes again", timeout=30)
        load = json.loads(result["load"].stdout)
        checks.equal(load["reports_sent"], reports, "reports qos-load sent")
        received = h.metrics(metrics_port)['qos_node_datagrams_received_total{command="qos_rep"}']
        node.stop()
        counts = h.stop_counts(node)
        dropped = sum(count for reason, count in counts.items() if reason != "stored")
        stored_rows = int(pg.query("SELECT count(*) FROM reports")[0][0])
        distinct = int(pg.query("SELECT count(DISTINCT clt_id) FROM reports")[0][0])
        checks.equal(stored_rows, counts["stored"], "rows in PostgreSQL against the node's stored count")
        checks.equal(distinct, stored_rows, "distinct reports among the rows (none stored twice)")
        checks.equal(counts["stored"] + dropped, received, "stored + dropped against received")
        # The queue holds far more than the restart's worth: nothing needed dropping.
        checks.equal(dropped, 0, "reports dropped")
        checks.true(received >= reports * 0.99, "the node received %d of %d" % (received, reports))
        row = pg.query("SELECT r.seq, r.business_id, r.node, r.sender_address, i.qos_id, i.append_flag,"
                       " i.append_ints::text, i.append_texts::text FROM reports r JOIN report_items i"
                       " ON i.report_id = r.id WHERE r.clt_id = 'load-17'")
        checks.equal(row, [["1017", "7", "node-pg", "127.0.0.1", "17", "2", "[1, 17, 1]", "[\"x\"]"]],
                     "report 17 read back")
        checks.equal(pg.query("SELECT version FROM schema_version"), [["2"]], "schema version")
        same_rows_as_sqlite(svc, pg, checks)
        upgrade_from_version_1(svc, pg, checks)
    finally:
        if pg:
            pg.stop()
        svc.close(checks)
    checks.finish()


# The tables as the release before report identities made them (schema
# version 1), kept here as it wrote them so the upgrade starts from the real
# thing.
VERSION_1 = """
CREATE TABLE schema_version (version integer NOT NULL);
CREATE TABLE reports (id bigserial PRIMARY KEY, received_us bigint NOT NULL, node text NOT NULL,
 sender_address text NOT NULL, sender_port integer NOT NULL, seq bigint NOT NULL,
 business_id integer NOT NULL, clt_id text NOT NULL, server_id text NOT NULL,
 qos_num integer NOT NULL);
CREATE TABLE report_items (report_id bigint NOT NULL, item integer NOT NULL,
 qos_id integer NOT NULL, qos_val integer NOT NULL, append_flag integer NOT NULL,
 append_ints jsonb NOT NULL, append_texts jsonb NOT NULL, append_bytes jsonb NOT NULL,
 PRIMARY KEY (report_id, item));
CREATE INDEX reports_received ON reports (received_us);
INSERT INTO schema_version VALUES (1);
INSERT INTO reports (received_us, node, sender_address, sender_port, seq, business_id, clt_id,
 server_id, qos_num) VALUES (1, 'old', '127.0.0.1', 1, 10, 7, 'old-0', 's', 1),
 (2, 'old', '127.0.0.1', 1, 11, 7, 'old-1', 's', 1);
INSERT INTO report_items VALUES (1, 0, 5, 6, 0, '[0]', '[]', '[]'), (2, 0, 5, 6, 0, '[0]', '[]', '[]');
"""


def upgrade_from_version_1(svc, pg, checks):
    """Two nodes starting together on a version-1 database: it is upgraded
    once (one log line between them), the old rows keep their fields and
    take their id as report number, and both nodes store beside them."""
    pg.query("CREATE DATABASE v1")
    conninfo = pg.conninfo().replace("dbname=postgres", "dbname=v1")
    out = subprocess.run([pg.bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", conninfo, "-c", VERSION_1],
                         capture_output=True, text=True, timeout=60)
    checks.equal(out.returncode, 0, "the version-1 tables made: " + out.stderr)
    store = "backend = postgresql\nconninfo = %s\n" % conninfo
    text = "[node]\naddress = %s\nport = 0\nname = %s\n[store]\n" + store + "[limits]\nreport_rate = 0\n"
    nodes = [svc.start("qos-node", name + ".ini", text % (address, name))
             for name, address in (("up-a", "127.0.0.3"), ("up-b", "127.0.0.4"))]
    ports = [int(n.find(r"listening on [0-9.]+:(\d+)").group(1)) for n in nodes]
    for node, port, address in zip(nodes, ports, ("127.0.0.3", "127.0.0.4")):
        svc.load("--target", "%s:%d" % (address, port), "--reports", "20", "--wait", "0.2")
    for node in nodes:
        node.stop()
    logs = "".join(n.text() for n in nodes)
    checks.equal(logs.count("upgraded the PostgreSQL database from schema version 1 to 2"), 1,
                 "one upgrade between the two nodes:\n" + logs)

    def v1(sql):
        out = subprocess.run([pg.bin + "/psql", "-X", "-A", "-t", conninfo, "-c", sql],
                             capture_output=True, text=True, timeout=60)
        return out.stdout.split()

    checks.equal(v1("SELECT version FROM schema_version"), ["2"], "the version after the upgrade")
    checks.equal(v1("SELECT id||':'||node||':'||run_id||':'||report_no||':'||clt_id FROM reports"
                    " WHERE node = 'old' ORDER BY id"), ["1:old:0:1:old-0", "2:old:0:2:old-1"],
                 "the version-1 rows after the upgrade")
    checks.equal(v1("SELECT node||':'||count(DISTINCT (run_id, report_no))||':'||min(report_no)||':'||"
                    "max(report_no) FROM reports WHERE node <> 'old' GROUP BY node ORDER BY node"),
                 ["up-a:20:1:20", "up-b:20:1:20"], "the reports stored after the upgrade")
    checks.equal(v1("SELECT count(*) FROM report_items"), ["42"], "items: two old, one a new report")


if __name__ == "__main__":
    main()

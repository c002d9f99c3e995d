"""Who may publish and read: a NATS server that demands TLS and a password
(a CA and certificates made here with openssl), one user a node allowed to
publish only on its own subject, one for the sink. The right credentials
work end to end; a wrong password, a CA that did not sign the server's
certificate, or no TLS at all each end the program at start with one line
and exit code 4, as an unreachable database does, and no line holds a
password; a node whose name is not its user's cannot publish a report.
Then a server in operator mode (JWTs and nkeys made here): node and sink
with NATS credentials files work end to end, a user signed by a key the
server does not trust is refused the same way, and no seed is logged.

  service_stream_tls.py --service-bin DIR
"""

import os
import shutil
import subprocess

import nats_harness as nh
import service_harness as h

STORE_AWAY = 4


def openssl(folder, *args):
    out = subprocess.run(["openssl"] + list(args), cwd=folder, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("openssl %s: %s" % (" ".join(args), out.stderr))


def make_pki(folder):
    """A CA and a server certificate for 127.0.0.1 it signed; another CA
    that signed nothing of this server's."""
    os.makedirs(folder)
    for ca in ("ca", "other-ca"):
        openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=linkprobe test %s" % ca, "-keyout", ca + ".key", "-out", ca + ".pem")
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
            "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName = IP:127.0.0.1, DNS:localhost\n")
    openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
    return {name: os.path.join(folder, name) for name in ("ca.pem", "other-ca.pem", "server.pem", "server.key")}


NODE_PASSWORD = "n0de-s3cret-word"
SINK_PASSWORD = "s1nk-s3cret-word"


def server_settings(pki):
    # The node may publish its own subject only (and take the answers);
    # the sink may use the JetStream API and acknowledge.
    return """
tls { cert_file: "%s", key_file: "%s", timeout: 3 }
authorization {
  users = [
    { user: node-a, password: "%s",
      permissions: { publish: ["qos.reports.node-a"], subscribe: ["_INBOX.>"] } }
    { user: sink, password: "%s",
      permissions: { publish: ["$JS.API.>", "$JS.ACK.>", "_INBOX.>"], subscribe: ["_INBOX.>"] } }
  ]
}
""" % (pki["server.pem"], pki["server.key"], NODE_PASSWORD, SINK_PASSWORD)


def user_file(svc, name, user, password):
    path = svc.write(name, "user = %s\npassword = %s\n" % (user, password))
    os.chmod(path, 0o600)
    return path


def run_once(svc, program, name, text):
    """A program that is to end at start: its exit code and lines."""
    config = svc.write(name + ".ini", text)
    out = subprocess.run([os.path.join(svc.bin, program), "--config", config], capture_output=True,
                         text=True, timeout=60)
    return out.returncode, [line.split(": ", 1)[1] for line in out.stderr.splitlines()]


def main():
    nh.require_nats()
    if not shutil.which("openssl"):
        h.skip("openssl is not installed (scripts/setup installs it)")
    checks = h.Checks()
    svc = h.Service.from_args("stream-tls")
    server = None
    try:
        pki = make_pki(svc.path("pki"))
        server = nh.NatsServer(svc.work, "tls", server_settings(pki))
        server.start()
        if not h.wait_for(server.ready, 20, 0.1):
            raise AssertionError("the TLS server did not start:\n" + server.log())
        url = server.url("tls")
        sink_user = user_file(svc, "sink.user", "sink", SINK_PASSWORD)
        node_user = user_file(svc, "node.user", "node-a", NODE_PASSWORD)
        db = svc.path("sink.db")
        sink_text = ("[stream]\nservers = %s\nca_file = %s\nuser_file = %%s\n[store]\nbackend = sqlite\n"
                     "path = %s\n[metrics]\naddress = 127.0.0.1:0\n" % (url, pki["ca.pem"], db))
        node_text = ("[node]\naddress = 127.0.0.2\nport = 0\nname = %%s\n[store]\nbackend = nats\n"
                     "[stream]\nservers = %s\nca_file = %s\nuser_file = %%s\nack_wait = 1\n"
                     "[limits]\nreport_rate = 0\nreport_total_rate = 0\n" % (url, pki["ca.pem"]))

        sink = svc.start("qos-sink", "sink.ini", sink_text % sink_user)
        sink.find(r"reading the stream")
        sink_port = int(sink.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        node = svc.start("qos-node", "node.ini", node_text % ("node-a", node_user))
        port = int(node.find(r"listening on [0-9.]+:(\d+)").group(1))
        svc.load("--target", "127.0.0.2:%d" % port, "--reports", "500")
        stored = h.wait_for(lambda: h.metrics(sink_port).get("qos_sink_reports_stored_total", 0) >= 500, 30)
        checks.true(stored, "500 reports through TLS with passwords")
        node.stop()
        checks.equal(h.stop_counts(node)["stored"], 500, "the node's stored count")

        # One clear line each, exit 4, no password anywhere.
        wrong = user_file(svc, "wrong.user", "node-a", "not-the-password")
        cases = [
            ("qos-node", "a wrong password", node_text % ("node-a", wrong), "uthorization"),
            ("qos-sink", "a wrong password", sink_text % wrong.replace("wrong", "wrong"), "uthorization"),
            ("qos-node", "another CA", node_text.replace(pki["ca.pem"], pki["other-ca.pem"]) % ("node-a", node_user),
             "unable to get local issuer certificate"),
            ("qos-sink", "no TLS", sink_text.replace(url, server.url("nats")).replace(
                "ca_file = %s\n" % pki["ca.pem"], "") % sink_user, "SSL handshake error"),
        ]
        for n, (program, what, text, reason) in enumerate(cases):
            code, lines = run_once(svc, program, "bad-%d" % n, text)
            checks.equal(code, STORE_AWAY, "%s with %s: exit code" % (program, what))
            checks.true(len(lines) == 1 and lines[0].startswith("error: ") and
                "[stream] servers: cannot connect to the stream's servers (" in lines[0] and reason in lines[0]
                and ".c:" not in lines[0],
                "%s with %s: one line naming it: %r" % (program, what, lines))
            print("%s with %s: %s" % (program, what, lines[0] if lines else "(nothing)"))
            joined = " ".join(lines)
            checks.true(NODE_PASSWORD not in joined and SINK_PASSWORD not in joined and
                        "not-the-password" not in joined, "%s with %s: no password logged" % (program, what))

        # Credentials of node-a under another node's name: the server lets
        # nothing through, the node counts every try and stores nothing.
        spoof = svc.start("qos-node", "spoof.ini", node_text % ("node-b", node_user) + "[metrics]\naddress = 127.0.0.1:0\n")
        port = int(spoof.find(r"listening on [0-9.]+:(\d+)").group(1))
        metrics = int(spoof.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        svc.load("--target", "127.0.0.2:%d" % port, "--reports", "50")
        refused = h.wait_for(lambda: h.metrics(metrics).get(
            'qos_node_stream_publish_failures_total{reason="no_answer"}', 0) > 0, 30)
        checks.true(refused, "the server let no report of node-b through with node-a's credentials")
        checks.equal(h.metrics(metrics).get("qos_node_reports_stored_total"), 0, "node-b stored nothing")
        spoof.stop(timeout=40)
        checks.equal(h.rows(db, "SELECT count(*) FROM reports WHERE node = 'node-b'"), [(0,)],
                     "no row of node-b in the sink's database")
        logs = server.log() + "".join(p.text() for p in svc.programs)
        checks.true(NODE_PASSWORD not in logs and SINK_PASSWORD not in logs, "no password in any log")
        server.stop()
        credentials_files(svc, pki, checks)
    finally:
        if server:
            server.stop()
        svc.close(checks)
    checks.finish()


def credentials_files(svc, pki, checks):
    try:
        import nats_keys
    except ImportError:
        print("the credentials-file cases skipped: python3-cryptography is not installed")
        return
    operator = nats_keys.Operator(svc.path("operator"))
    server = nh.NatsServer(svc.work, "operator", "tls { cert_file: \"%s\", key_file: \"%s\" }\n"
                           % (pki["server.pem"], pki["server.key"]) + operator.server_settings())
    server.start()
    try:
        if not h.wait_for(server.ready, 20, 0.1):
            raise AssertionError("the operator-mode server did not start:\n" + server.log())
        sink_creds, sink_seed = operator.user("sink", ["$JS.API.>", "$JS.ACK.>", "_INBOX.>"], ["_INBOX.>"])
        node_creds, node_seed = operator.user("node-c", ["qos.reports.node-c"], ["_INBOX.>"])
        stranger, stranger_seed = operator.user("stranger", [">"], [">"], signer=nats_keys.Key("account"))
        db = svc.path("creds.db")
        link = "servers = %s\nca_file = %s\ncredentials_file = %%s\n" % (server.url("tls"), pki["ca.pem"])
        sink = svc.start("qos-sink", "creds-sink.ini", "[stream]\n" + link % sink_creds +
                         "[store]\nbackend = sqlite\npath = %s\n[metrics]\naddress = 127.0.0.1:0\n" % db)
        sink.find(r"reading the stream")
        port = int(sink.find(r"metrics on http://127\.0\.0\.1:(\d+)/").group(1))
        node = svc.start("qos-node", "creds-node.ini",
                         "[node]\naddress = 127.0.0.3\nport = 0\nname = node-c\n[store]\nbackend = nats\n"
                         "[stream]\n" + link % node_creds + "[limits]\nreport_rate = 0\nreport_total_rate = 0\n")
        node_port = int(node.find(r"listening on [0-9.]+:(\d+)").group(1))
        svc.load("--target", "127.0.0.3:%d" % node_port, "--reports", "300")
        stored = h.wait_for(lambda: h.metrics(port).get("qos_sink_reports_stored_total", 0) >= 300, 30)
        checks.true(stored, "300 reports through credentials files")
        node.stop()
        code, lines = run_once(svc, "qos-sink", "creds-stranger",
                               "[stream]\n" + link % stranger + "[store]\nbackend = sqlite\npath = %s\n" % db)
        checks.equal(code, STORE_AWAY, "a user the server does not trust: exit code")
        checks.true(len(lines) == 1 and lines[0].startswith("error: ")
                    and "[stream] servers: cannot connect to the stream's servers" in lines[0]
                    and "uthorization" in lines[0], "a user the server does not trust: its line: %r" % lines)
        logs = " ".join(lines) + "".join(p.text() for p in svc.programs)
        for seed in (sink_seed, node_seed, stranger_seed):
            checks.true(seed not in logs, "no seed logged")
    finally:
        server.stop()


if __name__ == "__main__":
    main()

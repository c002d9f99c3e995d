"""The PostgreSQL password as the unit hands it over, against a server that
requires scram-sha-256 (the README's pg_hba.conf line): the node finds the
password where deploy/qos-node.service puts it (LoadCredential=pgpass in the
credentials folder, PGPASSFILE naming it), connects and stores; with a wrong
password, or none, it exits 4 with one line saying why, and no password is
ever in its log.

  service_credentials.py --service-bin DIR --deploy DIR
"""

import argparse
import json
import os
import re
import subprocess

import service_harness as h

STORE_AWAY = 4
RIGHT, WRONG = "right-word-7Q", "wrong-word-3Z"
# The README's line for the node's role (the superuser keeps trust over the
# server's own socket, for the test's setup).
HBA = ("local all postgres trust\n"
       "host qos qos_node 127.0.0.1/32 scram-sha-256\n")


def unit_credential(deploy):
    """(credential name, its source file, PGPASSFILE's value) of the unit."""
    with open(os.path.join(deploy, "qos-node.service")) as f:
        text = f.read()
    load = re.search(r"^LoadCredential=([\w.-]+):(\S+)$", text, re.M)
    env = re.search(r"^Environment=PGPASSFILE=(\S+)$", text, re.M)
    if not load or not env:
        raise AssertionError("deploy/qos-node.service loads no credential for PGPASSFILE")
    return load.group(1), load.group(2), env.group(1)


def run_node(svc, name, conninfo, credentials, pgpassfile, env_extra=None):
    """qos-node started as the unit starts it: the credentials folder in
    CREDENTIALS_DIRECTORY and PGPASSFILE with %d expanded to it."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
    if credentials:
        env["CREDENTIALS_DIRECTORY"] = credentials
        env["PGPASSFILE"] = pgpassfile.replace("%d", credentials)
    env.update(env_extra or {})
    text = ("[node]\naddress = 127.0.0.2\nport = 0\nname = %s\n[store]\nbackend = postgresql\n"
            "conninfo = %s\n" % (name, conninfo))
    config = svc.write(name + ".ini", text)
    return h.Program(svc.work, name, [os.path.join(svc.bin, "qos-node"), "--config", config], env=env)


def credentials_folder(svc, name, credential, line):
    folder = svc.path(name)
    os.makedirs(folder)
    path = os.path.join(folder, credential)
    with open(path, "w") as f:
        f.write("# written as /etc/linkprobe/qos-node.pgpass is\n" + line + "\n")
    os.chmod(path, 0o400)
    return folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service-bin", required=True)
    parser.add_argument("--deploy", required=True)
    args = parser.parse_args()
    checks = h.Checks()
    credential, source, pgpassfile = unit_credential(args.deploy)
    checks.equal(source, "/etc/linkprobe/qos-node.pgpass", "the unit's password file")
    svc = h.Service(args.service_bin, "credentials")
    pg = None
    try:
        pg = h.Postgres(svc.work, hba=HBA)
        pg.query("CREATE ROLE qos_node LOGIN PASSWORD '%s'" % RIGHT, host=pg.folder)
        pg.query("CREATE DATABASE qos OWNER qos_node", host=pg.folder)
        conninfo = "host=127.0.0.1 port=%d dbname=qos user=qos_node connect_timeout=5" % pg.port
        entry = "127.0.0.1:%d:qos:qos_node:%s"

        good = credentials_folder(svc, "good", credential, entry % (pg.port, RIGHT))
        node = run_node(svc, "node-good", conninfo, good, pgpassfile)
        port = int(node.find(r"listening on 127\.0\.0\.2:(\d+)").group(1))
        load = json.loads(svc.load("--target", "127.0.0.2:%d" % port, "--reports", "20",
                                   "--wait", "0.2").stdout)
        checks.equal(node.stop(), 0, "the node with the right password: exit code")
        stored = h.stop_counts(node)["stored"]
        checks.equal(stored, load["reports_sent"], "reports stored through the password the unit hands over")
        logs = node.text()

        for name, folder in (("node-wrong", credentials_folder(svc, "wrong", credential,
                                                                entry % (pg.port, WRONG))),
                             ("node-none", None)):
            node = run_node(svc, name, conninfo, folder, pgpassfile)
            code = node.process.wait(60)
            node.stop()
            lines = [re.sub(r"^\S+ qos-node: ", "", line) for line in node.text().splitlines()]
            logs += node.text()
            checks.equal(code, STORE_AWAY, "%s: exit code" % name)
            checks.true(len(lines) == 1 and re.match(
                r"error: \S+:\d+: \[store\] conninfo: cannot connect to the PostgreSQL database: ", lines[0]),
                "%s: one line: %r" % (name, lines))
            why = "password authentication failed for user \"qos_node\"" if folder else "no password supplied"
            checks.true(lines and why in lines[0], "%s says %r: %r" % (name, why, lines))
        checks.true(RIGHT not in logs and WRONG not in logs, "no password in any log")
    finally:
        if pg:
            pg.stop()
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

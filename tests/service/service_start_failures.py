"""What the programs do when they cannot start: a bad settings file, a port
taken, a store that cannot be opened (a folder that is not there or not the
node's, a database that cannot be reached), a full disk for SQLite. Each
gives one clear line naming what is wrong, its own exit code, and leaves
nothing half-written; --check-config says whether a file is good, and
refuses with the start's line what the start would refuse.

  service_start_failures.py --service-bin DIR
"""

import os
import pwd
import re
import socket
import subprocess

import service_harness as h

BAD_SETTINGS, STORE_AWAY, FAILED = 3, 4, 1


def run(svc, program, text, name, *extra, user=None):
    """The program run on a settings file (as `user` when given, a pwd
    entry); its exit code, its lines and the file's path."""
    config = svc.write(name, text)
    prefix = []
    if user:
        prefix = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--"]
    out = subprocess.run(prefix + [os.path.join(svc.bin, program), "--config", config] + list(extra),
                         capture_output=True, text=True, timeout=60)
    # Each line after the time stamp and the program's name: its level and text.
    lines = [re.sub(r"^\S+ %s: " % program, "", line) for line in out.stderr.splitlines()]
    return out.returncode, lines, config


def main():
    checks = h.Checks()
    svc = h.Service.from_args("start")
    try:
        db = svc.path("never.db")
        store = "[store]\nbackend = sqlite\npath = %s\n" % db
        cases = [
            ("qos-node", "[node]\naddress = 127.0.0.2\nport = 0\nworkers = 0\n" + store,
             ":4: [node] workers: \"0\" is not a number from 1 to 256"),
            ("qos-node", "[node]\naddress = 127.0.0.2\nport = 0\n" + store + "[limits]\nreply_rate = fast\n",
             ":8: [limits] reply_rate: \"fast\" is not a number from 0 to 100000000"),
            ("qos-node", "[node]\naddress = 127.0.0.2\nport = 0\n" + store + "[stroe]\nbatch = 5\n",
             ":8: [stroe] batch: not a setting of this program"),
            ("qos-server", "[server]\naddress = 127.0.0.1\nport = 0\n[nodes]\nnode = 127.0.0.2\n",
             ":5: [nodes] node: \"127.0.0.2\" is not ADDRESS:PORT (a dotted IPv4 address and a port)"),
        ]
        for n, (program, text, problem) in enumerate(cases):
            for check_only in ([], ["--check-config"]):
                code, lines, config = run(svc, program, text, "bad-%d.ini" % n, *check_only)
                checks.equal(code, BAD_SETTINGS, "%s case %d %s: exit code" % (program, n, check_only))
                checks.equal(lines, ["error: " + config + problem], "%s case %d: its one line" % (program, n))
        checks.true(not os.path.exists(db), "a bad settings file made no database")

        # Every fault of a file, each on its line, then their count.
        text = "[node]\naddress = 127.0.0.2\nport = 0\nworkers = 0\n" + store + "[limits]\nreply_rate = fast\n"
        for check_only in ([], ["--check-config"]):
            code, lines, config = run(svc, "qos-node", text, "faults.ini", *check_only)
            checks.equal((code, lines), (BAD_SETTINGS, [
                "error: " + config + ":4: [node] workers: \"0\" is not a number from 1 to 256",
                "error: " + config + ":9: [limits] reply_rate: \"fast\" is not a number from 0 to 100000000",
                "error: " + config + ": 2 faults"]), "every fault of a file %s" % check_only)

        good = "[node]\naddress = 127.0.0.2\nport = 0\n" + store
        code, lines, config = run(svc, "qos-node", good, "good.ini", "--check-config")
        checks.equal((code, lines), (0, ["info: " + config + ": the settings are good"]), "--check-config of a good file")
        checks.true(not os.path.exists(db), "--check-config made no database")
        missing = svc.path("missing.ini")
        out = subprocess.run([os.path.join(svc.bin, "qos-server"), "--config", missing],
                             capture_output=True, text=True, timeout=60)
        checks.equal(out.returncode, BAD_SETTINGS, "a missing settings file: exit code")
        checks.true(missing + ": cannot read the settings file: No such file or directory" in out.stderr,
                    "a missing settings file is named: " + out.stderr)

        # A port another socket holds.
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("127.0.0.2", 0))
        taken = holder.getsockname()[1]
        code, lines, _ = run(svc, "qos-node", good.replace("port = 0", "port = %d" % taken), "taken.ini")
        holder.close()
        checks.equal(code, FAILED, "a taken port: exit code")
        checks.equal(lines, ["error: cannot bind 127.0.0.2:%d: Address already in use" % taken], "a taken port: its line")

        # A PostgreSQL server that is not there: nothing listens on the port.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        for check_only in ([], ["--check-config"]):
            code, lines, config = run(svc, "qos-node",
                                      "[node]\naddress = 127.0.0.2\nport = 0\n[store]\nbackend = postgresql\n"
                                      "conninfo = host=127.0.0.1 port=%d user=qos password=secret-word "
                                      "connect_timeout=2\n" % port, "pg.ini", *check_only)
            checks.equal(code, STORE_AWAY, "an unreachable database %s: exit code" % check_only)
            checks.true(len(lines) == 1 and lines[0].startswith(
                "error: " + config + ":6: [store] conninfo: cannot connect to the PostgreSQL database: "),
                "an unreachable database %s: its line: %r" % (check_only, lines))
            checks.true("secret-word" not in " ".join(lines), "the password is never logged")

        store_places(svc, checks)

        # qos-load never sends to the machine's own network.
        out = svc.load("--target", "10.20.30.40:7000", "--queries", "1")
        checks.equal(out.returncode, 2, "qos-load to an address off loopback: exit code")
        checks.equal(out.stderr.strip(), "qos-load: sends on loopback (127.0.0.0/8) only, or inside a named "
                     "network namespace: 127.0.0.1 to 10.20.30.40 is neither", "qos-load's refusal")

        stream_cases(svc, checks)
        command_lines(svc, checks)
        full_disk(svc, checks)
    finally:
        svc.close(checks)
    checks.finish()


def store_places(svc, checks):
    """A file store whose place the node cannot use: --check-config refuses
    it with the same line as the start (file, line, key and why), and
    neither makes anything; a usable place passes the check untouched."""
    absent = svc.path("absent")
    a_file = svc.write("a-file", "")
    a_folder = svc.path("a-folder")
    os.makedirs(a_folder)
    roots = svc.path("roots")
    os.makedirs(roots)
    os.chmod(roots, 0o755)
    nobody = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    not_nodes = (": it belongs to root and the node runs as nobody (give it to the node's user, or "
                 "let the unit's StateDirectory= make it)")
    cases = [
        ("sqlite", absent + "/reports.db", None,
         "cannot open the database %s/reports.db: the folder %s does not exist" % (absent, absent)),
        ("sqlite", a_file + "/reports.db", None,
         "cannot open the database %s/reports.db: %s is not a folder" % (a_file, a_file)),
        ("sqlite", a_folder, None, "cannot open the database %s: %s is a folder, not a file" % (a_folder, a_folder)),
        ("sqlite", roots + "/reports.db", nobody,
         "cannot open the database %s/reports.db: cannot write in the folder %s" % (roots, roots) + not_nodes),
        ("jsonl", absent + "/reports.jsonl", None,
         "cannot open %s/reports.jsonl for appending: the folder %s does not exist" % (absent, absent)),
        ("jsonl", roots + "/reports.jsonl", nobody,
         "cannot open %s/reports.jsonl for appending: cannot write in the folder %s" % (roots, roots) + not_nodes),
    ]
    for n, (backend, path, user, problem) in enumerate(cases):
        if user is None and "nobody" in problem:
            continue
        text = "[node]\naddress = 127.0.0.2\nport = 0\n[store]\nbackend = %s\npath = %s\n" % (backend, path)
        for check_only in ([], ["--check-config"]):
            code, lines, config = run(svc, "qos-node", text, "place-%d.ini" % n, *check_only, user=user)
            what = "%s at %s %s" % (backend, path, check_only)
            checks.equal(code, STORE_AWAY, what + ": exit code")
            checks.equal(lines, ["error: " + config + ":6: [store] path: " + problem], what + ": its one line")
    if nobody is None:
        print("the cases of a folder that is not the node's skipped: they need root to run the node as nobody")
    checks.equal(sorted(os.listdir(roots)), [], "nothing made in a folder that is not the node's")
    checks.true(not os.path.exists(absent), "a missing folder is not made")

    # Usable places pass and stay as they were: no database, no file.
    for backend, name in (("sqlite", "fresh.db"), ("jsonl", "fresh.jsonl")):
        text = "[node]\naddress = 127.0.0.2\nport = 0\n[store]\nbackend = %s\npath = %s\n" % (
            backend, os.path.join(a_folder, name))
        code, lines, config = run(svc, "qos-node", text, "fresh-%s.ini" % backend, "--check-config")
        checks.equal((code, lines), (0, ["info: " + config + ": the settings are good"]), backend + ": a usable place")
    checks.equal(os.listdir(a_folder), [], "--check-config of usable places made nothing")


def closed_port():
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    return port


def stream_cases(svc, checks):
    """The fleet path's programs at start: a bad sink settings file, no
    stream server to reach (node and sink), no database for the sink."""
    if not os.path.exists(os.path.join(svc.bin, "qos-sink")):
        print("qos-sink cases skipped: it is not built")
        return
    nats = "nats://127.0.0.1:%d" % closed_port()
    store = "[store]\nbackend = sqlite\npath = %s\n" % svc.path("sink.db")
    bad = [
        ("[sink]\nfetch = 0\n[stream]\nservers = %s\n" % nats + store,
         ":2: [sink] fetch: \"0\" is not a number from 1 to 10000"),
        ("[stream]\nservers = %s\nretention = forever\n" % nats + store,
         ":3: [stream] retention: \"forever\" is not interest, limits or workqueue"),
        ("[stream]\nservers = %s\nname = qos.reports\n" % nats + store,
         ":3: [stream] name: a stream's name is 1 to 64 characters without blanks, '.', '*', '>', '/', '\\'"),
        ("[stream]\nservers = %s\n[store]\nbackend = nats\n" % nats,
         ":4: [store] backend: \"nats\" is not sqlite, postgresql or jsonl"),
    ]
    for n, (text, problem) in enumerate(bad):
        for check_only in ([], ["--check-config"]):
            code, lines, config = run(svc, "qos-sink", text, "sink-bad-%d.ini" % n, *check_only)
            checks.equal((code, lines), (BAD_SETTINGS, ["error: " + config + problem]),
                         "qos-sink case %d %s" % (n, check_only))
    code, lines, config = run(svc, "qos-sink", "[stream]\nservers = %s\n" % nats + store, "sink-good.ini",
                              "--check-config")
    checks.equal((code, lines), (0, ["info: " + config + ": the settings are good"]),
                 "qos-sink --check-config of a good file")
    # --check-config does not connect, but tries the files the connection reads.
    missing = svc.path("no-ca.pem")
    for program, text, line in (
            ("qos-sink", "[stream]\nservers = %s\nca_file = %s\n" % (nats, missing) + store, 3),
            ("qos-node", "[node]\naddress = 127.0.0.2\nport = 0\n[store]\nbackend = nats\n[stream]\n"
             "servers = %s\nca_file = %s\n" % (nats, missing), 8)):
        code, lines, config = run(svc, program, text, program + "-no-ca.ini", "--check-config")
        checks.equal((code, lines), (STORE_AWAY, ["error: %s:%d: [stream] ca_file: cannot read %s: No such file or "
                                                  "directory" % (config, line, missing)]),
                     "%s --check-config of a missing CA file" % program)
    unreachable = "[stream] servers: cannot connect to the stream's servers (%s): " % nats
    for program, text in (
            ("qos-sink", "[stream]\nservers = %s\n" % nats + store),
            ("qos-node", "[node]\naddress = 127.0.0.2\nport = 0\n[store]\nbackend = nats\n[stream]\nservers = %s\n"
             % nats)):
        code, lines, config = run(svc, program, text, program + "-nats.ini")
        checks.equal(code, STORE_AWAY, "%s with no stream server: exit code" % program)
        line = ":7: " if program == "qos-node" else ":2: "
        checks.true(len(lines) == 1 and lines[0].startswith("error: " + config + line + unreachable),
                    "%s with no stream server: its line: %r" % (program, lines))
    code, lines, config = run(svc, "qos-sink", "[stream]\nservers = %s\n[store]\nbackend = postgresql\nconninfo = "
                         "host=127.0.0.1 port=%d user=qos connect_timeout=2\n" % (nats, closed_port()), "sink-pg.ini")
    checks.equal(code, STORE_AWAY, "qos-sink with no database: exit code")
    checks.true(len(lines) == 1 and lines[0].startswith(
        "error: " + config + ":5: [store] conninfo: cannot connect to the PostgreSQL database: "),
                "qos-sink with no database: its line: %r" % lines)


def command_lines(svc, checks):
    """--help and --version on standard output with exit 0; a bad option is
    one line and a hint on standard error with exit 2."""
    for program in ("qos-node", "qos-server", "qos-sink"):
        path = os.path.join(svc.bin, program)
        if not os.path.exists(path):
            continue
        out = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=30)
        checks.true(out.returncode == 0 and out.stdout.startswith("usage: " + program) and out.stderr == "",
                    "%s --help: %r" % (program, out))
        out = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=30)
        checks.true(out.returncode == 0 and out.stdout.startswith(program + " ") and out.stderr == "",
                    "%s --version: %r" % (program, out))
        out = subprocess.run([path, "--frobnicate"], capture_output=True, text=True, timeout=30)
        checks.true(out.returncode == 2 and "--frobnicate" in out.stderr and out.stdout == "",
                    "%s with a bad option: %r" % (program, out))


def full_disk(svc, checks):
    """SQLite on a small tmpfs that is full: the node does not start, says
    why, and leaves no schema behind."""
    mount = svc.path("small")
    os.makedirs(mount)
    out = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount],
                         capture_output=True, text=True)
    if out.returncode != 0:
        print("full-disk case skipped: cannot mount a small tmpfs here: " + out.stderr.strip())
        return
    try:
        fd = os.open(os.path.join(mount, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\0" * 512) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        db = os.path.join(mount, "reports.db")
        code, lines, config = run(svc, "qos-node", "[node]\naddress = 127.0.0.2\nport = 0\n[store]\n"
                                  "backend = sqlite\npath = %s\n" % db, "full.ini")
        checks.equal(code, STORE_AWAY, "a full disk at start: exit code")
        checks.true(len(lines) == 1 and lines[0].startswith("error: " + config + ":6: [store] path: " + db + ": ")
                    and "full" in lines[0], "a full disk: its line: %r" % lines)
        if os.path.exists(db) and os.path.getsize(db) > 0:
            tables = h.rows(db, "SELECT name FROM sqlite_master")
            checks.equal(tables, [], "a full disk left no part of the schema")
    finally:
        subprocess.run(["umount", mount])


if __name__ == "__main__":
    main()

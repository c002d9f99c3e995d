"""The levels of the programs' log lines (error, warning, info), and the
"<N>" priority journald reads at the start of each line when standard error
is the journal's stream: systemd names that stream in JOURNAL_STREAM by its
device and inode, so the test names the programs' log file the same way. A
JOURNAL_STREAM naming another file leaves the lines without the prefix.

  service_journal.py --service-bin DIR
"""

import os
import re
import signal
import subprocess

import service_harness as h

PRIORITY = {"error": 3, "warning": 4, "info": 6}
LINE = re.compile(r"^(?:<(\d)>)?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (qos-node|qos-server): "
                  r"(error|warning|info): (.*)$")


def stream_of(path):
    """JOURNAL_STREAM's value for a stream that is the file at path."""
    status = os.stat(path)
    return "%d:%d" % (status.st_dev, status.st_ino)


def start(svc, program, name, text, journal_stream):
    """program with its standard error in NAME.log and JOURNAL_STREAM set;
    None for journal_stream names that log file itself."""
    config = svc.write(name + ".ini", text)
    log = svc.path(name + ".log")
    open(log, "wb").close()  # the Program opens it again: the same inode
    env = dict(os.environ, JOURNAL_STREAM=journal_stream or stream_of(log))
    p = h.Program(svc.work, name, [os.path.join(svc.bin, program), "--config", config], env=env)
    svc.programs.append(p)
    p.config = config
    return p


def levels(checks, p, journal):
    """[(level, text)] of a program's log, each line checked: the prefix
    there and matching the level when journal, absent otherwise."""
    found = []
    for line in p.text().splitlines():
        match = LINE.match(line)
        if not match:
            checks.true(False, "%s: a line without its time, name and level: %r" % (p.name, line))
            continue
        prefix, _, level, text = match.groups()
        if journal:
            checks.equal(prefix, str(PRIORITY[level]), "%s: the priority of %r" % (p.name, line))
        else:
            checks.equal(prefix, None, "%s: no priority outside the journal: %r" % (p.name, line))
        found.append((level, text))
    return found


def level_of(found, pattern):
    """The levels of the lines whose text matches pattern."""
    return [level for level, text in found if re.search(pattern, text)]


def main():
    checks = h.Checks()
    svc = h.Service.from_args("journal")
    try:
        other = svc.write("elsewhere", "")
        for journal in (True, False):
            tag = "j" if journal else "f"
            node_text = ("[node]\naddress = 127.0.0.2\nport = 0\nname = n\n[store]\nbackend = sqlite\n"
                         "path = %s\n" % svc.path(tag + ".db"))
            node = start(svc, "qos-node", "node-" + tag, node_text, None if journal else stream_of(other))
            node.port = int(node.find(r"listening on [0-9.]+:(\d+)").group(1))
            server = start(svc, "qos-server", "server-" + tag,
                           "[server]\naddress = 127.0.0.1\nport = 0\ninterval = 0.2\n[nodes]\n"
                           "node = 127.0.0.2:%d\n" % node.port, None if journal else stream_of(other))
            server.find(r"node 127\.0\.0\.2:\d+ answers, listed")
            # A reload that changes the port (it waits for a restart), then
            # one that cannot be read; the node then stops and falls silent.
            svc.write(os.path.basename(node.config), node_text.replace("port = 0", "port = 1"))
            node.process.send_signal(signal.SIGHUP)
            node.find(r"taken at the next start")
            svc.write(os.path.basename(node.config), node_text + "[nonsense]\nx = 1\n")
            node.process.send_signal(signal.SIGHUP)
            node.find(r"settings not read again")
            checks.equal(node.stop(), 0, "the node's exit code")
            server.find(r"no longer listed")
            checks.equal(server.stop(), 0, "the server's exit code")

            found = levels(checks, node, journal)
            for pattern, want in ((r"^listening on ", "info"),
                                  (r"^changed in the file, taken at the next start: ", "warning"),
                                  (r"^settings not read again, the running ones stay: ", "error"),
                                  (r"^stopped: ", "info")):
                checks.equal(level_of(found, pattern), [want], "node (%s): the level of /%s/" % (tag, pattern))
            found = levels(checks, server, journal)
            for pattern, want in ((r"^listening on ", "info"), (r" answers, listed$", "info"),
                                  (r" no longer listed$", "warning"), (r"^stopped$", "info")):
                checks.equal(level_of(found, pattern), [want], "server (%s): the level of /%s/" % (tag, pattern))

        # A settings file that cannot be used: its one line is an error.
        bad = svc.write("bad.ini", "[server]\naddress = ::1\n")
        log = svc.path("bad.log")
        with open(log, "wb") as f:
            env = dict(os.environ, JOURNAL_STREAM=stream_of(log))
            code = subprocess.run([os.path.join(svc.bin, "qos-server"), "--config", bad], stderr=f,
                                  env=env, timeout=60).returncode
        checks.equal(code, 3, "a bad settings file: exit code")
        with open(log) as f:
            lines = f.read().splitlines()
        checks.true(len(lines) == 1 and lines[0].startswith("<3>") and
                    lines[0].endswith(" qos-server: error: %s:2: [server] address: \"::1\" is not a dotted "
                                      "IPv4 address; IPv6 is not supported, the service speaks IPv4 only" % bad),
                    "a bad settings file's one line: %r" % lines)
    finally:
        svc.close(checks)
    checks.finish()


if __name__ == "__main__":
    main()

"""Running the QoS service's programs from a test: settings files written
into a folder of the test's own, programs started with their standard error
in a log file, the ports they bound read back from their log lines, and
everything stopped at the end. Loopback only; every port is ephemeral or
bound by the test first."""

import argparse
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def free_port(address):
    """A UDP port free on address now (for a program that must come back on
    the same port)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def free_tcp_port(address="127.0.0.1"):
    """A TCP port free on address now (for a server the test starts)."""
    s = socket.socket()
    s.bind((address, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(predicate, timeout, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Program:
    def __init__(self, work, name, argv, env=None):
        self.name = name
        self.log_path = os.path.join(work, name + ".log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=self.log, env=env)

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def find(self, pattern, timeout=10):
        """The first match of pattern in the log, waiting for it."""
        def look():
            return re.search(pattern, self.text())
        match = wait_for(look, timeout)
        if not match:
            raise AssertionError("%s never logged /%s/; its log:\n%s" % (self.name, pattern, self.text()))
        return match

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        return self.process.returncode


class Service:
    """The programs of one test, in a folder of its own."""

    @staticmethod
    def from_args(name):
        """The Service of a test whose one argument is --service-bin."""
        parser = argparse.ArgumentParser()
        parser.add_argument("--service-bin", required=True)
        return Service(parser.parse_args().service_bin, name)

    def __init__(self, bin_dir, name):
        self.bin = bin_dir
        for program in ("qos-node", "qos-server", "qos-load"):
            if not os.path.exists(os.path.join(bin_dir, program)):
                skip("%s is not built in %s" % (program, bin_dir))
        self.work = tempfile.mkdtemp(prefix="lp-service-%s-" % name)
        os.chmod(self.work, 0o755)
        self.programs = []

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def start(self, program, config_name, config_text):
        config = self.write(config_name, config_text)
        p = Program(self.work, config_name.rsplit(".", 1)[0], [os.path.join(self.bin, program), "--config", config])
        self.programs.append(p)
        return p

    def node(self, name, address, port=0, store=None, reply="score = 70\n", limits="", extra=""):
        store = store or "backend = sqlite\npath = %s\n" % self.path(name + ".db")
        text = ("[node]\naddress = %s\nport = %d\nname = %s\n[reply]\n%s[store]\n%s"
                % (address, port, name, reply, store))
        if limits:
            text += "[limits]\n" + limits
        text += extra
        p = self.start("qos-node", name + ".ini", text)
        match = p.find(r"listening on [0-9.]+:(\d+)")
        p.port = int(match.group(1))
        return p

    def server(self, nodes, interval=5, limits="", extra="", name="server"):
        text = "[server]\naddress = 127.0.0.1\nport = 0\ninterval = %g\n[nodes]\n" % interval
        text += "".join("node = %s:%d\n" % n for n in nodes)
        if limits:
            text += "[limits]\n" + limits
        text += extra
        p = self.start("qos-server", name + ".ini", text)
        p.port = int(p.find(r"listening on 127\.0\.0\.1:(\d+)").group(1))
        return p

    def load(self, *args, timeout=120):
        out = subprocess.run([os.path.join(self.bin, "qos-load")] + list(args), capture_output=True,
                             text=True, timeout=timeout)
        return out

    def discover(self, server_port, wait=1):
        import json
        out = self.load("--target", "127.0.0.1:%d" % server_port, "--discover", "--wait", str(wait))
        if out.returncode != 0:
            return None
        return json.loads(out.stdout)

    def close(self, checks=None):
        """Stops every program; the folder stays (and is named) when a check
        failed or LINKPROBE_KEEP_SERVICE_LOGS is set."""
        keep = bool(checks and checks.failures) or bool(os.environ.get("LINKPROBE_KEEP_SERVICE_LOGS"))
        for p in self.programs:
            p.stop(signal.SIGKILL if p.process.poll() is None and keep else signal.SIGTERM)
        if keep:
            print("logs kept in " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def rows(db_path, sql, args=()):
    con = sqlite3.connect(db_path)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


class Checks:
    """Collects failures so one run reports all of them; exits 1 if any."""

    def __init__(self):
        self.failures = []

    def equal(self, got, want, what):
        if got != want:
            self.failures.append("%s: got %r, want %r" % (what, got, want))

    def true(self, value, what):
        if not value:
            self.failures.append(what)

    def numbers(self, got, last, what):
        """got holds each of 1 to last once: says what is missing and what
        is there twice, briefly, when not."""
        seen = set()
        twice = sorted({n for n in got if n in seen or seen.add(n)})
        missing = [n for n in range(1, last + 1) if n not in seen]
        extra = sorted(n for n in seen if n < 1 or n > last)
        if missing or twice or extra:
            def brief(values):
                return "%d %s" % (len(values), values[:10]) if values else "none"
            self.failures.append("%s: of 1 to %d, missing %s, twice %s, beyond %s"
                                 % (what, last, brief(missing), brief(twice), brief(extra)))

    def finish(self):
        for failure in self.failures:
            print("FAILED: " + failure)
        if self.failures:
            sys.exit(1)
        print("passed")


def metrics(port):
    """The samples of a /metrics page, {"name{labels}": value}."""
    import urllib.request
    text = urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5).read().decode()
    samples = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            key, _, value = line.rpartition(" ")
            samples[key] = float(value)
    return samples


def metrics_when(port, holds, timeout=10):
    """The samples of a /metrics page once holds(samples) is true, waiting
    for it; the last read when it never is."""
    last = {}

    def look():
        last.clear()
        last.update(metrics(port))
        return holds(last)

    wait_for(look, timeout)
    return last


def stop_counts(node):
    """The counts of a node's last log line: "stored", and dropped by reason
    as the metric labels them ("queue_full", "source_limit", ...)."""
    match = node.find(r"stopped: (\d+) report\(s\) stored, (\d+ dropped \([a-z ]+\)(, \d+ \([a-z ]+\))*)")
    counts = {"stored": int(match.group(1))}
    for count, reason in re.findall(r"(\d+) (?:dropped )?\(([a-z ]+)\)", match.group(2)):
        counts[reason.replace(" ", "_")] = int(count)
    return counts


class Postgres:
    """A PostgreSQL server of the test's own: initdb in a temporary folder, a
    private port on 127.0.0.1, run as an unprivileged user (it refuses root)."""

    def __init__(self, work, fsync=False, hba=None, cores=None):
        import glob
        # The tests need no durability; a benchmark asks for it, and may pin
        # the server to cores of its own.
        self.fsync = fsync
        self.cores = cores
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not found:
            skip("PostgreSQL's server programs are not installed (scripts/setup installs them)")
        self.bin = os.path.dirname(found[-1])
        self.folder = os.path.join(work, "pg")
        os.makedirs(self.folder)
        self.data = os.path.join(self.folder, "data")
        self.prefix = []
        if os.geteuid() == 0:
            import pwd
            user = pwd.getpwnam("nobody")
            os.chown(self.folder, user.pw_uid, user.pw_gid)
            self.prefix = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                           "--clear-groups", "--"]
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        out = self.run("initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                       "--no-sync", "--no-instructions")
        if out.returncode != 0:
            skip("initdb failed here: " + out.stderr.strip()[-300:])
        if hba is not None:
            # Who may connect how, in place of initdb's trust for everyone.
            with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
                f.write(hba)
        self.start()

    def run(self, program, *args):
        pin = ["taskset", "-c", self.cores] if self.cores else []
        return subprocess.run(pin + self.prefix + [os.path.join(self.bin, program)] + list(args),
                              capture_output=True, text=True, cwd=self.folder, timeout=60)

    def start(self):
        out = self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "log"), "-w",
                       "-o", "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=%s"
                       % (self.port, self.folder, "on" if self.fsync else "off"),
                       "start")
        if out.returncode != 0:
            raise AssertionError("PostgreSQL did not start: " + out.stdout + out.stderr)

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def conninfo(self):
        return "host=127.0.0.1 port=%d user=postgres dbname=postgres connect_timeout=2" % self.port

    def query(self, sql, host="127.0.0.1"):
        """As the superuser, over TCP, or over the server's socket in its
        folder with host=self.folder."""
        out = subprocess.run([os.path.join(self.bin, "psql"), "-X", "-A", "-t", "-h", host,
                              "-p", str(self.port), "-U", "postgres", "-d", "postgres", "-c", sql],
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError("psql failed: " + out.stderr)
        return [line.split("|") for line in out.stdout.splitlines() if line]

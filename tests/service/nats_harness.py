"""NATS servers of a test's own: nats-server processes with JetStream in
folders of the test, on loopback ports the test picks, one server or a
cluster; each killed (SIGKILL) or stopped and started again on the same
ports. Plus a small client of the NATS protocol (publish, request, the
JetStream API's JSON) for what the tests ask the servers, and the
monitoring port's /jsz for who leads a stream.

Ports come from below the system's ephemeral range (which the kernel hands
out to outgoing connections), each checked free by binding it, so a port a
server held is not taken by someone else's connection while that server
is down; a start that still finds a port taken picks others."""

import json
import os
import random
import signal
import socket
import ssl
import subprocess
import time
import urllib.request

import service_harness as h


def ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_tcp_ports(count, taken=()):
    """count TCP ports on 127.0.0.1 that bind now, below the ephemeral range."""
    low, high = 10000, ephemeral_low() - 1
    ports = []
    while len(ports) < count:
        port = random.randint(low, high)
        if port in ports or port in taken:
            continue
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        finally:
            s.close()
        ports.append(port)
    return ports


class NatsServer:
    """One nats-server with JetStream, its config written by the test."""

    def __init__(self, work, name, extra="", cluster=None, domain=None):
        self.work = work
        self.name = name
        self.domain = domain  # its JetStream domain (a region's), or None
        self.folder = os.path.join(work, name)
        os.makedirs(self.folder, exist_ok=True)
        self.extra = extra
        self.cluster = cluster  # (cluster name, own cluster port, [peer cluster ports]) or None
        self.port, self.monitor = free_tcp_ports(2)
        self.process = None
        self.log_path = os.path.join(self.folder, "server.log")

    def url(self, scheme="nats"):
        return "%s://127.0.0.1:%d" % (scheme, self.port)

    def config(self):
        domain = "domain: %s, " % self.domain if self.domain else ""
        text = ("server_name: %s\nlisten: 127.0.0.1:%d\nhttp: 127.0.0.1:%d\n"
                "jetstream { %sstore_dir: \"%s\", max_memory_store: 64MB, max_file_store: 64GB }\n"
                % (self.name, self.port, self.monitor, domain, os.path.join(self.folder, "js")))
        if self.cluster:
            cname, cport, peers = self.cluster
            routes = ", ".join("nats-route://127.0.0.1:%d" % p for p in peers)
            text += "cluster { name: %s, listen: 127.0.0.1:%d, routes: [%s] }\n" % (cname, cport, routes)
        return text + self.extra

    def start(self):
        path = os.path.join(self.folder, "server.conf")
        with open(path, "w") as f:
            f.write(self.config())
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(["nats-server", "-c", path], stdout=log, stderr=log)
        log.close()

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kill(self):
        """SIGKILL, as a crash: nothing is written out."""
        if self.alive():
            self.process.kill()
            self.process.wait()

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def monitor_json(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.monitor, path), timeout=3) as r:
            return json.loads(r.read().decode())

    def ready(self):
        """Serving clients with JetStream (its /healthz says ok)."""
        if not self.alive():
            return False
        try:
            return self.monitor_json("/healthz").get("status") == "ok"
        except (OSError, ValueError):
            return False

    def stream_leader(self, stream):
        """The server this one says leads the stream, or None."""
        try:
            jsz = self.monitor_json("/jsz?accounts=true&streams=true")
        except (OSError, ValueError):
            return None
        for account in jsz.get("account_details") or []:
            for detail in account.get("stream_detail") or []:
                if detail.get("name") == stream:
                    return (detail.get("cluster") or {}).get("leader")
        return None


class NatsCluster:
    """n servers routed to each other (n = 1 is a single server)."""

    def __init__(self, work, count=3, extra="", name="qos", domain=None, extras=None):
        """extras: a text of each server's own to add (its leaf node port)."""
        cluster_ports = free_tcp_ports(count)
        self.servers = []
        for i in range(count):
            cluster = None
            if count > 1:
                peers = [p for j, p in enumerate(cluster_ports) if j != i]
                cluster = (name, cluster_ports[i], peers)
            own = extras[i] if extras else ""
            self.servers.append(NatsServer(work, "%s%d" % (name[0], i + 1) if name != "qos" else "n%d" % (i + 1),
                                           extra + own, cluster, domain))
        for server in self.servers:
            server.start()
        try:
            self.wait_ready()
        except AssertionError:
            # The caller never gets the cluster to stop: stop it here.
            self.stop()
            raise

    def urls(self, scheme="nats"):
        return ", ".join(s.url(scheme) for s in self.servers)

    def by_name(self, name):
        return next(s for s in self.servers if s.name == name)

    def wait_ready(self, timeout=30):
        def up():
            if not all(s.ready() for s in self.servers if s.alive()):
                return False
            if len(self.servers) == 1:
                return True
            # A meta leader is elected once the servers see each other; it
            # alone lists the others, each current once caught up.
            alive = [s for s in self.servers if s.alive()]
            for server in alive:
                try:
                    meta = server.monitor_json("/jsz").get("meta_cluster") or {}
                except (OSError, ValueError):
                    return False
                if meta.get("leader") == server.name:
                    current = [r for r in meta.get("replicas") or [] if r.get("current")]
                    return len(current) + 1 >= len(alive)
            return False

        if not h.wait_for(up, timeout, 0.1):
            logs = "\n".join("%s:\n%s" % (s.name, s.log()[-3000:]) for s in self.servers)
            raise AssertionError("the NATS servers did not become ready:\n" + logs)

    def stream_leader(self, stream, timeout=20):
        """The name of the stream's leader as a live server reports it."""
        def ask():
            for s in self.servers:
                if s.alive():
                    leader = s.stream_leader(stream)
                    if leader:
                        return leader
            return None
        leader = h.wait_for(ask, timeout, 0.1)
        if not leader:
            raise AssertionError("no server names a leader of stream " + stream)
        return leader

    def stop(self):
        for s in self.servers:
            s.stop()


class NatsClient:
    """The NATS protocol's few verbs a test needs, over one socket."""

    def __init__(self, port, user=None, password=None, ca_file=None, timeout=5):
        raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        self.sock = raw
        info = self._line()
        if not info.startswith(b"INFO "):
            raise AssertionError("not a NATS server: %r" % info)
        if ca_file:
            context = ssl.create_default_context(cafile=ca_file)
            self.sock = context.wrap_socket(raw, server_hostname="127.0.0.1")
        connect = {"verbose": False, "pedantic": False, "headers": True, "no_responders": True,
                   "lang": "python", "version": "test", "protocol": 1}
        if user:
            connect.update(user=user, **{"pass": password})
        self.sock.sendall(b"CONNECT " + json.dumps(connect).encode() + b"\r\nPING\r\n")
        reply = self._line()
        if reply != b"PONG":
            raise AssertionError("the server refused the connection: %r" % reply)
        self.next_sid = 1

    def _line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the NATS server closed the connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _bytes(self, n):
        while len(self.buffer) < n + 2:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the NATS server closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n + 2:]
        return data

    def publish(self, subject, payload, reply=None, headers=None):
        if headers:
            head = b"NATS/1.0\r\n" + b"".join(b"%s: %s\r\n" % (k.encode(), v.encode())
                                             for k, v in headers.items()) + b"\r\n"
            line = "HPUB %s %s%d %d\r\n" % (subject, reply + " " if reply else "", len(head),
                                            len(head) + len(payload))
            self.sock.sendall(line.encode() + head + payload + b"\r\n")
        else:
            line = "PUB %s %s%d\r\n" % (subject, reply + " " if reply else "", len(payload))
            self.sock.sendall(line.encode() + payload + b"\r\n")

    def request(self, subject, payload=b"", timeout=5, headers=None):
        """The payload of the first reply (its headers dropped)."""
        inbox = "_INBOX.test%d%d" % (os.getpid(), random.randint(0, 1 << 30))
        sid = self.next_sid
        self.next_sid += 1
        self.sock.sendall(b"SUB %s %d\r\n" % (inbox.encode(), sid))
        self.publish(subject, payload, inbox, headers)
        self.sock.settimeout(timeout)
        try:
            while True:
                line = self._line()
                if line == b"PING":
                    self.sock.sendall(b"PONG\r\n")
                    continue
                parts = line.split()
                if parts and parts[0] == b"MSG":
                    return self._bytes(int(parts[-1]))
                if parts and parts[0] == b"HMSG":
                    header_len, total = int(parts[-2]), int(parts[-1])
                    data = self._bytes(total)
                    if data[:header_len].startswith(b"NATS/1.0 503"):
                        raise AssertionError("no responders on " + subject)
                    return data[header_len:]
                if parts and parts[0] == b"-ERR":
                    raise AssertionError("the NATS server said: %r" % line)
        finally:
            self.sock.sendall(b"UNSUB %d\r\n" % sid)

    def api(self, what, body=None):
        """A JetStream API request ($JS.API.<what>), its answer as JSON."""
        payload = json.dumps(body).encode() if body is not None else b""
        return json.loads(self.request("$JS.API." + what, payload).decode())

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def require_nats():
    import shutil
    if not shutil.which("nats-server"):
        h.skip("nats-server is not installed (scripts/setup installs it)")


def _varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def _signed(value):
    return _varint(-2 * value - 1 if value < 0 else 2 * value)


def _text(data):
    data = data.encode("latin-1") if isinstance(data, str) else data
    return _varint(len(data)) + data


def batch(node, run_id, reports):
    """A batch message as docs/stream.md gives it; each report a dict with
    report_no, received_us, clt_id and optionally seq, items
    [(qos_id, qos_val, flag, ints, texts, runs)]."""
    out = b"QRBT" + bytes([1]) + _text(node) + _signed(run_id) + _varint(len(reports))
    last_no = last_received = 0
    for r in reports:
        out += _signed(r["report_no"] - last_no) + _signed(r["received_us"] - last_received)
        last_no, last_received = r["report_no"], r["received_us"]
        out += _varint(0x7F000001) + _varint(r.get("port", 9)) + _varint(r.get("seq", 0))
        out += _signed(r.get("business_id", 7)) + _text(r["clt_id"]) + _text(r.get("server_id", ""))
        items = r.get("items", [])
        out += _signed(len(items)) + _varint(len(items))  # qos_num, then the items
        for qos_id, qos_val, flag, ints, texts, runs in items:
            out += _signed(qos_id) + _signed(qos_val) + _signed(flag)
            out += _varint(len(ints)) + b"".join(_signed(i) for i in ints)
            out += _varint(len(texts)) + b"".join(_text(t) for t in texts)
            out += _varint(len(runs)) + b"".join(_text(b) for b in runs)
    return out

"""What deploy/ ships: each example settings file is one its program takes
(--check-config), and so is each settings example of the README; each
systemd unit passes systemd-analyze verify (with the program's path pointing
at this build), where systemd-analyze is there.

  service_deploy.py --service-bin DIR --deploy DIR [--readme README.md]
"""

import argparse
import os
import re
import shutil
import subprocess
import tempfile

import service_harness as h


def local_store(ini, work, checks):
    """A copy of a program's example whose SQLite file lies in `work`."""
    with open(ini) as f:
        text = f.read()
    program = os.path.basename(ini)[:-len(".ini")]
    state = "path = /var/lib/%s/reports.db\n" % program
    checks.true(state in text, "%s keeps its SQLite file in the unit's state folder" % ini)
    copy = os.path.join(work, os.path.basename(ini))
    with open(copy, "w") as f:
        f.write(machine_files(text.replace(state, "path = %s/reports.db\n" % work), work))
    return copy


def machine_files(text, work):
    """The settings with the stream's CA file and the user file that the
    unit hands over as a credential made the test's own: --check-config
    opens them, and this machine has neither."""
    ca = os.path.join(work, "nats-ca.pem")
    user_file = os.path.join(work, "nats-user")
    with open(ca, "w") as f:
        f.write("(a CA certificate)\n")
    with open(user_file, "w") as f:
        f.write("user = example\npassword = example-only\n")
    text = re.sub(r"^ca_file = /etc/linkprobe/\S+$", "ca_file = " + ca, text, flags=re.M)
    return re.sub(r"^user_file = /run/credentials/\S+$", "user_file = " + user_file, text, flags=re.M)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service-bin", required=True)
    parser.add_argument("--deploy", required=True)
    parser.add_argument("--readme")
    args = parser.parse_args()
    checks = h.Checks()
    analyze = shutil.which("systemd-analyze")
    with tempfile.TemporaryDirectory() as work:
        for program in ("qos-node", "qos-server", "qos-sink"):
            binary = os.path.abspath(os.path.join(args.service_bin, program))
            ini = os.path.join(args.deploy, program + ".ini")
            if program in ("qos-node", "qos-sink"):
                # The check tries the store: its folder is the unit's state
                # folder, here one of the test's own (and so are the stream's
                # files).
                ini = local_store(ini, work, checks)
            out = subprocess.run([binary, "--config", ini, "--check-config"], capture_output=True,
                                 text=True, timeout=30)
            checks.equal(out.returncode, 0, "%s --check-config of %s: %s" % (program, ini, out.stderr))
            unit = os.path.join(args.deploy, program + ".service")
            with open(unit) as f:
                text = f.read()
            for needed in ("DynamicUser=yes", "ProtectSystem=strict", "NoNewPrivileges=yes",
                           "ExecReload=/bin/kill -HUP $MAINPID"):
                checks.true(needed in text, "%s has %s" % (unit, needed))
            checks.equal("StateDirectory=" in text, program != "qos-server",
                         "%s: a state folder only for a SQLite file" % unit)
            checks.equal("StateDirectory=%s" % program in text, program != "qos-server",
                         "%s: its own state folder" % unit)
            checks.equal("LoadCredential=pgpass:/etc/linkprobe/qos-node.pgpass" in text,
                         program == "qos-node", "%s: the node's PostgreSQL password as a credential" % unit)
            if not analyze:
                continue
            local = os.path.join(work, program + ".service")
            with open(local, "w") as f:
                f.write(text.replace("/usr/bin/" + program, binary))
            out = subprocess.run([analyze, "verify", "--man=no", local], capture_output=True, text=True,
                                 timeout=60)
            problems = [line for line in (out.stdout + out.stderr).splitlines() if line.strip()]
            checks.equal(problems, [], "systemd-analyze verify %s" % unit)
        if args.readme:
            readme_examples(args, work, checks)
    if not analyze:
        print("systemd-analyze is not installed: the units were read, not verified")
    checks.finish()


def readme_examples(args, work, checks):
    """Each indented block of the README that starts with a [section] line is
    a settings example: qos-server's when it has a [server] or [nodes]
    section, qos-sink's when it has a [sink] section or the keys of the
    stream a sink makes, else qos-node's, and its program must take it. The
    stream's CA and user files are the test's own (machine_files)."""
    with open(args.readme) as f:
        text = f.read()
    blocks = re.findall(r"(?:^    \[[^\n]*\n(?:^    [^\n]*\n)*)", text, re.M)
    checks.true(blocks, "the README has settings examples")
    for n, block in enumerate(blocks):
        body = "\n".join(line[4:] for line in block.splitlines()) + "\n"
        program = "qos-server" if re.search(r"^\[(server|nodes)\]", body, re.M) else "qos-node"
        if re.search(r"^(\[sink\]|replicas|sources|source_replicas|consumer) ", body, re.M):
            program = "qos-sink"
        body = machine_files(body, work)
        ini = os.path.join(work, "readme-%d.ini" % n)
        with open(ini, "w") as f:
            f.write(body)
        out = subprocess.run([os.path.join(args.service_bin, program), "--config", ini, "--check-config"],
                             capture_output=True, text=True, timeout=30)
        # The settings must read; a store this machine lacks (the example's
        # database host, /var/lib/qos-node) is the check's only other answer.
        store_away = out.returncode == 4 and "] [store] " not in out.stderr and ": [store] " in out.stderr
        checks.true(out.returncode == 0 or store_away,
                    "%s takes the README's example %d: %s" % (program, n, out.stderr))


if __name__ == "__main__":
    main()

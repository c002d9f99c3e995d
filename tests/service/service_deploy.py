"""What deploy/ ships: each example settings file is one its program takes
(--check-config), and each systemd unit passes systemd-analyze verify (with
the program's path pointing at this build), where systemd-analyze is there.

  service_deploy.py --service-bin DIR --deploy DIR
"""

import argparse
import os
import shutil
import subprocess
import tempfile

import service_harness as h


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service-bin", required=True)
    parser.add_argument("--deploy", required=True)
    args = parser.parse_args()
    checks = h.Checks()
    analyze = shutil.which("systemd-analyze")
    with tempfile.TemporaryDirectory() as work:
        for program in ("qos-node", "qos-server", "qos-sink"):
            binary = os.path.abspath(os.path.join(args.service_bin, program))
            ini = os.path.join(args.deploy, program + ".ini")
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
            if not analyze:
                continue
            local = os.path.join(work, program + ".service")
            with open(local, "w") as f:
                f.write(text.replace("/usr/bin/" + program, binary))
            out = subprocess.run([analyze, "verify", "--man=no", local], capture_output=True, text=True,
                                 timeout=60)
            problems = [line for line in (out.stdout + out.stderr).splitlines() if line.strip()]
            checks.equal(problems, [], "systemd-analyze verify %s" % unit)
    if not analyze:
        print("systemd-analyze is not installed: the units were read, not verified")
    checks.finish()


if __name__ == "__main__":
    main()

"""The service's Debian package as an operator meets it: built from this
build tree, lintian finds no error in it; `dpkg -i` installs it and starts
nothing; every installed program answers --version, and qos-node and
qos-server take the installed conffiles with --check-config; the man pages
are where man finds them; `dpkg -r` keeps the conffiles, and `dpkg -P`
leaves nothing of the package behind.

Installs into this machine's /usr, /lib and /etc, so it runs only as root
and skips where the package is installed already (it does not replace an
operator's).

  service_package.py --cmake CMAKE --build BUILD_TREE --version V
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

import service_harness as h

PACKAGE = "linkprobe-service"


def run(*argv, timeout=300):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=timeout)


def dpkg(*argv):
    """dpkg, waiting while another dpkg or apt holds its lock."""
    end = time.monotonic() + 300
    while True:
        out = run("dpkg", *argv)
        if out.returncode == 0 or "lock" not in out.stderr or time.monotonic() > end:
            return out
        time.sleep(2)


def installed():
    out = run("dpkg-query", "-W", "-f", "${Status}", PACKAGE)
    return out.returncode == 0 and "installed" in out.stdout and "not-installed" not in out.stdout


def running_from(path):
    """Processes whose program is `path`."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid) == path:
                    found.append(pid)
            except OSError:
                pass
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        h.skip("installing a package needs root")
    for tool in ("dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian"):
        if not shutil.which(tool):
            h.skip("%s is not installed (scripts/setup installs it)" % tool)
    if installed():
        h.skip("%s is installed on this machine already; the test does not replace it" % PACKAGE)
    checks = h.Checks()
    work = tempfile.mkdtemp(prefix="lp-service-package-")
    try:
        out = run(args.cmake, "--build", args.build, "--target", "service-deb")
        if out.returncode != 0:
            raise AssertionError("building the package failed:\n" + out.stdout + out.stderr)
        with open(os.path.join(args.build, "service-deb-name")) as f:
            deb = os.path.join(work, f.read().strip())
        shutil.copy(os.path.join(args.build, os.path.basename(deb)), deb)
        lint = run("lintian", "--tag-display-limit", "0", deb)
        errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
        checks.equal(errors, [], "lintian's errors")
        try:
            install_and_purge(deb, args.version, checks)
        finally:
            if installed() or run("dpkg-query", "-W", PACKAGE).returncode == 0:
                dpkg("--purge", PACKAGE)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


def shipped(deb):
    """The package's files (not its folders), as absolute paths."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, timeout=120)
    listing = subprocess.run(["tar", "-t"], input=tar.stdout, capture_output=True, timeout=120)
    names = listing.stdout.decode().splitlines()
    return sorted("/" + name[2:] for name in names if not name.endswith("/"))


def install_and_purge(deb, version, checks):
    files = shipped(deb)
    programs = [path for path in files if path.startswith("/usr/bin/")]
    conffiles = [path for path in files if path.startswith("/etc/")]
    checks.true("/usr/bin/qos-node" in programs and "/usr/bin/qos-server" in programs
                and "/usr/bin/qos-load" in programs, "the programs in the package: %r" % programs)
    for wanted in ("/etc/linkprobe/qos-node.ini", "/etc/linkprobe/qos-server.ini",
                   "/lib/systemd/system/qos-node.service", "/lib/systemd/system/qos-server.service",
                   "/usr/share/man/man8/qos-node.8.gz", "/usr/share/man/man5/qos-node.ini.5.gz",
                   "/usr/share/man/man8/qos-server.8.gz", "/usr/share/man/man5/qos-server.ini.5.gz",
                   "/usr/share/man/man1/qos-load.1.gz", "/usr/share/doc/%s/copyright" % PACKAGE):
        checks.true(wanted in files, "the package holds " + wanted)
    out = dpkg("--install", deb)
    if out.returncode != 0:
        raise AssertionError("dpkg -i failed:\n" + out.stdout + out.stderr)
    for path in files:
        checks.true(os.path.exists(path), "installed: " + path)
    checks.equal(oct(os.stat("/etc/linkprobe/qos-node.pgpass").st_mode & 0o777), "0o600",
                 "the password file is root's alone")
    for program in programs:
        checks.equal(running_from(program), [], "nothing started from " + program)
        name = os.path.basename(program)
        out = run(program, "--version")
        checks.equal((out.returncode, out.stdout.strip()), (0, "%s %s" % (name, version)),
                     name + " --version")
    for name in ("qos-node", "qos-server"):
        config = "/etc/linkprobe/%s.ini" % name
        out = run("/usr/bin/" + name, "--config", config, "--check-config")
        checks.equal(out.returncode, 0, "%s --check-config of the installed %s: %s" % (name, config, out.stderr))
    if shutil.which("man"):
        out = run("man", "-w", "5", "qos-node.ini")
        checks.equal(out.stdout.strip(), "/usr/share/man/man5/qos-node.ini.5.gz", "man finds qos-node.ini(5)")

    out = dpkg("--remove", PACKAGE)
    checks.equal(out.returncode, 0, "dpkg -r: " + out.stderr)
    checks.equal([path for path in files if path not in conffiles and os.path.exists(path)], [],
                 "files left after dpkg -r")
    checks.equal([path for path in conffiles if not os.path.exists(path)], [],
                 "conffiles gone after dpkg -r (they stay until the purge)")
    out = dpkg("--purge", PACKAGE)
    checks.equal(out.returncode, 0, "dpkg -P: " + out.stderr)
    left = [path for path in files if os.path.lexists(path)]
    left += [path for path in ("/etc/linkprobe", "/usr/share/doc/" + PACKAGE) if os.path.lexists(path)]
    left += sorted("/var/lib/dpkg/info/" + name for name in os.listdir("/var/lib/dpkg/info")
                   if name.startswith(PACKAGE + "."))
    checks.equal(left, [], "what the purge left behind")
    checks.equal(run("dpkg-query", "-W", PACKAGE).returncode != 0, True, "dpkg forgot the package")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The client's CPU while its window is shown and idle on the home page.

Starts <bundle>/vostrel under a private HOME (pinned to the CPUs given), lets it settle, and
reads its CPU time from /proc over a window of seconds. Cases:

  first-start   a fresh home: the disclaimer dialog lies over the home page.
  disconnected  the disclaimer accepted, no profile: the home page with its add glyph.
  connected     a profile imported from a loopback subscription server (through an automation
                plan run first), then a plain start that connects by itself (auto-run); the
                question for administrator rights (for TUN) lies over the page.
  connected-no-tun
                the same with TUN off in the override: nothing covers the dashboard, its mesh
                background breathes.

Prints one line per case with the load average beside it. Target: under 1 % of one core.
Needs a display and a session bus: run it under scripts/with-desktop.
Usage: home_idle.py <bundle-dir> [--cases a,b] [--seconds 10] [--settle 8] [--cpus 6,7]
"""

import argparse
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

# Loopback ports drawn below the ephemeral range, as the automation driver's tests draw them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
from ci_e2e_driver import free_port  # noqa: E402

TARGET_PERCENT = 1.0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def shared_objects(pid):
    """How many distinct shared objects the process has mapped."""
    names = set()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            path = line.split()[-1]
            if ".so" in os.path.basename(path):
                names.add(path)
    return len(names)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Home:
    """A private HOME with the client's preference file."""

    def __init__(self, root):
        self.path = os.path.join(root, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.path,
            "XDG_CONFIG_HOME": os.path.join(self.path, ".config"),
            "XDG_DATA_HOME": os.path.join(self.path, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.path, ".cache"),
            "GDK_GL": "disable",
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("VOSTREL_CI_E2E", None)
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "app.vostrel")
        self.preferences = os.path.join(self.data, "shared_preferences.json")

    def update_config(self, change):
        os.makedirs(self.data, mode=0o700, exist_ok=True)
        stored = {}
        if os.path.exists(self.preferences):
            with open(self.preferences) as f:
                stored = json.load(f)
        config = json.loads(stored.get("config", "{}"))
        change(config)
        stored["config"] = json.dumps(config)
        with open(self.preferences, "w") as f:
            json.dump(stored, f)


def subscription_server(mixed_port):
    body = ("mixed-port: %d\nmode: rule\nproxies:\n"
            "  - {name: Local, type: socks5, server: 127.0.0.1, port: 1}\n"
            "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Local, DIRECT]}\n"
            "rules:\n  - MATCH,DIRECT\n" % mixed_port).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/yaml; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("profile-title", "Idle Bench")
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def leftover_kill(home):
    """Ends processes still running with this private HOME (a core left behind)."""
    marker = ("HOME=" + home.path).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    os.kill(int(entry), 9)
        except OSError:
            continue


def import_profile(bundle, home, work):
    """Imports a loopback subscription through an automation plan, then lets the run exit."""
    mixed = free_port()
    server = subscription_server(mixed)
    try:
        home.update_config(lambda c: c.update(
            {"patchClashConfig": {"mixed-port": mixed, "socks-port": 0}}))
        url_file = os.path.join(work, "url.txt")
        with open(url_file, "w") as f:
            f.write("http://127.0.0.1:%d/sub\n" % server.server_address[1])
        result = os.path.join(work, "result.json")
        plan = os.path.join(work, "plan.json")
        with open(plan, "w") as f:
            json.dump({"schema": 1, "resultPath": result, "exitAfter": True,
                       "stepTimeoutSeconds": 60,
                       "steps": [{"op": "importUrl", "urlFile": url_file,
                                  "expectHost": "127.0.0.1"}]}, f)
        env = dict(home.env, VOSTREL_CI_E2E="1")
        with open(os.path.join(work, "import.log"), "w") as log:
            done = subprocess.run([os.path.join(bundle, "vostrel"), "--ci-e2e-plan", plan],
                                  env=env, stdout=log, stderr=subprocess.STDOUT, timeout=120)
        with open(result) as f:
            outcome = json.load(f)
        if done.returncode != 0 or outcome.get("result") != "PASS":
            raise RuntimeError("the import plan failed: %s" % json.dumps(outcome))
    finally:
        server.shutdown()
        server.server_close()
        leftover_kill(home)


def measure(bundle, home, work, name, args, wait_for=None):
    log = open(os.path.join(work, name + ".log"), "w")
    command = ["taskset", "-c", args.cpus, os.path.join(bundle, "vostrel")]
    process = subprocess.Popen(command, env=home.env, stdout=log, stderr=subprocess.STDOUT)
    try:
        if wait_for is not None:
            deadline = time.monotonic() + 60
            while not wait_for() and time.monotonic() < deadline:
                time.sleep(0.2)
            if not wait_for():
                raise RuntimeError("%s: the client did not reach its state" % name)
        time.sleep(args.settle)
        start_cpu, start = cpu_seconds(process.pid), time.monotonic()
        time.sleep(args.seconds)
        used, wall = cpu_seconds(process.pid) - start_cpu, time.monotonic() - start
        percent = used / wall * 100
        print("%-16s %.2f %% of one core over %.0f s (target < %.0f %%) %s  [load %s]"
              % (name, percent, wall, TARGET_PERCENT,
                 "ok" if percent < TARGET_PERCENT else "OVER", load_average()), flush=True)
        print("%-16s RSS %.1f MiB, %d shared objects mapped"
              % ("", rss_kb(process.pid) / 1024, shared_objects(process.pid)), flush=True)
    finally:
        process.terminate()
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()
        leftover_kill(home)


def core_running(home):
    marker = ("HOME=" + home.path).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as c:
                if not c.read().split(b"\0")[0].endswith(b"VostrelCore"):
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    return True
        except OSError:
            continue
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bundle")
    parser.add_argument("--cases",
                        default="first-start,disconnected,connected,connected-no-tun")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=8)
    parser.add_argument("--cpus", default="6,7")
    args = parser.parse_args()
    if not os.access(os.path.join(args.bundle, "vostrel"), os.X_OK):
        print("home_idle: no client in %s" % args.bundle, file=sys.stderr)
        return 1
    for case in args.cases.split(","):
        work = tempfile.mkdtemp(prefix="vostrel-home-idle-")
        home = Home(work)
        try:
            if case == "first-start":
                measure(args.bundle, home, work, case, args)
            elif case == "disconnected":
                home.update_config(lambda c: c.setdefault("appSetting", {}).update(
                    {"disclaimerAccepted": True}))
                measure(args.bundle, home, work, case, args)
            elif case in ("connected", "connected-no-tun"):
                home.update_config(lambda c: c.setdefault("appSetting", {}).update(
                    {"disclaimerAccepted": True}))
                import_profile(args.bundle, home, work)
                if case == "connected-no-tun":
                    home.update_config(lambda c: c.setdefault("patchClashConfig", {}).update(
                        {"tun": {"enable": False}}))
                home.update_config(lambda c: c.setdefault("appSetting", {}).update(
                    {"autoRun": True}))
                measure(args.bundle, home, work, case, args, wait_for=lambda: core_running(home))
            else:
                print("home_idle: unknown case %s" % case, file=sys.stderr)
                return 1
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

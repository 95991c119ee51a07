#!/usr/bin/env python3
"""Drives the real client end to end through an automation plan.

Starts a loopback subscription server and a loopback target, writes a plan, runs
<bundle>/vostrel with VOSTREL_CI_E2E=1 and a private HOME, and checks what the client left
behind: the result file, the import journal checks, the support bundle (no planted secret in
it), no core process and no bridge socket left.

Cases:
  happy     importUrl -> connect (checkpoint) -> waitFile (the driver sends a request through
            the mixed port to the target meanwhile) -> buildSupportBundle -> disconnect.
  failures  an import from a URL that answers 500, then an invalid plan.
  bench     the happy plan, timed from process start to exit, beside the sum of its parts
            measured alone in the same run: a cold start of the same home to its first frame
            (--first-frame-probe), each step's own duration, and the exit after the result was
            written (prints figures, checks nothing beyond the plan passing).
  desktop-proxy
            with the system-proxy setting on: importUrl -> connect -> waitFile, then the plan's
            exit while still connected. The desktop proxy (gsettings, key-file backend in the
            private HOME) must point at the mixed port while connected and be cleared after the
            exit.
  sigterm   the desktop-proxy run ended from outside instead: while the plan waits, the client
            gets SIGTERM (as at logout or a service stop). It must run its exit path: status 0,
            the desktop proxy mode "none" again, no core left.
  auto-run  the desktop-proxy run, then a plain start of the same home with auto-run on and the
            TUN setting at its default (on, its password question unanswered): the client must
            connect by itself, its mixed port listening and the desktop proxy pointing at it.
  idle-cpu  the desktop-proxy run, then a plain start of the same home that connects by itself
            (no automation plan polling beside it); with its window unmapped, the client's CPU
            time over 30 s is printed (a figure, not a check).

Needs a display and a session bus (scripts/with-desktop). Exit status 0 when every check holds.
"""

import argparse
import http.server
import json
import os
import random
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

# Real-time guards against a hung client; the client's own step time-out is far shorter.
PROCESS_GUARD_SECONDS = 180
STEP_TIMEOUT_SECONDS = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    """A loopback port nobody has bound, drawn below the kernel's ephemeral range: a port from it
    (what binding port 0 gives) may be taken by an outgoing connection before the client binds."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            last = int(f.read().split()[0]) - 1
    except (OSError, ValueError, IndexError):
        last = 32767
    candidates = [random.randint(10000, last) for _ in range(200)] if last - 10000 >= 1000 else []
    for port in candidates + [0]:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise Failure("no free loopback port")


class Servers:
    """The subscription server and the target, both on loopback, each on its own thread."""

    def __init__(self, token, password, mixed_port=7890):
        self.token = token
        self.target_body = "vostrel-e2e-target-" + secrets.token_hex(8)
        self.subscription_hits = 0
        self.target_hits = 0
        subscription = self._subscription_yaml(password, mixed_port)
        outer = self

        class SubscriptionHandler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/broken":
                    self.send_response(500)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path != "/sub?token=" + outer.token:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                outer.subscription_hits += 1
                body = subscription.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/yaml; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("profile-title", "E2E Subscription")
                self.send_header("profile-update-interval", "24")
                expire = int(time.time()) + 30 * 24 * 3600
                self.send_header("subscription-userinfo",
                                 "upload=1024; download=2048; total=10737418240; expire=%d" % expire)
                self.send_header("content-disposition", 'attachment; filename="e2e.yaml"')
                self.end_headers()
                self.wfile.write(body)

        class TargetHandler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.target_hits += 1
                body = outer.target_body.encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.subscription = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SubscriptionHandler)
        self.target = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TargetHandler)
        for server in (self.subscription, self.target):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    @staticmethod
    def _subscription_yaml(password, mixed_port):
        # What the stand-in core accepts: a proxy carrying the planted password, a group and a
        # rule list ending in DIRECT so the request reaches the loopback target. The client takes
        # the profile's network settings, so the profile names the free mixed port too.
        return (
            "mixed-port: %d\n"
            "mode: rule\n"
            "proxies:\n"
            "  - name: Planted\n"
            "    type: ss\n"
            "    server: 127.0.0.1\n"
            "    port: 8388\n"
            "    cipher: aes-128-gcm\n"
            "    password: \"%s\"\n"
            "proxy-groups:\n"
            "  - name: Proxy\n"
            "    type: select\n"
            "    proxies: [Planted, DIRECT]\n"
            "rules:\n"
            "  - MATCH,DIRECT\n" % (mixed_port, password))

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.subscription.server_address[1], path)

    def target_url(self):
        return "http://127.0.0.1:%d/target" % self.target.server_address[1]

    def close(self):
        for server in (self.subscription, self.target):
            server.shutdown()
            server.server_close()


class Run:
    """One private home and one client process."""

    def __init__(self, bundle, work):
        self.bundle = bundle
        self.work = work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "VOSTREL_CI_E2E": "1",
            "GDK_GL": "disable",
            "NO_AT_BRIDGE": "1",
        })
        self.output = os.path.join(work, "client.log")

    def seed_mixed_port(self, port, system_proxy=False):
        # A free mixed port instead of the default, so parallel tests cannot collide with it.
        data = os.path.join(self.env["XDG_DATA_HOME"], "app.vostrel")
        os.makedirs(data, mode=0o700, exist_ok=True)
        config = {"patchClashConfig": {"mixed-port": port, "socks-port": 0}}
        if system_proxy:
            config["networkProps"] = {"systemProxy": True}
        with open(os.path.join(data, "shared_preferences.json"), "w") as f:
            json.dump({"config": json.dumps(config)}, f)

    def start(self, plan_path):
        self.log = open(self.output, "w")
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            [os.path.join(self.bundle, "vostrel"), "--ci-e2e-plan", plan_path],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        # The bridge sockets the client binds, noted while it runs, so the check after its exit
        # looks at its own files and not at those of tests running beside it.
        self.sockets = set()

        def sample():
            while self.process.poll() is None:
                self.sockets |= unix_socket_paths(self.process.pid)
                time.sleep(0.05)

        self.sampler = threading.Thread(target=sample, daemon=True)
        self.sampler.start()

    def leftover_sockets(self):
        self.sampler.join(timeout=5)
        return sorted(path for path in self.sockets if os.path.exists(path))

    def wait(self):
        try:
            status = self.process.wait(timeout=PROCESS_GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the client did not exit within %d s" % PROCESS_GUARD_SECONDS)
        self.elapsed = time.monotonic() - self.started
        self.log.close()
        return status

    def leftover_processes(self):
        """Processes still running with this run's private HOME (a core the client left)."""
        found = []
        marker = ("HOME=" + self.home).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        with open("/proc/%s/cmdline" % entry, "rb") as c:
                            found.append(c.read().replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                continue
        return found

    def tail(self):
        try:
            with open(self.output, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""


def unix_socket_paths(pid):
    """The bridge socket files the process `pid` holds open (through /proc/net/unix)."""
    try:
        inodes = set()
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
        paths = set()
        with open("/proc/net/unix") as table:
            next(table)
            for line in table:
                fields = line.split()
                if len(fields) >= 8 and fields[6] in inodes and \
                        fields[7].startswith("/tmp/vostrelSocket_"):
                    paths.add(fields[7])
        return paths
    except OSError:
        return set()


def read_json(path):
    with open(path) as f:
        return json.load(f)


def relay_through(mixed_port, target_url):
    proxy = urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % mixed_port})
    opener = urllib.request.build_opener(proxy)
    with opener.open(target_url, timeout=20) as response:
        return response.read().decode()


def happy(bundle, work, bench=False, probe=None):
    token = secrets.token_hex(16)
    password = "pw-" + secrets.token_hex(12)
    mixed = free_port()
    servers = Servers(token, password, mixed)
    run = Run(bundle, work)
    try:
        run.seed_mixed_port(mixed)
        url_file = os.path.join(work, "url.txt")
        with open(url_file, "w") as f:
            f.write(servers.url("/sub?token=" + token) + "\n")
        result_path = os.path.join(work, "out", "result.json")
        checkpoint = os.path.join(work, "out", "checkpoint.json")
        go = os.path.join(work, "go")
        bundle_path = os.path.join(work, "out", "support.txt")
        plan = {
            "schema": 1,
            "resultPath": result_path,
            "exitAfter": True,
            "stepTimeoutSeconds": STEP_TIMEOUT_SECONDS,
            "steps": [
                {"op": "importUrl", "urlFile": url_file, "expectHost": "127.0.0.1"},
                {"op": "connect", "expectTun": False, "checkpointPath": checkpoint},
                {"op": "waitFile", "path": go, "timeoutSeconds": STEP_TIMEOUT_SECONDS - 5},
                {"op": "buildSupportBundle", "outPath": bundle_path},
                {"op": "disconnect"},
            ],
        }
        plan_path = os.path.join(work, "plan.json")
        with open(plan_path, "w") as f:
            json.dump(plan, f)

        run.start(plan_path)
        relayed = {}

        def relay():
            # Once the client has connected, one request through its mixed port; then release
            # the waitFile step whatever happened (the checks below judge it).
            try:
                deadline = time.monotonic() + PROCESS_GUARD_SECONDS
                while not os.path.exists(checkpoint) and time.monotonic() < deadline:
                    if run.process.poll() is not None:
                        return
                    time.sleep(0.05)
                ports = read_json(checkpoint)["ports"]
                relayed["port"] = ports.get("mixed")
                relayed["body"] = relay_through(ports["mixed"], servers.target_url())
            except Exception as error:  # reported through `relayed`
                relayed["error"] = repr(error)
            finally:
                open(go, "w").close()

        helper = threading.Thread(target=relay, daemon=True)
        helper.start()
        result_written = {}
        if bench:
            def watch_result():
                while run.process.poll() is None and not os.path.exists(result_path):
                    time.sleep(0.002)
                result_written["at"] = time.monotonic()

            watcher = threading.Thread(target=watch_result, daemon=True)
            watcher.start()
        status = run.wait()
        helper.join(timeout=5)

        context = "\n--- client output (tail) ---\n" + run.tail()
        check(os.path.exists(result_path), "no result file" + context)
        result = read_json(result_path)
        check(status == 0, "exit status %d, result %s%s" % (status, json.dumps(result), context))
        check(result["result"] == "PASS" and result["firstFailure"] is None,
              "plan failed: %s%s" % (json.dumps(result), context))
        ops = [step["op"] for step in result["steps"]]
        check(ops == [s["op"] for s in plan["steps"]], "steps ran: %s" % ops)
        check(all(step["status"] == "PASS" for step in result["steps"]),
              "a step did not pass: %s" % json.dumps(result["steps"]))
        journal = result["steps"][0]["checks"]
        for name in ("journalMarkerFound", "journalEndMarkerFound", "validateOnce",
                     "profileCommitOnce", "profileApplyOnce", "journalOrder",
                     "noAddProfileFailed"):
            check(journal.get(name) is True, "import journal check %s: %s" % (name, journal))
        check(result["ports"].get("mixed") == mixed,
              "mixed port %s, seeded %d" % (result["ports"].get("mixed"), mixed))
        check(read_json(checkpoint)["mixedListening"] is True, "mixed port was not listening")
        check(relayed.get("body") == servers.target_body,
              "request through the mixed port: %s" % relayed)
        check(servers.subscription_hits >= 1, "the subscription was never fetched")

        check(os.path.isfile(bundle_path), "no support bundle")
        with open(bundle_path, errors="replace") as f:
            text = f.read()
        check(text.strip() != "", "empty support bundle")
        check(token not in text, "the subscription token is in the support bundle")
        check(password not in text, "the proxy password is in the support bundle")
        with open(result_path) as f:
            raw_result = f.read()
        check(token not in raw_result and password not in raw_result,
              "a planted secret is in the result file")

        check(run.leftover_processes() == [], "left running: %s" % run.leftover_processes())
        check(run.sockets, "no bridge socket was seen while the client ran")
        check(run.leftover_sockets() == [], "socket files left: %s" % run.leftover_sockets())
        if bench:
            print("happy plan, process start to exit: %.0f ms (target < 3000 ms) %s"
                  % (run.elapsed * 1000, "ok" if run.elapsed < 3 else "OVER"))
            durations = {step["op"]: step["durationMs"] for step in result["steps"]}
            print("  step durations (ms): %s" % json.dumps(durations))
            exit_ms = (run.started + run.elapsed - result_written["at"]) * 1000
            print("  exit after the result was written: %.0f ms" % exit_ms)
            if probe:
                first_frame = cold_start_to_first_frame(probe, run)
                parts = first_frame + sum(durations.values()) + exit_ms
                ratio = run.elapsed * 1000 / parts
                print("  cold start of the same home to its first frame: %.0f ms" % first_frame)
                print("happy plan vs the sum of its parts alone: %.0f ms vs %.0f ms = %.2fx "
                      "(target <= 1.5x) %s" % (run.elapsed * 1000, parts, ratio,
                                               "ok" if ratio <= 1.5 else "OVER"))
    finally:
        servers.close()


def cold_start_to_first_frame(probe, run):
    """Milliseconds from a plain start of the run's home (no plan) to its first frame, as the
    first-frame probe sees it from outside; the median of three starts."""
    env = dict(run.env)
    env.pop("VOSTREL_CI_E2E", None)
    times = []
    for _ in range(3):
        done = subprocess.run([probe, "--", os.path.join(run.bundle, "vostrel")], env=env,
                              capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, "first-frame probe failed: %s" % done.stderr)
        fields = dict(item.split("=") for item in done.stdout.split())
        times.append(float(fields["first_frame_ms"]))
    return sorted(times)[1]


def gsettings(env, *arguments):
    """Runs gsettings with the client's environment; its output without the line end."""
    done = subprocess.run(["gsettings"] + list(arguments), env=env, capture_output=True,
                          text=True, timeout=20)
    return done.stdout.strip() if done.returncode == 0 else None


def toplevel_windows_of(pid):
    """The X toplevel windows whose _NET_WM_PID is `pid` (through libX11, no helper program)."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return None, x11, []
    root = x11.XDefaultRootWindow(display)
    pid_atom = x11.XInternAtom(display, b"_NET_WM_PID", 1)
    parent = ctypes.c_ulong()
    root_out = ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    found = []
    if pid_atom and x11.XQueryTree(display, root, ctypes.byref(root_out), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
        for i in range(count.value):
            window = children[i]
            kind = ctypes.c_ulong()
            fmt = ctypes.c_int()
            items = ctypes.c_ulong()
            after = ctypes.c_ulong()
            data = ctypes.POINTER(ctypes.c_ubyte)()
            if x11.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, 6, ctypes.byref(kind),
                                      ctypes.byref(fmt), ctypes.byref(items),
                                      ctypes.byref(after), ctypes.byref(data)) == 0 and data:
                if items.value == 1 and ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] == pid:
                    found.append(window)
                x11.XFree(data)
        if children:
            x11.XFree(children)
    return display, x11, found


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def desktop_proxy(bundle, work, end_by_signal=False):
    token = secrets.token_hex(16)
    mixed = free_port()
    servers = Servers(token, "pw-" + secrets.token_hex(12), mixed)
    run = Run(bundle, work)
    # The desktop's settings in a key file of the private HOME, read back as the desktop would.
    run.env["GSETTINGS_BACKEND"] = "keyfile"
    run.env.pop("XDG_CURRENT_DESKTOP", None)
    try:
        run.seed_mixed_port(mixed, system_proxy=True)
        check(gsettings(run.env, "set", "org.gnome.system.proxy", "mode", "none") == "",
              "gsettings cannot write the desktop proxy")
        url_file = os.path.join(work, "url.txt")
        with open(url_file, "w") as f:
            f.write(servers.url("/sub?token=" + token) + "\n")
        result_path = os.path.join(work, "out", "result.json")
        checkpoint = os.path.join(work, "out", "checkpoint.json")
        go = os.path.join(work, "go")
        plan = {
            "schema": 1,
            "resultPath": result_path,
            "exitAfter": True,
            "stepTimeoutSeconds": STEP_TIMEOUT_SECONDS,
            "steps": [
                {"op": "importUrl", "urlFile": url_file, "expectHost": "127.0.0.1"},
                {"op": "connect", "expectTun": False, "checkpointPath": checkpoint},
                {"op": "waitFile", "path": go, "timeoutSeconds": STEP_TIMEOUT_SECONDS - 5},
            ],
        }
        plan_path = os.path.join(work, "plan.json")
        with open(plan_path, "w") as f:
            json.dump(plan, f)

        run.start(plan_path)
        seen = {}

        def watch():
            # While connected: the desktop proxy as the desktop reads it; then release the plan.
            try:
                deadline = time.monotonic() + PROCESS_GUARD_SECONDS
                while not os.path.exists(checkpoint) and time.monotonic() < deadline:
                    if run.process.poll() is not None:
                        return
                    time.sleep(0.05)
                # The client writes the mode first and the addresses after it.
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    seen["mode"] = gsettings(run.env, "get", "org.gnome.system.proxy", "mode")
                    seen["port"] = gsettings(run.env, "get", "org.gnome.system.proxy.socks",
                                             "port")
                    seen["host"] = gsettings(run.env, "get", "org.gnome.system.proxy.socks",
                                             "host")
                    if seen["mode"] == "'manual'" and seen["port"] == str(mixed):
                        break
                    time.sleep(0.1)
            except Exception as error:  # reported through `seen`
                seen["error"] = repr(error)
            finally:
                if end_by_signal:
                    run.process.send_signal(signal.SIGTERM)
                else:
                    open(go, "w").close()

        helper = threading.Thread(target=watch, daemon=True)
        helper.start()
        status = run.wait()
        helper.join(timeout=5)

        context = "\n--- client output (tail) ---\n" + run.tail()
        if end_by_signal:
            check(status == 0, "exit status %d after SIGTERM%s" % (status, context))
        else:
            check(os.path.exists(result_path), "no result file" + context)
            result = read_json(result_path)
            check(status == 0,
                  "exit status %d, result %s%s" % (status, json.dumps(result), context))
            check(result["result"] == "PASS", "plan failed: %s%s" % (json.dumps(result), context))
        check("error" not in seen, "watching the desktop proxy: %s" % seen)
        check(seen.get("mode") == "'manual'",
              "while connected the desktop proxy mode was %s%s" % (seen.get("mode"), context))
        check(seen.get("port") == str(mixed) and seen.get("host") == "'127.0.0.1'",
              "the desktop proxy points at %s:%s, the mixed port is %d"
              % (seen.get("host"), seen.get("port"), mixed))
        after = gsettings(run.env, "get", "org.gnome.system.proxy", "mode")
        check(after == "'none'", "after the exit the desktop proxy mode is %s%s" % (after, context))
        check(run.leftover_processes() == [], "left running: %s" % run.leftover_processes())
        if end_by_signal:
            check(run.leftover_sockets() == [], "socket files left: %s" % run.leftover_sockets())
    finally:
        servers.close()


def start_auto_run(bundle, work):
    """After the desktop-proxy run: a plain start of the same home with auto-run on (no plan).

    Answers the run, the client process, its log file and the mixed port of the preferences."""
    desktop_proxy(bundle, work)
    # The imported profile stays; the next start connects by itself.
    run = Run(bundle, work)
    run.env.pop("VOSTREL_CI_E2E", None)
    run.env["GSETTINGS_BACKEND"] = "keyfile"
    run.env.pop("XDG_CURRENT_DESKTOP", None)
    stored = os.path.join(run.env["XDG_DATA_HOME"], "app.vostrel", "shared_preferences.json")
    preferences = read_json(stored)
    config = json.loads(preferences["config"])
    config.setdefault("appSetting", {})["autoRun"] = True
    # The TUN setting keeps its default (on): its password question, which nobody answers
    # here, must not hold the connect.
    check(config.get("patchClashConfig", {}).get("tun", {}).get("enable", True),
          "the stored TUN setting is off")
    mixed = config["patchClashConfig"]["mixed-port"]
    preferences["config"] = json.dumps(config)
    with open(stored, "w") as f:
        json.dump(preferences, f)
    log = open(os.path.join(work, "idle.log"), "w")
    process = subprocess.Popen([os.path.join(bundle, "vostrel")], env=run.env, stdout=log,
                               stderr=subprocess.STDOUT)
    return run, process, log, mixed


def wait_for_auto_run_connect(run, process, work):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None:
        if gsettings(run.env, "get", "org.gnome.system.proxy", "mode") == "'manual'":
            break
        time.sleep(0.2)
    with open(os.path.join(work, "idle.log"), errors="replace") as f:
        context = "\n--- client output (tail) ---\n" + f.read()[-4000:]
    check(gsettings(run.env, "get", "org.gnome.system.proxy", "mode") == "'manual'",
          "the client did not connect on its own" + context)


def end_auto_run(run, process, log):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    log.close()
    for _ in range(50):
        if not run.leftover_processes():
            break
        time.sleep(0.1)
    for entry in os.listdir("/proc"):
        # A core the terminated client left behind (same private HOME).
        if entry.isdigit() and run.leftover_processes():
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if ("HOME=" + run.home).encode() in f.read().split(b"\0"):
                        os.kill(int(entry), 9)
            except OSError:
                continue


def auto_run(bundle, work):
    """A plain start with auto-run on connects by itself: the mixed port listens and the
    desktop proxy points at it."""
    run, process, log, mixed = start_auto_run(bundle, work)
    try:
        wait_for_auto_run_connect(run, process, work)
        # The client writes the mode first and the addresses after it.
        deadline = time.monotonic() + 20
        port = None
        while time.monotonic() < deadline and port != str(mixed):
            port = gsettings(run.env, "get", "org.gnome.system.proxy.socks", "port")
            time.sleep(0.05)
        check(port == str(mixed), "the desktop proxy points at port %s, the mixed port is %d"
              % (port, mixed))
        with socket.create_connection(("127.0.0.1", mixed), timeout=5):
            pass
    finally:
        end_auto_run(run, process, log)


def idle_cpu(bundle, work):
    """The client connected on its own (no automation plan polling beside it), window hidden."""
    run, process, log, _ = start_auto_run(bundle, work)
    try:
        wait_for_auto_run_connect(run, process, work)
        display, x11, windows = toplevel_windows_of(process.pid)
        check(windows, "no window of the client was found to hide")
        for window in windows:
            x11.XUnmapWindow(display, window)
        x11.XFlush(display)
        # Let the hide settle (a render pause comes 5 s after a hide), then measure.
        time.sleep(6)
        start_cpu, start = cpu_seconds(process.pid), time.monotonic()
        time.sleep(30)
        used, wall = cpu_seconds(process.pid) - start_cpu, time.monotonic() - start
        percent = used / wall * 100
        print("hidden window, connected, managers running: %.3f %% of one core over %.0f s "
              "(target < 0.5 %%) %s" % (percent, wall, "ok" if percent < 0.5 else "OVER"))
    finally:
        end_auto_run(run, process, log)


def failures(bundle, work):
    servers = Servers(secrets.token_hex(16), "unused")
    try:
        # An import from a URL that answers 500: the import fails, nothing becomes current.
        broken = Run(bundle, os.path.join(work, "broken"))
        url_file = os.path.join(broken.work, "url.txt")
        with open(url_file, "w") as f:
            f.write(servers.url("/broken"))
        result_path = os.path.join(broken.work, "result.json")
        plan_path = os.path.join(broken.work, "plan.json")
        with open(plan_path, "w") as f:
            json.dump({"schema": 1, "resultPath": result_path, "exitAfter": True,
                       "stepTimeoutSeconds": STEP_TIMEOUT_SECONDS,
                       "steps": [{"op": "importUrl", "urlFile": url_file,
                                  "expectHost": "127.0.0.1"},
                                 {"op": "connect", "expectTun": False}]}, f)
        broken.start(plan_path)
        status = broken.wait()
        context = "\n--- client output (tail) ---\n" + broken.tail()
        check(os.path.exists(result_path), "no result for the failed import" + context)
        result = read_json(result_path)
        check(result["result"] == "FAIL" and
              result["firstFailure"] == "importUrl:currentProfileExists",
              "failed import result: %s%s" % (json.dumps(result), context))
        check([s["op"] for s in result["steps"]] == ["importUrl"], "a step ran after the failure")
        # The run ends through the controller's normal exit.
        check(status == 0, "failed import: exit status %d%s" % (status, context))
        check(broken.leftover_processes() == [], "left running: %s" % broken.leftover_processes())
        check(broken.leftover_sockets() == [], "socket files left: %s" % broken.leftover_sockets())

        # An invalid plan whose exitAfter is not known yet: invalid-plan result, status 1.
        invalid = Run(bundle, os.path.join(work, "invalid"))
        result_path = os.path.join(invalid.work, "result.json")
        plan_path = os.path.join(invalid.work, "plan.json")
        with open(plan_path, "w") as f:
            json.dump({"schema": 1, "resultPath": result_path, "surprise": True}, f)
        invalid.start(plan_path)
        status = invalid.wait()
        context = "\n--- client output (tail) ---\n" + invalid.tail()
        check(os.path.exists(result_path), "no invalid-plan result" + context)
        check(read_json(result_path) == {"schema": 1, "result": "FAIL",
                                         "firstFailure": "plan-invalid",
                                         "detail": "unknown top-level field: surprise"},
              "invalid-plan result: %s" % read_json(result_path))
        check(status == 1, "invalid plan: exit status %d%s" % (status, context))
        check(invalid.leftover_processes() == [], "left running: %s" % invalid.leftover_processes())
        check(invalid.leftover_sockets() == [], "socket files left: %s" % invalid.leftover_sockets())
    finally:
        servers.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="the bundle directory (holds vostrel)")
    parser.add_argument("--case", required=True,
                        choices=["happy", "failures", "bench", "desktop-proxy", "sigterm", "auto-run",
                                 "idle-cpu"])
    parser.add_argument("--first-frame-probe",
                        help="bench: the first-frame probe program (bench-programs)")
    args = parser.parse_args()
    client = os.path.join(args.bundle, "vostrel")
    if not os.access(client, os.X_OK):
        print("ci_e2e_driver: no client at %s" % client, file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="vostrel-e2e-")
    try:
        if args.case == "happy":
            happy(args.bundle, work)
        elif args.case == "bench":
            happy(args.bundle, work, bench=True, probe=args.first_frame_probe)
        elif args.case == "desktop-proxy":
            desktop_proxy(args.bundle, work)
        elif args.case == "sigterm":
            desktop_proxy(args.bundle, work, end_by_signal=True)
        elif args.case == "auto-run":
            auto_run(args.bundle, work)
        elif args.case == "idle-cpu":
            idle_cpu(args.bundle, work)
        else:
            failures(args.bundle, work)
    except Failure as failure:
        print("ci_e2e_driver %s: FAILED: %s" % (args.case, failure), file=sys.stderr)
        print("(work directory kept: %s)" % work, file=sys.stderr)
        return 1
    if os.environ.get("VOSTREL_E2E_KEEP") != "1":
        shutil.rmtree(work, ignore_errors=True)
    print("ci_e2e_driver %s: ok" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())

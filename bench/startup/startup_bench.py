#!/usr/bin/env python3
"""The client's whole-process figures: cold start, idle memory and exit.

Usage: startup_bench.py <build-dir> [rounds]

Everything runs against the bundle's own client and stand-in core in a private HOME, with a
loopback subscription imported once by an automation plan (the client's own plan runner), so
every later start has a stored profile that the start applies and connects (autoRun on).

- cold start to first frame: bench-programs/vostrel_bench_first_frame around bundle/vostrel,
  beside the bare gtkmm window measured the same way (median of the rounds);
- cold start to first content: the same probe's first frame that already looks like the window
  3 s later, which for the client is its page rather than the empty window it shows first;
- start to the core connected: from the spawn until the profile's mixed port accepts a
  connection (the core's listeners run after the setup of the stored profile);
- idle memory, connected, window shown: VmRSS of the client 5 s after it connected (the core
  is a process of its own and is given beside it), against the bare window's VmRSS;
- exit: from the window's close request (WM_DELETE_WINDOW) until the client process ended,
  connected, with minimise-on-exit off; the core must be gone too.

Targets: start and first content within 1.5x (the core's bare spawn and hello is not part of
this baseline), memory within 1.5x of the bare window, exit under 300 ms.
"""

import ctypes
import http.server
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from ci_e2e_driver import free_port  # noqa: E402
from drop_page_cache import drop_page_cache  # noqa: E402

SUBSCRIPTION = (
    "mixed-port: %d\n"
    "mode: rule\n"
    "proxies:\n"
    "  - name: Bench\n"
    "    type: ss\n"
    "    server: 127.0.0.1\n"
    "    port: 8388\n"
    "    cipher: aes-128-gcm\n"
    "    password: \"bench\"\n"
    "proxy-groups:\n"
    "  - name: Proxy\n"
    "    type: select\n"
    "    proxies: [Bench, DIRECT]\n"
    "rules:\n"
    "  - MATCH,DIRECT\n")


def serve(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/yaml")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Home:
    def __init__(self, work, mixed):
        self.home = os.path.join(work, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "GDK_GL": "disable",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        })
        self.env.pop("VOSTREL_CI_E2E", None)
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "app.vostrel")
        os.makedirs(self.data, mode=0o700, exist_ok=True)
        config = {
            "patchClashConfig": {"mixed-port": mixed, "socks-port": 0, "tun": {"enable": False}},
            "appSetting": {"disclaimerAccepted": True, "autoRun": True,
                           "minimizeOnExit": False, "autoCheckUpdate": False},
        }
        self.write_preferences({"config": json.dumps(config)})

    def preferences_path(self):
        return os.path.join(self.data, "shared_preferences.json")

    def write_preferences(self, preferences):
        with open(self.preferences_path(), "w") as f:
            json.dump(preferences, f)

    def leftovers(self):
        marker = ("HOME=" + self.home).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def reap(self):
        for pid in self.leftovers():
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        time.sleep(0.2)


def import_profile(bundle, work, home, url):
    url_file = os.path.join(work, "url.txt")
    with open(url_file, "w") as f:
        f.write(url + "\n")
    result = os.path.join(work, "result.json")
    plan = {"schema": 1, "resultPath": result, "exitAfter": True, "stepTimeoutSeconds": 60,
            "steps": [{"op": "importUrl", "urlFile": url_file, "expectHost": "127.0.0.1"}]}
    plan_path = os.path.join(work, "plan.json")
    with open(plan_path, "w") as f:
        json.dump(plan, f)
    env = dict(home.env)
    env["VOSTREL_CI_E2E"] = "1"
    with open(os.path.join(work, "import.log"), "w") as log:
        status = subprocess.call([os.path.join(bundle, "vostrel"), "--ci-e2e-plan", plan_path],
                                 env=env, stdout=log, stderr=subprocess.STDOUT, timeout=120)
    home.reap()
    if status != 0 or not os.path.exists(result):
        raise SystemExit("startup_bench: the import run failed (status %d)" % status)
    # The plan run accepted the disclaimer in memory only and the import may have stored its own
    # settings: put the bench's settings back over what the run saved.
    with open(home.preferences_path()) as f:
        preferences = json.load(f)
    config = json.loads(preferences.get("config", "{}"))
    config.setdefault("appSetting", {}).update(
        {"disclaimerAccepted": True, "autoRun": True, "minimizeOnExit": False,
         "autoCheckUpdate": False})
    # No TUN device: it would ask for the administrator's password at every start.
    config.setdefault("patchClashConfig", {}).setdefault("tun", {})["enable"] = False
    preferences["config"] = json.dumps(config)
    home.write_preferences(preferences)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def core_pid(home, client):
    for pid in home.leftovers():
        if pid == client:
            continue
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"VostrelCore" in f.read():
                    return pid
        except OSError:
            continue
    return None


def toplevels(pid):
    """The X toplevel windows whose _NET_WM_PID is `pid`."""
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
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("startup_bench: no X display")
    root = x11.XDefaultRootWindow(display)
    pid_atom = x11.XInternAtom(display, b"_NET_WM_PID", 1)
    parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    found = []
    if pid_atom and x11.XQueryTree(display, root, ctypes.byref(root_out), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
        for i in range(count.value):
            window = children[i]
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            items, after = ctypes.c_ulong(), ctypes.c_ulong()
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


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", XClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(pid):
    """Sends WM_DELETE_WINDOW to the client's toplevel windows, as a window manager does."""
    display, x11, windows = toplevels(pid)
    if not windows:
        raise SystemExit("startup_bench: no window of the client to close")
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for window in windows:
        event = XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = protocols
        event.client.format = 32
        event.client.data[0] = delete
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)


def first_frame(build, program, env):
    probe = os.path.join(build, "bench-programs", "vostrel_bench_first_frame")
    out = subprocess.run([probe, "--content-ms", "3000", "--", program], env=env,
                         capture_output=True, text=True, timeout=60)
    fields = {}
    for line in out.stdout.splitlines():
        for part in line.split():
            if "=" in part:
                key, value = part.split("=", 1)
                try:
                    fields[key] = float(value)
                except ValueError:
                    pass
    if "first_frame_ms" not in fields or fields.get("first_content_ms", -1) < 0:
        raise SystemExit("startup_bench: no first frame from %s: %s" % (program, out.stderr))
    return fields


def tail(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-3000:]
    except OSError:
        return ""


def connected_run(bundle, home, mixed):
    """One start until connected; then memory, then the exit. Returns the figures."""
    output = os.path.join(os.path.dirname(home.home), "connected.log")
    log = open(output, "w")
    started = time.monotonic()
    process = subprocess.Popen([os.path.join(bundle, "vostrel")], env=home.env, stdout=log,
                               stderr=subprocess.STDOUT)
    try:
        deadline = started + 60
        while not port_open(mixed):
            if process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("startup_bench: the client did not connect:\n" + tail(output))
            time.sleep(0.01)
        to_connected = (time.monotonic() - started) * 1000
        time.sleep(5)
        client_rss = rss_kb(process.pid)
        core = core_pid(home, process.pid)
        core_rss = rss_kb(core) if core else 0
        asked = time.monotonic()
        request_close(process.pid)
        status = process.wait(timeout=10)
        exit_ms = (time.monotonic() - asked) * 1000
        time.sleep(0.3)
        left = [pid for pid in home.leftovers() if pid != process.pid]
        return {"connected_ms": to_connected, "client_rss_kb": client_rss,
                "core_rss_kb": core_rss, "exit_ms": exit_ms, "status": status,
                "left": len(left)}
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        log.close()
        home.reap()


def bare_rss(build):
    bare = os.path.join(build, "bench-programs", "vostrel_bench_bare_window")
    process = subprocess.Popen([bare], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        return rss_kb(process.pid)
    finally:
        process.terminate()
        process.wait()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    bundle = os.path.join(build, "bundle")
    bare = os.path.join(build, "bench-programs", "vostrel_bench_bare_window")
    work = tempfile.mkdtemp(prefix="vostrel-startup-bench-")
    mixed = free_port()
    server = serve(SUBSCRIPTION % mixed)
    home = Home(work, mixed)
    try:
        import_profile(bundle, work, home,
                       "http://127.0.0.1:%d/sub" % server.server_address[1])
        client, baseline, runs = [], [], []
        # Both read as installed programs are, then one warm-up of each, then alternate.
        drop_page_cache([bundle, bare])
        first_frame(build, os.path.join(bundle, "vostrel"), home.env)
        home.reap()
        first_frame(build, bare, home.env)
        for _ in range(rounds):
            client.append(first_frame(build, os.path.join(bundle, "vostrel"), home.env))
            home.reap()
            baseline.append(first_frame(build, bare, home.env))
            runs.append(connected_run(bundle, home, mixed))
        bare_kb = statistics.median(bare_rss(build) for _ in range(3))

        def med(rows, key):
            return statistics.median(row[key] for row in rows)

        frame, bare_frame = med(client, "first_frame_ms"), med(baseline, "first_frame_ms")
        client_kb, core_kb = med(runs, "client_rss_kb"), med(runs, "core_rss_kb")
        exits = [row["exit_ms"] for row in runs]
        print("client start-up, median of %d rounds (stored profile, autoRun on, GDK_GL=disable)"
              % rounds)
        print("cold start to first frame   client %7.1f ms   bare gtkmm window %7.1f ms   "
              "ratio %.2fx (target <= 1.5x; the bare core spawn and hello is not in the "
              "baseline)" % (frame, bare_frame, frame / bare_frame))
        content = med(client, "first_content_ms")
        bare_content = med(baseline, "first_content_ms")
        print("cold start to first content  client %7.1f ms   bare gtkmm window %7.1f ms   "
              "ratio %.2fx (target <= 1.5x) %s" % (
                  content, bare_content, content / bare_content,
                  "ok" if content / bare_content <= 1.5 else "OVER"))
        print("start to core connected     client %7.1f ms" % med(runs, "connected_ms"))
        print("idle RSS, connected, shown  client %7.1f MB   bare gtkmm window %7.1f MB   "
              "ratio %.2fx (target <= 1.5x) %s;   core process %.1f MB"
              % (client_kb / 1024, bare_kb / 1024, client_kb / bare_kb,
                 "ok" if client_kb / bare_kb <= 1.5 else "OVER", core_kb / 1024))
        print("exit, close request to end  median %6.1f ms   worst %6.1f ms (target < 300 ms) %s;"
              "   statuses %s, processes left %d"
              % (statistics.median(exits), max(exits),
                 "ok" if max(exits) < 300 else "OVER",
                 sorted({row["status"] for row in runs}), sum(row["left"] for row in runs)))
    finally:
        home.reap()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

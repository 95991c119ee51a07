#!/usr/bin/env python3
"""A long connected run of the real client, sampled from outside.

The client (<bundle>/vostrel) runs an automation plan against the stand-in core and a loopback
subscription server: import, connect, then a waitFile step that holds it connected for the whole
soak. Meanwhile this driver
  - sends requests through the mixed port to a loopback target (a steady light load),
  - every `--update-every` seconds uses the window as a user would, with the pointer and the
    keyboard (XTest): the glass menu's "Update" (the client downloads the subscription again and
    applies it; counted by the subscription server), then the menu's subscription entry, the
    "Servers & groups" sheet (its first build tests the delay of each group's selected proxy),
    Escape, and back to the dashboard,
  - hides the window (unmaps it) and shows it again (a bare second launch) in turns,
  - samples every `--sample-every` seconds the client's RSS, open descriptors and threads, the
    size of its log folder, and the core's RSS and pid, into <work>/soak.csv,
and at the end releases the plan (disconnect, exit), draws <work>/soak.png and prints the figures:
the first and the last window of samples after the warm-up, whether the core was restarted, and
how many updates reached the subscription server.

The taps are at fixed places of the 450 x 720 window (the menu is anchored above its pill, so
its rows do not move with the window's height); they suit the loopback subscription of the e2e
driver, whose headers name no support or cabinet address (three menu rows).

Needs a display and a session bus (scripts/with-desktop); scripts/soak runs it.
"""

import argparse
import csv
import ctypes
import json
import os
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import ci_e2e_driver as e2e  # noqa: E402  (the e2e driver's loopback servers and client run)


def status_field(pid, name):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descriptor_count(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return 0


def core_pid_of(pid):
    """The stand-in core the client started (a child process named VostrelCore)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.find("(") + 1:text.rfind(")")]
        parent = int(text.rsplit(")", 1)[1].split()[1])
        if parent == pid and name.startswith("VostrelCore"):
            return int(entry)
    return 0


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


class Load(threading.Thread):
    """Requests through the mixed port to the loopback target, a few per second."""

    def __init__(self, mixed_port, target_url):
        super().__init__(daemon=True)
        self.mixed_port = mixed_port
        self.target_url = target_url
        self.ok = 0
        self.failed = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.2):
            try:
                e2e.relay_through(self.mixed_port, self.target_url)
                self.ok += 1
            except Exception:  # counted; a failing proxy is a figure of the soak
                self.failed += 1


class Pointer:
    """Taps and keys on the client's window through XTest, in window coordinates."""

    # The glass menu's pill, and its rows from the top for a subscription without support or
    # cabinet address: the subscription page, "Update", the tools.
    MENU = (224, 701)
    MENU_SUBSCRIPTION = (176, 530)
    MENU_UPDATE = (176, 574)
    SERVERS_AND_GROUPS = (133, 289)
    BACK = (28, 68)
    ESCAPE = 0xFF1B

    def __init__(self, pid):
        self.pid = pid
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]

    def _window(self):
        display, x11, windows = e2e.toplevel_windows_of(self.pid)
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        if not display or not windows:
            if display:
                x11.XCloseDisplay(display)
            raise e2e.Failure("the client's window is not there")
        x11.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong)]
        x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        # The process has other toplevels too (the client leader, the tray's); the window is the
        # big one.
        best = None
        for window in windows:
            root = ctypes.c_ulong()
            gx, gy = ctypes.c_int(), ctypes.c_int()
            width, height, border, depth = (ctypes.c_uint() for _ in range(4))
            if x11.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(gx),
                                ctypes.byref(gy), ctypes.byref(width), ctypes.byref(height),
                                ctypes.byref(border), ctypes.byref(depth)):
                if best is None or width.value * height.value > best[1]:
                    best = (window, width.value * height.value)
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        x11.XTranslateCoordinates(display, best[0], x11.XDefaultRootWindow(display), 0, 0,
                                  ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
        return display, x11, x.value, y.value

    def tap(self, place, settle=1.0):
        display, x11, left, top = self._window()
        # A motion first, so the widget under the pointer sees it enter before the press.
        self.xtst.XTestFakeMotionEvent(display, -1, left + place[0], top + place[1], 0)
        x11.XFlush(display)
        time.sleep(0.3)
        self.xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        x11.XFlush(display)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        x11.XFlush(display)
        x11.XCloseDisplay(display)
        time.sleep(settle)

    def key(self, keysym, settle=1.0):
        display, x11, _, _ = self._window()
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        code = x11.XKeysymToKeycode(display, keysym)
        self.xtst.XTestFakeKeyEvent(display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XFlush(display)
        x11.XCloseDisplay(display)
        time.sleep(settle)

    def update_and_browse(self):
        """One round of a user's use: update the subscription, open the groups, come back."""
        self.tap(self.MENU, 1.5)
        self.tap(self.MENU_UPDATE, 3.0)
        self.tap(self.MENU, 1.5)
        self.tap(self.MENU_SUBSCRIPTION, 2.0)
        self.tap(self.SERVERS_AND_GROUPS, 3.0)
        self.key(self.ESCAPE, 1.0)
        self.tap(self.BACK, 1.5)


# --- a small PNG plot, without plotting libraries -------------------------------------------

def write_plot(path, columns, series):
    """One panel per series (name, values), a polyline each, over the sample index."""
    width, panel, margin = 900, 140, 8
    height = panel * len(series)
    pixels = bytearray(b"\xff" * (width * height * 3))

    def put(x, y, colour):
        if 0 <= x < width and 0 <= y < height:
            i = (y * width + x) * 3
            pixels[i:i + 3] = bytes(colour)

    def line(x0, y0, x1, y1, colour):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            put(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    colours = [(31, 119, 180), (214, 39, 40), (44, 160, 44), (148, 103, 189), (255, 127, 14)]
    for index, (name, values) in enumerate(series):
        top = index * panel
        for x in range(width):
            put(x, top, (200, 200, 200))
        if not values:
            continue
        low, high = min(values), max(values)
        # The panel shows from zero, so a flat line reads as flat, not as noise blown up.
        low = min(low, 0)
        span = (high - low) or 1
        points = []
        for i, value in enumerate(values):
            x = margin + int((width - 2 * margin) * i / max(1, len(values) - 1))
            y = top + panel - margin - int((panel - 2 * margin) * (value - low) / span)
            points.append((x, y))
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            line(x0, y0, x1, y1, colours[index % len(colours)])
        if len(points) == 1:
            put(points[0][0], points[0][1], colours[index % len(colours)])
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 3:(y + 1) * width * 3])
                   for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def window_figures(rows, key, warmup, window):
    values = [float(row[key]) for row in rows if float(row["seconds"]) >= warmup]
    if len(values) < 2:
        return None
    first = values[:window] or values[:1]
    last = values[-window:]
    a, b = sum(first) / len(first), sum(last) / len(last)
    return a, b, (b - a) / a * 100 if a else 0.0


def soak(bundle, work, minutes, sample_every, update_every, toggle_every):
    token = "soak" + os.urandom(8).hex()
    mixed = e2e.free_port()
    servers = e2e.Servers(token, "pw-" + os.urandom(6).hex(), mixed)
    run = e2e.Run(bundle, work)
    run.seed_mixed_port(mixed)
    sub_url = servers.url("/sub?token=" + token)
    url_file = os.path.join(work, "url.txt")
    with open(url_file, "w") as f:
        f.write(sub_url + "\n")
    seconds = int(minutes * 60)
    result_path = os.path.join(work, "out", "result.json")
    checkpoint = os.path.join(work, "out", "checkpoint.json")
    release = os.path.join(work, "release")
    plan = {
        "schema": 1,
        "resultPath": result_path,
        "exitAfter": True,
        "stepTimeoutSeconds": seconds + 300,
        "steps": [
            {"op": "importUrl", "urlFile": url_file, "expectHost": "127.0.0.1"},
            {"op": "connect", "expectTun": False, "checkpointPath": checkpoint},
            {"op": "waitFile", "path": release, "timeoutSeconds": seconds + 240},
            {"op": "disconnect"},
        ],
    }
    plan_path = os.path.join(work, "plan.json")
    with open(plan_path, "w") as f:
        json.dump(plan, f)
    install_link = "vostrel://install-config?url=" + urllib.parse.quote(sub_url, safe="")
    logs = os.path.join(run.env["XDG_DATA_HOME"], "app.vostrel", "logs")
    csv_path = os.path.join(work, "soak.csv")
    columns = ["seconds", "client_rss_kb", "fds", "threads", "log_bytes", "core_rss_kb",
               "core_pid", "updates", "requests_ok", "requests_failed"]
    rows = []
    load = None
    rounds = 0
    hits_before = 0
    run.start(plan_path)
    pointer = Pointer(run.process.pid)

    def show():
        # A bare second launch presents the running instance's window.
        subprocess.run([os.path.join(bundle, "vostrel")], env=run.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        time.sleep(1.0)

    def hide():
        display, x11, windows = e2e.toplevel_windows_of(run.process.pid)
        for window in windows:
            x11.XUnmapWindow(display, window)
        if display:
            x11.XFlush(display)
            x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
            x11.XCloseDisplay(display)

    def updates():
        # What reached the subscription server since the client connected.
        return servers.subscription_hits - hits_before

    try:
        deadline = time.monotonic() + 120
        while not os.path.exists(checkpoint):
            if run.process.poll() is not None or time.monotonic() > deadline:
                raise e2e.Failure("the client did not connect\n" + run.tail())
            time.sleep(0.1)
        hits_before = servers.subscription_hits
        load = Load(mixed, servers.target_url())
        load.start()
        started = time.monotonic()
        next_sample = next_update = next_toggle = 0.0
        hidden = False
        with open(csv_path, "w", newline="") as out:
            writer = csv.DictWriter(out, fieldnames=columns)
            writer.writeheader()
            while time.monotonic() - started < seconds:
                if run.process.poll() is not None:
                    raise e2e.Failure("the client ended during the soak\n" + run.tail())
                now = time.monotonic() - started
                if now >= next_update and now > 0:
                    if hidden:
                        show()
                        hidden = False
                        next_toggle = now + toggle_every
                    pointer.update_and_browse()
                    rounds += 1
                    next_update = time.monotonic() - started + update_every
                elif now >= next_toggle:
                    if hidden:
                        show()
                    else:
                        hide()
                    hidden = not hidden
                    next_toggle = now + toggle_every
                if now >= next_sample:
                    pid = run.process.pid
                    core = core_pid_of(pid)
                    row = {
                        "seconds": round(now, 1),
                        "client_rss_kb": status_field(pid, "VmRSS"),
                        "fds": descriptor_count(pid),
                        "threads": status_field(pid, "Threads"),
                        "log_bytes": folder_bytes(logs),
                        "core_rss_kb": status_field(core, "VmRSS") if core else 0,
                        "core_pid": core,
                        "updates": updates(),
                        "requests_ok": load.ok,
                        "requests_failed": load.failed,
                    }
                    rows.append(row)
                    writer.writerow(row)
                    out.flush()
                    next_sample = now + sample_every
                time.sleep(0.5)
    finally:
        if load:
            load.stopping.set()
        open(release, "w").close()
        status = run.wait()
        servers.close()
    if rows:
        write_plot(os.path.join(work, "soak.png"), columns,
                   [(key, [float(row[key]) for row in rows])
                    for key in ("client_rss_kb", "fds", "threads", "log_bytes", "core_rss_kb")])
    warmup = min(600, seconds / 4)
    window = max(1, int(min(1800, seconds / 4) / sample_every))
    print("soak of %.0f min: %d samples, %d rounds of use, %d requests through the mixed port "
          "(%d failed), client exit status %d"
          % (minutes, len(rows), rounds, load.ok if load else 0, load.failed if load else 0,
             status))
    # Every round's "Update" must reach the server, or the soak did not update what it says.
    updated = updates() >= rounds
    print("  updates that reached the subscription server: %d of %d rounds %s"
          % (updates(), rounds, "ok" if updated else "MISSED"))
    flat = True
    for key, label in (("client_rss_kb", "client RSS (KiB)"), ("fds", "descriptors"),
                       ("threads", "threads"), ("core_rss_kb", "core RSS (KiB)")):
        figures = window_figures(rows, key, warmup, window)
        if figures:
            first, last, change = figures
            # Growth is what a long run must not show; memory handed back is no fault.
            ok = change <= 5
            flat = flat and (ok or key == "core_rss_kb")
            print("  %-18s first window %10.1f, last window %10.1f (%+.1f %%; target: at most "
                  "+5 %%) %s" % (label, first, last, change, "ok" if ok else "OVER"))
    cores = sorted({row["core_pid"] for row in rows if row["core_pid"]})
    print("  core processes seen: %d (target: 1, no restart) %s"
          % (len(cores), "ok" if len(cores) == 1 else "RESTARTED"))
    print("  log folder: %d bytes at the end" % (rows[-1]["log_bytes"] if rows else 0))
    print("  samples: %s, plot: %s (panels from the top: client RSS, descriptors, threads, "
          "log folder, core RSS; each from 0 to its largest sample)"
          % (csv_path, os.path.join(work, "soak.png")))
    return 0 if status == 0 and len(cores) == 1 and updated else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--minutes", type=float, default=120)
    parser.add_argument("--sample-every", type=float, default=10)
    parser.add_argument("--update-every", type=float, default=60)
    parser.add_argument("--toggle-every", type=float, default=30)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    try:
        return soak(os.path.abspath(args.bundle), os.path.abspath(args.work), args.minutes,
                    args.sample_every, args.update_every, args.toggle_every)
    except e2e.Failure as failure:
        print("soak failed: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())

"""Shared by the control panel's tests: a sensorsim server on a fresh device root, and JSON calls to it."""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_STYLE = os.path.join(REPO, "sim/device/hd1/moduleConfig/sensorConfig/style/Style.xml")
STARTUP_SECONDS = 30


def sensorsim_program():
    program = os.environ.get("SENSORSIM", os.path.join(REPO, "build/tools/sensorsim/sensorsim"))
    if not os.access(program, os.X_OK):
        raise RuntimeError("no sensorsim at %s: build it, or point SENSORSIM at it" % program)
    return program


class NoRedirect(urllib.request.HTTPRedirectHandler):
    """Leaves a redirect to the test: the answer that sets the cookie is the one to look at."""

    def redirect_request(self, *args, **kwargs):
        return None


class Server:
    """`sensorsim serve --http 0` on a device root. The server reports the address to open: its port and the
    secret of the run, which every call sends unless told otherwise."""

    def __init__(self, root, *options, http_port=0):
        self.root = root
        self.options = list(options)
        self.http_port = http_port
        self.process = None
        self.port = None
        self.secret = None
        self.page = None

    def start(self):
        command = [sensorsim_program(), "--root", self.root] + self.options + ["serve", "--http", str(self.http_port)]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        # The server says where it listens once it serves; until then it says nothing else that matters.
        deadline = time.monotonic() + STARTUP_SECONDS
        seen = []
        while self.port is None:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stderr], [], [], max(left, 0))
            if not ready:
                self.stop()
                raise RuntimeError("sensorsim did not report its port: %s" % seen)
            line = self.process.stderr.readline()
            if not line:
                raise RuntimeError("sensorsim ended before serving (%s): %s" % (self.process.wait(), seen))
            seen.append(line.strip())
            printed = re.search(r"control panel on (http://\S+)", line)
            if printed:
                self.page = printed.group(1)
                address = urllib.parse.urlsplit(self.page)
                self.secret = urllib.parse.parse_qs(address.query)["token"][0]
                self.port = address.port
        return self

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def stop(self):
        """SIGTERM, as a user stops it; the exit status tells whether it ended cleanly."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=STARTUP_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = "still running %d s after SIGTERM" % STARTUP_SECONDS
        self.process.stderr.close()
        self.process = None
        self.port = None
        self.secret = None
        return status

    def fetch(self, method, path, data=None, headers=None, secret=True):
        """(HTTP status, headers, body bytes), redirects not followed; with `secret` false the request goes
        without the secret of the run."""
        all_headers = dict(headers or {})
        if secret:
            all_headers.setdefault("Authorization", "Bearer " + self.secret)
        request = urllib.request.Request(self.url + path, data=data, method=method, headers=all_headers)
        opener = urllib.request.build_opener(NoRedirect)
        try:
            with opener.open(request, timeout=STARTUP_SECONDS) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as refusal:
            return refusal.code, refusal.headers, refusal.read()

    def call(self, method, path, body=None, headers=None, raw=None, secret=True):
        """(HTTP status, decoded JSON answer). `raw` sends those bytes as the body instead of `body`."""
        data = raw
        all_headers = dict(headers or {})
        if body is not None:
            data = json.dumps(body).encode()
        if data is not None:
            all_headers.setdefault("Content-Type", "application/json")
        status, _, answer = self.fetch(method, path, data, all_headers, secret)
        return status, json.loads(answer.decode())

    def ok(self, method, path, body=None):
        status, answer = self.call(method, path, body)
        if status != 200:
            raise AssertionError("%s %s: HTTP %d %s" % (method, path, status, answer))
        return answer


class DeviceRoot:
    """A fresh device root, made from the sample tree by the server's first start, removed afterwards."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="panel-test-")
        self.path = os.path.join(self.folder, "root")

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def wait_until(condition, what, seconds=STARTUP_SECONDS):
    """Polls `condition` until it gives a true value, which it returns; fails naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def png_image(data):
    """(width, height, [luma of each pixel]) of an 8-bit RGB PNG, read with zlib and the PNG row filters."""
    import struct
    import zlib
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b = previous[x]
            c = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    lumas = [0.299 * row[x] + 0.587 * row[x + 1] + 0.114 * row[x + 2] for row in rows for x in range(0, stride, 3)]
    return width, height, lumas


def jpeg_size(data):
    """(width, height) from a JPEG's frame header."""
    assert data[:3] == b"\xff\xd8\xff", "no JPEG"
    at = 2
    while at < len(data):
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[at + 7:at + 9], "big"), int.from_bytes(data[at + 5:at + 7], "big")
        at += 2 + length
    raise AssertionError("no frame header")


def sample_tabs():
    """The sample style's tabs in order: [(key, [(id, type), ...])]. Without the notes (ids 0 and 1): the
    library keeps a note only while the setting it explains is hidden."""
    import xml.etree.ElementTree as ET
    tabs = []
    for tab in ET.parse(SAMPLE_STYLE).getroot():
        controls = [(int(element.get("id")), element.get("type")) for element in tab
                    if element.get("id") is not None and element.get("value") is not None]
        tabs.append((tab.get("key"), controls))
    return tabs


class DelayingProxy:
    """A TCP relay to the panel that holds each piece of every answer for a random 0 to `most` seconds, each
    connection on its own: the network latency under which the answers of requests sent one after another on
    different connections can arrive in another order. With `events_latency`, every piece of an event stream
    (GET /api/events) arrives that many seconds after the server sent it, as on a slower path: its states
    come after the answers of later requests. stop() drops every connection, as a network that goes away
    does."""

    def __init__(self, target_port, most=0.15, seed=29, events_latency=0):
        import random
        import socket
        import threading
        self.target_port = target_port
        self.most = most
        self.events_latency = events_latency
        self.random = random.Random(seed)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.listener.listen(64)
        self.connections = []
        self.running = True
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        import socket
        import threading
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.connections += [client, server]
            # The request's first bytes tell an event stream: they reach the server before any answer comes.
            kind = {"events": None, "known": threading.Event()}
            threading.Thread(target=self.relay, args=(client, server, None, kind), daemon=True).start()
            threading.Thread(target=self.relay, args=(server, client, self.most, kind), daemon=True).start()

    def relay(self, source, sink, most, kind):
        import queue
        import socket
        import threading
        pending, sender = None, None
        try:
            while True:
                data = source.recv(65536)
                if most is None and not kind["known"].is_set():
                    kind["events"] = data.startswith(b"GET /api/events")
                    kind["known"].set()
                if most is not None and kind["events"] and self.events_latency:
                    if sender is None:
                        pending = queue.Queue()
                        sender = threading.Thread(target=self.deliver, args=(pending, sink), daemon=True)
                        sender.start()
                    pending.put((time.monotonic() + self.events_latency, data))
                    if not data:
                        return
                    continue
                if not data:
                    break
                if most:
                    with self.lock:
                        delay = self.random.uniform(0, most)
                    time.sleep(delay)
                sink.sendall(data)
        except OSError:
            pass
        if pending is not None:
            pending.put((0, b""))
            return
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def deliver(self, pending, sink):
        """Sends each piece at its time, in order; an empty piece ends the connection."""
        import socket
        while True:
            due, data = pending.get()
            if not data:
                break
            time.sleep(max(0, due - time.monotonic()))
            try:
                sink.sendall(data)
            except OSError:
                break
        try:
            sink.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def stop(self):
        import socket
        self.running = False
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            for end in self.connections:
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                end.close()
            self.connections = []

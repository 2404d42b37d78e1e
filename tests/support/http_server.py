#!/usr/bin/env python3
"""A scriptable HTTP/1.1 server for the tests, on 127.0.0.1 only.

Prints "PORT <n>" on its first line once it listens. Routes:
  /status/<code>[?body=N]      answers <code> with N pattern bytes (default 0)
  /file/<name>[?size=N&seed=S] a file of N pattern bytes; the server's state
                               for <name> (set with /__set) overrides size,
                               seed, range ("honour"/"ignore"), lastmod, etag,
                               rate (bytes/s), drop (close after this offset,
                               once), pause (stop sending after this offset
                               for pausefor seconds, default 10, once),
                               status, path (serve the bytes of that local
                               file instead of the pattern)
  /stall                       reads the request and never answers
  /redirect?to=<path>          302 to <path>
  /slowheaders?delay=S         waits S seconds, then answers 200 with no body
  /creative/<kind>             an ad creative: png (a 4x4 PNG image), text (text/plain),
                               html (text/html), broken (image/png that is no image)
  /__set?name=X&k=v...         changes the state of file X
  /__stats                     JSON: requests seen and body bytes sent, per path
  /__reset                     clears the counters
The pattern byte at offset i for seed s is pattern(s, i) in http_server.h.
"""
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

STATE = {}
STATS = {"requests": [], "bytes": {}}
LOCK = threading.Lock()
CHUNK = 65536


def pattern(seed, offset, length):
    """byte i = (i * 131 + seed * 7 + (i >> 13)) & 0xff; it repeats every 2**21 bytes."""
    period = 1 << 21
    base = _PERIODS.get(seed)
    if base is None:
        s7 = seed * 7
        base = bytes(((i * 131 + s7 + (i >> 13)) & 0xFF) for i in range(period))
        _PERIODS[seed] = base
    out = bytearray()
    while length > 0:
        start = offset % period
        n = min(length, period - start)
        out += base[start:start + n]
        offset += n
        length -= n
    return bytes(out)


_PERIODS = {}


def read_file(path, offset, length):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def png(width=4, height=4, rgb=(200, 40, 40)):
    """A small solid-colour PNG image."""
    import struct
    import zlib

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


CREATIVES = {
    "png": lambda: ("image/png", png()),
    "text": lambda: ("text/plain; charset=utf-8", "إعلان Pellamo".encode()),
    "html": lambda: ("text/html", b"<html><body>ad</body></html>"),
    "broken": lambda: ("image/png", b"not an image at all"),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def count(self, n):
        with LOCK:
            p = urlparse(self.path).path
            STATS["bytes"][p] = STATS["bytes"].get(p, 0) + n

    def send_body(self, data_fn, start, length, rate=0, drop=None, pause=None, pause_for=0):
        sent = 0
        t0 = time.time()
        while sent < length:
            n = min(CHUNK, length - sent)
            if pause is not None and start + sent < pause < start + sent + n:
                n = pause - (start + sent)
            if drop is not None and start + sent + n > drop:
                n = drop - (start + sent)
                if n > 0:
                    self.wfile.write(data_fn(start + sent, n))
                    self.count(n)
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True
                return
            try:
                self.wfile.write(data_fn(start + sent, n))
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
                return
            self.count(n)
            sent += n
            if pause is not None and start + sent == pause:
                time.sleep(pause_for)  # the bytes before it are on their way meanwhile
                pause = None
                t0 += pause_for
            if rate:
                # Paced to the rate; after a stall (a loaded machine) the pace
                # goes on from where it is instead of catching up in a burst.
                now = time.time()
                ahead = sent / rate - (now - t0)
                if ahead > 0:
                    time.sleep(ahead)
                elif -ahead > n / rate:
                    t0 = now - sent / rate

    def do_HEAD(self):
        self.handle_any(head=True)

    def do_GET(self):
        self.handle_any(head=False)

    def handle_any(self, head):
        u = urlparse(self.path)
        q = {k: v[-1] for k, v in parse_qs(u.query).items()}
        with LOCK:
            STATS["requests"].append({"path": u.path, "headers": {k: v for k, v in self.headers.items()}})
        parts = u.path.strip("/").split("/")
        if u.path == "/__stats":
            with LOCK:
                body = json.dumps(STATS).encode()
            return self.simple(200, body, "application/json")
        if u.path == "/__reset":
            with LOCK:
                STATS["requests"].clear()
                STATS["bytes"].clear()
            return self.simple(200, b"")
        if u.path == "/__set":
            name = q.pop("name")
            with LOCK:
                STATE.setdefault(name, {}).update(q)
            return self.simple(200, b"")
        if u.path == "/stall":
            time.sleep(120)
            return
        if u.path == "/slowheaders":
            time.sleep(float(q.get("delay", "1")))
            return self.simple(200, b"")
        if u.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", q.get("to", "/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts[0] == "status" and len(parts) > 1:
            code = int(parts[1])
            n = int(q.get("body", "0"))
            self.send_response(code)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            if not head:
                self.send_body(lambda o, l: pattern(0, o, l), 0, n)
            return
        if parts[0] == "file" and len(parts) > 1:
            return self.file(parts[1], q, head)
        if parts[0] == "creative" and len(parts) > 1 and parts[1] in CREATIVES:
            ctype, body = CREATIVES[parts[1]]()
            return self.simple(200, body, ctype)
        return self.simple(404, b"")

    def file(self, name, q, head):
        with LOCK:
            st = dict(q)
            st.update(STATE.get(name, {}))
        size = int(st.get("size", "1024"))
        seed = int(st.get("seed", "1"))
        local = st.get("path")
        if local is not None:
            size = os.path.getsize(local)
        status = int(st.get("status", "200"))
        rate = int(st.get("rate", "0"))
        drop = st.get("drop")
        if drop is not None:
            drop = int(drop)
            with LOCK:  # a drop happens once
                STATE.setdefault(name, {}).pop("drop", None)
        pause = st.get("pause")
        pause_for = float(st.get("pausefor", "10"))
        if pause is not None:
            pause = int(pause)
            with LOCK:  # so does a pause
                STATE.setdefault(name, {}).pop("pause", None)
        lastmod = st.get("lastmod", "Mon, 01 Jan 2024 00:00:00 GMT")
        etag = st.get("etag", '"v%d"' % seed)
        honour = st.get("range", "honour") == "honour"
        if status != 200:
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start, end = 0, size - 1
        partial = False
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if rng and honour and rng.startswith("bytes="):
            ok = if_range is None or if_range == lastmod or if_range == etag
            if ok:
                a, _, b = rng[6:].partition("-")
                if a.isdigit():
                    start = int(a)
                    end = int(b) if b.isdigit() else size - 1
                    if start >= size:
                        self.send_response(416)
                        self.send_header("Content-Range", "bytes */%d" % size)
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    partial = True
        length = end - start + 1
        self.send_response(206 if partial else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.send_header("Last-Modified", lastmod)
        self.send_header("ETag", etag)
        if honour:
            self.send_header("Accept-Ranges", "bytes")
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not head:
            if local is not None:
                self.send_body(lambda o, l: read_file(local, o, l), start, length, rate, drop, pause, pause_for)
            else:
                self.send_body(lambda o, l: pattern(seed, o, l), start, length, rate, drop, pause, pause_for)

    def simple(self, code, body, ctype="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    srv = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % srv.server_address[1], flush=True)
    # End with the parent: the tests close our stdin when they are done.
    threading.Thread(target=lambda: (sys.stdin.read(), srv.shutdown()), daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A loopback file share for the tests: both server kinds, tokens, ranges, scripted faults.

Files are served from --root; the share path "/games/x/a.zst" is the file root/games/x/a.zst.
The file-server kind answers under /api/v2/user/ (token with basic auth, dirs, files, bearer
token); the catalogue kind answers "/папка/<folder>?key=K" and "/файл/<file>?key=K".

Control endpoints (no auth), JSON bodies:
  POST /_control/script   {"path": share path or "token", "range_start": n (optional), "steps": [...]}
      file steps:  {"status": n} | {"cut_after": bytes} | {"ignore_range": true} | {"delay_ms": n}
                   | {"range_from": n} (a ranged request answered 206 from byte n, whatever it asked)
                   | {"body": "raw text"} (answered 200 with that body instead of the file)
                   | {"endless": true} (200 without a length, bytes until the client hangs up; at most
                     64 MiB, or "mib" MiB when given)
                   any file step with "again": true answers every later request too
                   | {"stall_after": bytes} (then nothing until the client hangs up; logged as "stall")
                   | {"hold": true} (logged as kind "held", then answered once /_control/release is posted)
      token steps: {"status": n} | {"body": "raw text"} | {"same": true}
  POST /_control/expire   every token issued so far stops working
  POST /_control/release  the held answers go on, and later ones are not held
  POST /_control/listing  {"folder": share path, "entries": [...]} answered as that folder's listing
  GET  /_control/log      every request so far (a file answer's entry has "sent": its body bytes
                          written, once they are)
  POST /_control/clear-log
The chosen port is printed as "PORT <n>" on standard output. --rate-mbps caps every file answer
at that many MB/s (the benchmarks' stand-in for a slower share).
"""
import argparse
import base64
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR_MODE = 0x80000000 | 0o755
FILE_MODE = 0o644


class State:
    def __init__(self, root, user, password, token):
        self.lock = threading.Lock()
        self.root = os.path.realpath(root)
        self.user = user
        self.password = password
        self.valid = {token}
        self.latest = token
        self.issued = 0
        self.scripts = {}  # (path, range_start or None) -> [steps]
        self.listings = {}
        self.log = []
        self.rate = 0  # bytes per second of a file answer; 0: as fast as it goes
        self.released = threading.Event()

    def next_step(self, path, range_start):
        with self.lock:
            for key in ((path, range_start), (path, None)):
                steps = self.scripts.get(key)
                if steps:
                    return steps[0] if steps[0].get("again") else steps.pop(0)
        return None

    def local(self, share_path):
        p = os.path.realpath(os.path.join(self.root, share_path.lstrip("/")))
        if p != self.root and not p.startswith(self.root + os.sep):
            return None
        return p


def decode_path(raw):
    return urllib.parse.unquote_to_bytes(raw).decode("utf-8", "replace")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None
    # As servers in the field do: a short answer (a head, a one-byte range) would otherwise wait
    # for the client's delayed acknowledgement, about 40 ms on this machine's loopback.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    # ----- plumbing
    def record(self, kind, share_path, status):
        entry = {
            "method": self.command,
            "raw": self.raw_target,
            "kind": kind,
            "path": share_path,
            "range": self.headers.get("Range"),
            "auth": self.headers.get("Authorization"),
            "qvi": self.headers.get("X-QVI-Token"),
            "key": self.query.get("key"),
            "status": status,
            "sent": None,
        }
        with self.state.lock:
            self.state.log.append(entry)
        return entry

    def sent(self, entry, n):
        with self.state.lock:
            entry["sent"] = n

    def reply(self, status, body=b"", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def reply_json(self, status, doc):
        self.reply(status, json.dumps(doc, ensure_ascii=False), {"Content-Type": "application/json"})

    def parse(self):
        # The request line arrives as latin-1 text; raw UTF-8 bytes are turned back into bytes.
        target = self.path.encode("latin-1")
        self.raw_target = target.decode("utf-8", "replace")
        split = urllib.parse.urlsplit(target)
        self.url_path = decode_path(split.path)
        self.query = {k.decode("utf-8", "replace"): v[0].decode("utf-8", "replace")
                      for k, v in urllib.parse.parse_qs(split.query, keep_blank_values=True).items()}

    def body_json(self):
        n = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(n) if n else b""
        return json.loads(data.decode("utf-8")) if data else {}

    def bearer_ok(self):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return False
        with self.state.lock:
            return auth[len("Bearer "):] in self.state.valid

    def key_ok(self):
        key = self.query.get("key")
        with self.state.lock:
            return key is not None and key in self.state.valid

    # ----- endpoints
    def do_POST(self):
        self.parse()
        st = self.state
        doc = self.body_json()
        p = self.url_path
        if p == "/_control/script":
            with st.lock:
                st.scripts[(doc["path"], doc.get("range_start"))] = list(doc["steps"])
        elif p == "/_control/release":
            st.released.set()
        elif p == "/_control/expire":
            with st.lock:
                st.valid = set()
        elif p == "/_control/listing":
            with st.lock:
                st.listings[doc["folder"].rstrip("/") or "/"] = doc["entries"]
        elif p == "/_control/clear-log":
            with st.lock:
                st.log = []
        else:
            return self.reply(404, "no such control")
        self.reply_json(200, {"ok": True})

    def do_GET(self):
        self.parse()
        p = self.url_path
        if p == "/_control/log":
            with self.state.lock:
                log = list(self.state.log)
            return self.reply_json(200, log)
        if p == "/api/v2/user/token":
            return self.token()
        if p == "/api/v2/user/dirs":
            if not self.bearer_ok():
                self.record("dirs", self.query.get("path"), 401)
                return self.reply(401, "unauthorized")
            return self.listing("dirs", self.query.get("path", "/"), catalog=False)
        if p == "/api/v2/user/files":
            if not self.bearer_ok():
                self.record("files", self.query.get("path"), 401)
                return self.reply(401, "unauthorized")
            return self.file("files", self.query.get("path", ""))
        if p.startswith("/папка/"):
            share = "/" + p[len("/папка/"):]
            if not self.key_ok():
                self.record("catalog_dir", share, 401)
                return self.reply(401, "unauthorized")
            return self.listing("catalog_dir", share, catalog=True)
        if p.startswith("/файл/"):
            share = "/" + p[len("/файл/"):]
            if not self.key_ok():
                self.record("catalog_file", share, 401)
                return self.reply(401, "unauthorized")
            return self.file("catalog_file", share)
        self.record("unknown", p, 404)
        self.reply(404, "not found")

    def token(self):
        st = self.state
        step = st.next_step("token", None)
        if step and "status" in step:
            self.record("token", None, step["status"])
            return self.reply(step["status"], "scripted")
        if step and "body" in step:
            self.record("token", None, 200)
            return self.reply(200, step["body"], {"Content-Type": "application/json"})
        auth = self.headers.get("Authorization") or ""
        ok = False
        if auth.startswith("Basic "):
            try:
                user, _, pw = base64.b64decode(auth[6:]).decode("utf-8").partition(":")
                ok = user == st.user and pw == st.password
            except Exception:
                ok = False
        if not ok:
            self.record("token", None, 401)
            return self.reply(401, "bad login")
        with st.lock:
            if not (step and step.get("same")):
                st.issued += 1
                st.latest = "tok-%d" % st.issued
            st.valid.add(st.latest)
            tok = st.latest
        self.record("token", None, 200)
        self.reply_json(200, {"access_token": tok, "expires_at": "2099-01-01T00:00:00Z"})

    def listing(self, kind, share, catalog):
        st = self.state
        folder = share.rstrip("/") or "/"
        if not folder.startswith("/"):
            folder = "/" + folder
        with st.lock:
            scripted = st.listings.get(folder)
        if scripted is not None:
            self.record(kind, folder, 200)
            return self.reply_json(200, scripted)
        local = st.local(folder)
        if local is None or not os.path.isdir(local):
            self.record(kind, folder, 404)
            return self.reply(404, "no such folder")
        out = []
        for name in sorted(os.listdir(local)):
            full = os.path.join(local, name)
            is_dir = os.path.isdir(full)
            size = 0 if is_dir else os.path.getsize(full)
            if catalog:
                out.append({"name": name, "size": size, "папка": is_dir})
            else:
                out.append({"name": name, "size": size, "mode": DIR_MODE if is_dir else FILE_MODE,
                            "last_modified": int(os.path.getmtime(full) * 1000)})
        self.record(kind, folder, 200)
        self.reply_json(200, out)

    def file(self, kind, share):
        st = self.state
        rng = self.headers.get("Range")
        start = end = None
        if rng and rng.startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            start = int(a) if a else None
            end = int(b) if b else None
        step = st.next_step(share, start)
        if step and "delay_ms" in step:
            time.sleep(step["delay_ms"] / 1000.0)
        if step and step.get("hold"):
            self.record("held", share, 0)
            st.released.wait(120)
        if step and "status" in step:
            self.record(kind, share, step["status"])
            return self.reply(step["status"], "scripted failure")
        if step and "body" in step:
            self.record(kind, share, 200)
            return self.reply(200, step["body"])
        if step and step.get("endless"):
            return self.endless(kind, share, step.get("mib", 64))
        local = st.local(share)
        if local is None or not os.path.isfile(local):
            self.record(kind, share, 404)
            return self.reply(404, "not found")
        size = os.path.getsize(local)
        if step and step.get("ignore_range"):
            start = None
        if step and "range_from" in step and start is not None:
            start = step["range_from"]
        if start is None:
            status, first, last = 200, 0, size - 1
            headers = {}
        else:
            if start >= size:
                self.record(kind, share, 416)
                return self.reply(416, "", {"Content-Range": "bytes */%d" % size})
            last = size - 1 if end is None else min(end, size - 1)
            status, first = 206, start
            headers = {"Content-Range": "bytes %d-%d/%d" % (first, last, size)}
        length = last - first + 1 if size > 0 else 0
        cut = step.get("cut_after") if step else None
        stall = step.get("stall_after") if step else None
        if stall is not None:
            cut = stall
        entry = self.record(kind, share, status)
        self.sent(entry, 0)
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        sent = 0
        limit = length if cut is None else min(cut, length)
        began = time.monotonic()
        with open(local, "rb") as f:
            f.seek(first)
            while sent < limit:
                piece = f.read(min(1 << 20, limit - sent))
                if not piece:
                    break
                self.wfile.write(piece)
                sent += len(piece)
                self.sent(entry, sent)
                if st.rate:
                    ahead = began + sent / st.rate - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
        if stall is not None:
            self.wfile.flush()
            self.stall(share)
        if cut is not None:
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def endless(self, kind, share, mib):
        # Bounded all the same: a client that never stops gets `mib` MiB.
        self.record(kind, share, 200)
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        block = b"e" * 65536
        try:
            for _ in range(16 * mib):
                self.wfile.write(block)
        except OSError:
            pass

    def stall(self, share):
        # Sends nothing more until the client hangs up, for at most 30 s.
        ended = "server"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.connection], [], [], 0.05)
            if ready:
                ended = "client"
                break
        with self.state.lock:
            self.state.log.append({"kind": "stall", "path": share, "ended": ended})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients hang up on purpose (a stopped transfer, a refused certificate).
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user", default="player")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--token", default="tok-0")
    ap.add_argument("--rate-mbps", type=float, default=0)
    args = ap.parse_args()

    Handler.state = State(args.root, args.user, args.password, args.token)
    Handler.state.rate = args.rate_mbps * 1e6
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

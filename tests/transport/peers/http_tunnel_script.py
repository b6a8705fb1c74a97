#!/usr/bin/python3
"""Test fixture: an HTTP tunnel script for the tunnel channel's cross-checks.

Answers the commands in the query (?a=c|t|r|w|s|l|x) as the tunnel channel expects: every
body starts with "OK:" or "ER:". It checks Basic credentials and refuses (400) a request
that is not "Cache-Control: no-store,no-cache" or a POST that is not octet-stream with a
Content-Length; it keeps one TCP connection per tunnel port and opens it on the connect
command. Standard library only.

    http_tunnel_script.py --port P [--user U --password W] [--cert CHAIN --key KEY]

With --cert and --key it serves https (the PEM chain file holds the leaf first).
"""

import argparse
import base64
import select
import socket
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PING_SECONDS = 120
WAIT_SECONDS = 2.0   # the wait command answers within the channel's 15 s
READ_SECONDS = 0.2   # a read waits this long for the first byte
READ_LIMIT = 65536


class Tunnel:
    def __init__(self, port, sock):
        self.port = port
        self.sock = sock
        self.lock = threading.Lock()
        self.closed = threading.Event()


class Tunnels:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_id = {}
        self.by_port = {}
        self.next_port = 5

    def connect(self, session, host, port):
        with self.lock:
            tunnel = self.by_id.get(session)
            if tunnel and not tunnel.closed.is_set():
                return tunnel
        sock = socket.create_connection((host, port), timeout=10)
        sock.settimeout(None)
        with self.lock:
            tunnel = Tunnel(self.next_port, sock)
            self.next_port += 1
            self.by_id[session] = tunnel
            self.by_port[tunnel.port] = tunnel
            return tunnel

    def find_id(self, session):
        with self.lock:
            return self.by_id.get(session)

    def find_port(self, port):
        with self.lock:
            return self.by_port.get(port)

    def close(self, port):
        with self.lock:
            tunnel = self.by_port.pop(port, None)
            for key, value in list(self.by_id.items()):
                if value is tunnel:
                    del self.by_id[key]
        if tunnel:
            tunnel.closed.set()
            try:
                tunnel.sock.close()
            except OSError:
                pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, status=200, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def authorised(self):
        expected = self.server.credentials
        if expected is None:
            return True
        if self.headers.get("Authorization", "") == "Basic " + expected:
            return True
        self.answer(b"", 401, {"WWW-Authenticate": 'Basic realm="tunnel"'})
        return False

    def do_GET(self):
        self.command_of(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        self.command_of(body)

    def well_formed(self):
        """Every tunnel request is uncached, and a write carries octet-stream."""
        if self.headers.get("Cache-Control", "") != "no-store,no-cache":
            self.answer(b"", 400)
            return False
        if self.command == "POST" and (
                self.headers.get("Content-Type", "") != "application/octet-stream"
                or self.headers.get("Content-Length") is None):
            self.answer(b"", 400)
            return False
        return True

    def command_of(self, body):
        if not self.authorised() or not self.well_formed():
            return
        query = parse_qs(urlsplit(self.path).query)
        get = lambda name: query.get(name, [""])[0]
        command = get("a")
        tunnels = self.server.tunnels
        try:
            if command == "c":
                tunnel = tunnels.connect(get("id"), get("s"), int(get("p")))
                # Long-lived: held until the channel drops it or the tunnel closes.
                tunnel.closed.wait(60)
                self.answer(b"OK:")
                return
            if command == "t":
                tunnel = tunnels.find_id(get("id"))
                if tunnel is None:
                    self.answer(b"ER:not connected")
                else:
                    self.answer(b"OK:%d\n%d\n" % (tunnel.port, PING_SECONDS))
                return
            tunnel = tunnels.find_port(int(get("port") or "0"))
            if command == "x":
                if tunnel:
                    tunnels.close(tunnel.port)
                self.answer(b"OK:")
                return
            if tunnel is None:
                self.answer(b"ER:no such tunnel")
                return
            if command == "l":
                self.answer(b"OK:")
            elif command == "w":
                with tunnel.lock:
                    tunnel.sock.sendall(body)
                self.answer(b"OK:")
            elif command == "s":
                ready, _, _ = select.select([tunnel.sock], [], [], WAIT_SECONDS)
                self.answer(b"OK:" if ready else b"ER:no data")
            elif command == "r":
                ready, _, _ = select.select([tunnel.sock], [], [], READ_SECONDS)
                data = tunnel.sock.recv(READ_LIMIT) if ready else b""
                if ready and not data:
                    tunnels.close(tunnel.port)
                    self.answer(b"ER:target closed")
                else:
                    self.answer(b"OK:" + data)
            else:
                self.answer(b"ER:unknown command")
        except (OSError, ValueError) as error:
            try:
                self.answer(b"ER:" + str(error).encode("utf-8", "replace")[:200])
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.tunnels = Tunnels()
    server.credentials = None
    if args.user is not None:
        pair = "%s:%s" % (args.user, args.password or "")
        server.credentials = base64.b64encode(pair.encode("utf-8")).decode("ascii")
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Plain HTTP fixture on loopback for the download worker's tests and benchmarks.

Prints "ready <port> <closed port> <other port>" once it listens; the closed
port is one that nothing listens on, so a connection to it is refused; the
other port takes connections of any protocol, records each as "other" and
closes it (the target of redirects to other schemes). Runs until killed, and
also ends when the process that started it dies.

Endpoints (every body byte i of a generated file is (i + seed) % 251):
  /file/<size>?seed=<s>   the whole file, with its Content-Length
  /status/<code>          that status, with a complete body
  /short                  announces 1000 bytes, sends 400 and closes
  /stall                  announces 1000 bytes, sends 400 and then nothing
  /silent                 reads the request and never answers
  /slow/<size>            the file, 1 KiB every 20 ms
  /trickle/<size>         the file, 50 bytes every 200 ms (250 bytes a second)
  /redirect?to=<address>  302 to that address

With --events <file>, the name of each request's endpoint is appended to that
file as a line once the request has been read, so that a test can wait for it.
"""

import argparse
import ctypes
import http.server
import os
import signal
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

PATTERN_PERIOD = 251
CHUNK = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 4096 + PATTERN_PERIOD))
CHUNK_SIZE = PATTERN_PERIOD * 4096

events_file = None
events_lock = threading.Lock()
never = threading.Event()


def record(name):
    if events_file is None:
        return
    with events_lock:
        with open(events_file, "a", encoding="utf-8") as f:
            f.write(name + "\n")


def pattern(offset, size):
    """size bytes of the pattern, starting at pattern position offset."""
    start = offset % PATTERN_PERIOD
    return CHUNK[start:start + size]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def head(self, code, length):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()

    def send_file(self, size, seed, delay=0.0, piece=CHUNK_SIZE):
        self.head(200, size)
        sent = 0
        while sent < size:
            n = min(piece, size - sent)
            self.wfile.write(pattern(seed + sent, n))
            sent += n
            if delay:
                self.wfile.flush()
                time.sleep(delay)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        query = urllib.parse.parse_qs(url.query)
        seed = int(query.get("seed", ["0"])[0])
        name = parts[0]
        record(name)

        try:
            if name == "file":
                self.send_file(int(parts[1]), seed)
            elif name == "status":
                body = ("error body " + parts[1] + "\n").encode()
                self.head(int(parts[1]), len(body))
                self.wfile.write(body)
            elif name == "short":
                self.head(200, 1000)
                self.wfile.write(pattern(seed, 400))
            elif name == "stall":
                self.head(200, 1000)
                self.wfile.write(pattern(seed, 400))
                self.wfile.flush()
                never.wait()
            elif name == "silent":
                never.wait()
            elif name == "slow":
                self.send_file(int(parts[1]), seed, delay=0.02, piece=1024)
            elif name == "trickle":
                self.send_file(int(parts[1]), seed, delay=0.2, piece=50)
            elif name == "redirect":
                self.send_response(302)
                self.send_header("Location", query["to"][0])
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
            else:
                self.head(404, 0)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 64


def closed_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def serve_other(listener):
    """Records every connection to the other port and closes it at once."""
    while True:
        connection, _ = listener.accept()
        record("other")
        connection.close()


def main():
    global events_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--events")
    args = parser.parse_args()
    events_file = args.events

    # Ends with the test process, even when that one crashes.
    if sys.platform.startswith("linux"):
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    parent = os.getppid()

    server = Server(("127.0.0.1", 0), Handler)
    refused = closed_port()
    other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    other.bind(("127.0.0.1", 0))
    other.listen(8)
    print("ready", server.server_address[1], refused, other.getsockname()[1], flush=True)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=serve_other, args=(other,), daemon=True).start()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()

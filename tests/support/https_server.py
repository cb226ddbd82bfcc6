#!/usr/bin/python3
# A small HTTPS server for the tests of the transfers (and the simulated
# board's file server):
#   https_server.py CERT KEY PORT_FILE REQUEST_LOG [DEVICE]
#                   [--client-ca FILE] [--files DIR] [--address ADDRESS] [--port N]
# Listens on ADDRESS (every address by default) with a free port (or N),
# written to PORT_FILE once it listens. Each request is one JSON line in
# REQUEST_LOG: method, path, headers, body (base64) and the common name of
# the client's certificate. With DEVICE it takes only connections made
# through that interface (and answers through it), as a client bound to the
# interface expects. With --client-ca a client certificate from that
# authority is required. With --plain it speaks plain HTTP.
#   /status/<code>[/...]   answers <code>, with the body "body <code>" unless 204
#   /slow/<ms>/<rest>      waits <ms> milliseconds, then answers as for /<rest>
#   /redirect?<location>   answers 302 to <location> (percent-decoded)
#   /echo                  answers 200 with the request's X-Test header and body
#   /stall                 answers 200 with a length of 1000, then sends nothing
#   /lower/<name>          the file <name> of --files with a "content-length" header
#   /nolength/<name>       the file <name> of --files without a length (closes after it)
#   any other GET          the file of that name in the --files folder, else 404 (403
#                          when it cannot be read)
#   any other POST or PUT  answers 200 with the body "ok"
import argparse
import base64
import http.server
import json
import os
import socket
import ssl
import threading
import time
import urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("cert")
parser.add_argument("key")
parser.add_argument("port_file")
parser.add_argument("request_log")
parser.add_argument("device", nargs="?")
parser.add_argument("--client-ca")
parser.add_argument("--files")
parser.add_argument("--address", default="0.0.0.0")
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--plain", action="store_true")
options = parser.parse_args()
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def client_name(self):
        peer = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
        for entry in (peer or {}).get("subject", ()):
            for key, value in entry:
                if key == "commonName":
                    return value
        return ""

    def record(self, body):
        line = json.dumps({"method": self.command, "path": self.path,
                           "headers": [[k, v] for k, v in self.headers.items()],
                           "body": base64.b64encode(body).decode(), "client": self.client_name()})
        with log_lock, open(options.request_log, "a") as log:
            log.write(line + "\n")

    def answer(self, code, body, length=None):
        self.send_response(code)
        if code != 204:
            self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        received = self.rfile.read(length) if length > 0 else b""
        self.record(received)
        path = self.path
        while path.startswith("/slow/"):
            parts = path.split("/", 3)
            time.sleep(int(parts[2]) / 1000.0)
            path = "/" + (parts[3] if len(parts) > 3 else "")
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.answer(code, b"" if code == 204 else f"body {code}".encode())
        elif path.startswith("/redirect?"):
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(path.split("?", 1)[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/echo":
            self.answer(200, (self.headers.get("X-Test", "") + "|").encode() + received)
        elif path == "/stall":
            self.answer(200, b"", 1000)
            self.wfile.flush()
            time.sleep(60)
        elif self.command == "GET" and (path.startswith("/lower/") or path.startswith("/nolength/")):
            with open(os.path.join(options.files, os.path.basename(path)), "rb") as f:
                body = f.read()
            self.send_response(200)
            if path.startswith("/lower/"):
                self.send_header("content-length", str(len(body)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body)
        elif self.command == "GET":
            name = os.path.normpath(path.split("?")[0]).lstrip("/")
            file = os.path.join(options.files, name) if options.files and not name.startswith("..") else None
            try:
                with open(file, "rb") as f:
                    self.answer(200, f.read())
            except (OSError, TypeError) as error:
                self.answer(403 if isinstance(error, PermissionError) else 404, b"")
        else:
            self.answer(200, b"ok")

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if options.device:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, options.device.encode())
        super().server_bind()


server = Server((options.address, options.port), Handler)
server.daemon_threads = True
if not options.plain:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    if options.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(options.client_ca)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(options.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(options.port_file + ".tmp", options.port_file)
server.serve_forever()

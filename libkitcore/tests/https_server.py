#!/usr/bin/python3
# A small HTTPS server for the transfer wrapper's tests:
#   https_server.py CERT KEY PORT_FILE REQUEST_LOG [DEVICE]
# Listens on every address with a free port (written to PORT_FILE once it
# listens) and records each request's method and path in REQUEST_LOG. With
# DEVICE it takes only connections made through that interface (and answers
# through it), as a client bound to the interface expects.
#   /status/<code>   answers <code>, with the body "body <code>" unless 204
#   /echo            answers 200 with the request's X-Test header and body
#   /stall           answers 200 with a length of 1000, then sends nothing
import http.server
import os
import socket
import ssl
import sys
import time

cert, key, port_file, request_log = sys.argv[1:5]
device = sys.argv[5] if len(sys.argv) > 5 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        with open(request_log, "a") as log:
            log.write(f"{self.command} {self.path}\n")
        length = int(self.headers.get("Content-Length", "0") or "0")
        received = self.rfile.read(length) if length > 0 else b""
        if self.path.startswith("/status/"):
            code = int(self.path.split("/")[2])
            body = b"" if code == 204 else f"body {code}".encode()
            self.send_response(code)
            if code != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/echo":
            body = (self.headers.get("X-Test", "") + "|").encode() + received
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):
        if device:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        super().server_bind()


server = Server(("0.0.0.0", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()

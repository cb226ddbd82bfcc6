#!/usr/bin/python3
# A small FTP server for the tests of the transfers (pyftpdlib):
#   ftp_server.py ROOT USER PASSWORD PORT_FILE LOG [--address ADDRESS]
# Serves the folder ROOT, read-only, to one user, on ADDRESS (127.0.0.1 by
# default) with a free port, written to PORT_FILE once it listens. LOG gets a
# line per login ("login USER"), after it the IPv4 routes of the server's
# network namespace at that moment ("route DEST MASK METRIC DEVICE"), and a
# line per file sent ("sent <path under ROOT>").
import argparse
import logging
import os
import socket
import struct
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("port_file")
parser.add_argument("log")
parser.add_argument("--address", default="127.0.0.1")
options = parser.parse_args()
logging.basicConfig(level=logging.WARNING)
log_lock = threading.Lock()


def note(line):
    with log_lock, open(options.log, "a") as log:
        log.write(line + "\n")


def dotted(hex_text):
    return socket.inet_ntoa(struct.pack("<I", int(hex_text, 16)))


class Handler(FTPHandler):
    def on_login(self, username):
        note("login " + username)
        with open("/proc/net/route") as table:
            for line in list(table)[1:]:
                f = line.split()
                note("route %s %s %s %s" % (dotted(f[1]), dotted(f[7]), f[6], f[0]))

    def on_file_sent(self, file):
        note("sent /" + os.path.relpath(file, options.root))


authorizer = DummyAuthorizer()
authorizer.add_user(options.user, options.password, options.root, perm="elr")
Handler.authorizer = authorizer
server = FTPServer((options.address, 0), Handler)
with open(options.port_file + ".tmp", "w") as f:
    f.write(str(server.address[1]))
os.rename(options.port_file + ".tmp", options.port_file)
server.serve_forever()

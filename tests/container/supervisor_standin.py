#!/usr/bin/python3
"""Stands in for the Home Assistant Supervisor's GET /services/mqtt, which
cannot run here, answering as its API documentation shows (Supervisor
2026.08.0, api/services.py and api/utils.py):
  200 {"result": "ok", "data": {"addon": ..., "host": ..., "port": ...,
       "ssl": ..., "protocol": "3.1.1", "username": ..., "password": ...}}
  400 {"result": "error", "message": "Service not enabled"}
and 401 without a token, 403 with another one (its security middleware).

  supervisor_standin.py PORT_FILE TOKEN enabled HOST PORT USER PASSWORD
  supervisor_standin.py PORT_FILE TOKEN disabled
Listens on a free port of 127.0.0.1 and writes it into PORT_FILE.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

port_file, token, mode = sys.argv[1:4]
service = None
if mode == "enabled":
    host, port, user, password = sys.argv[4:8]
    service = {"addon": "core_mosquitto", "host": host, "port": int(port), "ssl": False,
               "protocol": "3.1.1", "username": user, "password": password}


class Supervisor(BaseHTTPRequestHandler):
    def answer(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        authorization = self.headers.get("Authorization", "")
        if not authorization.startswith("Bearer "):
            return self.answer(401, "401: Unauthorized", "text/plain")
        if authorization != "Bearer " + token:
            return self.answer(403, "403: Forbidden", "text/plain")
        if self.path != "/services/mqtt":
            return self.answer(404, {"result": "error", "message": "Service does not exist"})
        if service is None:
            return self.answer(400, {"result": "error", "message": "Service not enabled"})
        return self.answer(200, {"result": "ok", "data": service})

    def log_message(self, *args):
        sys.stderr.write("supervisor stand-in: " + (args[0] % args[1:]) + "\n")


server = HTTPServer(("127.0.0.1", 0), Supervisor)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()

#!/usr/bin/env python3
"""A tool server whose one tool, "big", answers with a text of N bytes, for
the memory benchmark. Loopback only.

  big_reply_server.py stdio
  big_reply_server.py http json|sse     (prints "PORT {n}" once it listens)

tools/call {"name":"big","arguments":{"bytes":N}} answers
{"content":[{"type":"text","text":"xxx…"}]} with N bytes of text.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

INIT = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
        "serverInfo": {"name": "big", "version": "1"}}


def answer(msg):
    """The reply message to one request, as bytes, or None for a notification."""
    if "id" not in msg:
        return None
    method = msg.get("method")
    if method == "initialize":
        result = INIT
    elif method == "tools/list":
        result = {"tools": [{"name": "big", "inputSchema": {"type": "object"}}]}
    elif method == "tools/call":
        n = int(msg["params"]["arguments"]["bytes"])
        head = '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"' % json.dumps(msg["id"])
        return head.encode() + b"x" * n + b'"}]}}'
    else:
        result = {}
    return json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}).encode()


def stdio():
    out = sys.stdout.buffer
    for line in sys.stdin.buffer:
        if not line.strip():
            continue
        reply = answer(json.loads(line))
        if reply is not None:
            out.write(reply + b"\n")
            out.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    mode = "json"

    def log_message(self, *a):
        pass

    def do_POST(self):
        msg = json.loads(self.rfile.read(int(self.headers.get("content-length", "0"))))
        reply = answer(msg)
        if reply is None:
            self.send_response(202)
            self.send_header("content-length", "0")
            self.end_headers()
            return
        if self.mode == "sse":
            reply = b"event: message\ndata: " + reply + b"\n\n"
            ctype = "text/event-stream"
        else:
            ctype = "application/json"
        self.send_response(200)
        self.send_header("content-type", ctype)
        self.send_header("content-length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def http(mode):
    Handler.mode = mode
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "stdio":
        stdio()
    else:
        http(sys.argv[2])

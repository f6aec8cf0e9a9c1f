"""A local HTTPS stand-in for the Resend API (the real one cannot be reached from here).

    api = ResendStandIn(ca)            # ca: tls_ca.TestCA; serves on 127.0.0.1, a free port
    api.base_url                       # for PARVEL_BRIDGE_RESEND_BASE_URL
    api.reply = (201, "application/json", b'{"id":"re_1"}')   # next answers
    api.reply = (507, "text/plain", b"full", "Disk Full")      # with a reason phrase of its own
    api.reply_delay = 25               # seconds between reading a request and answering it
    api.reply_trickle = 0.3            # seconds between the bytes of the answer's body
    api.requests                       # [(method, path, headers dict, body bytes)]
    api.close()
"""
import http.server
import threading
import time


class ResendStandIn:
    def __init__(self, ca):
        self.requests = []
        self.reply = (200, "application/json", b'{"id":"re_default"}')
        self.reply_delay = 0
        self.reply_trickle = 0
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                stand_in.requests.append((self.command, self.path, dict(self.headers), body))
                status, content_type, payload, *reason = stand_in.reply
                time.sleep(stand_in.reply_delay)
                try:
                    self.send_response(status, *reason)
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(payload)))
                    self.end_headers()
                    if not stand_in.reply_trickle:
                        self.wfile.write(payload)
                    for i in range(len(payload) if stand_in.reply_trickle else 0):
                        self.wfile.write(payload[i:i + 1])
                        self.wfile.flush()
                        time.sleep(stand_in.reply_trickle)
                except OSError:
                    pass  # the client gave up waiting

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.socket = ca.server_context().wrap_socket(self._server.socket,
                                                              server_side=True)
        self.base_url = f"https://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(10)

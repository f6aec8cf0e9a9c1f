"""A local HTTPS stand-in for the Google and Microsoft OAuth token endpoints.

The real endpoints cannot be reached from tests, so this serves one on 127.0.0.1 on a
free port, over real TLS with a certificate from a test CA made with openssl at run time.

    from oauth_standin import TokenStandin

    with TokenStandin(tmp_path) as endpoint:   # or the fixture: from oauth_standin import token_endpoint
        endpoint.answer({"access_token": "at-1", "expires_in": 3600})
        env = endpoint.env("GOOGLE")                   # or "MICROSOFT"
        # env holds PARVEL_BRIDGE_GOOGLE_TOKEN_ENDPOINT (endpoint.url), SSL_CERT_FILE
        # (endpoint.ca_file) and test client identifiers; pass it to the program.
        ...
        req = endpoint.requests[0]
        req.form        # [("grant_type", "refresh_token"), ("refresh_token", ...), ...] in order
        req.header("User-Agent")

API
- TokenStandin(directory): makes the CA and a server certificate (SAN IP 127.0.0.1 and
  DNS localhost) in `directory`, binds 127.0.0.1 port 0. Use as a context manager, or call
  start() and stop(). Attributes: url ("https://127.0.0.1:{port}/token"), port, ca_file.
- answer(body, status=200, content_type="application/json", delay=0): every request from now
  on gets this reply. `body` is a dict or list (sent as JSON), or str/bytes sent as they are
  (an HTML page, JSON with a duplicate member...). `delay` seconds pass before the reply.
- answer_sequence([Answer(...), ...]): the next requests get these replies in turn; after the
  last, the last one repeats. Answer(body, status=200, content_type=..., delay=0).
- requests: the requests received so far, each a Request with method, path, headers (list of
  (name, value) pairs as sent), body (bytes), form (the body parsed as URL form fields, in
  order), header(name) (first value, case-insensitive). clear() forgets them.
- env(provider): the environment a program needs to use this endpoint for "GOOGLE" or
  "MICROSOFT": the token-endpoint variable, SSL_CERT_FILE and test client identifiers
  (CLIENT_ID_GOOGLE / CLIENT_SECRET_GOOGLE / CLIENT_ID_MICROSOFT below).
- make_test_ca(directory) -> TestCA: a throw-away CA; TestCA.cert_file, and
  TestCA.issue(name, sans) -> (cert_file, key_file) for a server certificate, sans like
  ["IP:127.0.0.1", "DNS:localhost"].
"""
import dataclasses
import http.server
import json
import pathlib
import ssl
import subprocess
import threading
import time
import urllib.parse

import pytest

CLIENT_ID_GOOGLE = "test-google-client.apps.example"
CLIENT_SECRET_GOOGLE = "test-google-secret"
CLIENT_ID_MICROSOFT = "00000000-0000-4000-8000-000000000000"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


class TestCA:
    __test__ = False  # not a pytest test class

    def __init__(self, directory):
        self.directory = pathlib.Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.cert_file = str(self.directory / "ca.pem")
        self.key_file = str(self.directory / "ca.key")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=parvel-bridge test CA", "-keyout", self.key_file,
                 "-out", self.cert_file,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 cwd=self.directory)

    def issue(self, name, sans):
        """A server certificate for `sans` (["IP:127.0.0.1", "DNS:host"]) signed by this CA."""
        key = self.directory / f"{name}.key"
        csr = self.directory / f"{name}.csr"
        cert = self.directory / f"{name}.pem"
        ext = self.directory / f"{name}.ext"
        ext.write_text("subjectAltName=" + ",".join(sans) + "\n"
                       "extendedKeyUsage=serverAuth\n"
                       "basicConstraints=CA:FALSE\n")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}",
                 "-keyout", str(key), "-out", str(csr), cwd=self.directory)
        _openssl("x509", "-req", "-in", str(csr), "-CA", self.cert_file, "-CAkey", self.key_file,
                 "-CAcreateserial", "-days", "2", "-extfile", str(ext), "-out", str(cert),
                 cwd=self.directory)
        return str(cert), str(key)


def make_test_ca(directory):
    return TestCA(directory)


@dataclasses.dataclass
class Answer:
    body: object
    status: int = 200
    content_type: str = "application/json"
    delay: float = 0

    def payload(self):
        if isinstance(self.body, (dict, list)):
            return json.dumps(self.body).encode()
        if isinstance(self.body, str):
            return self.body.encode()
        return bytes(self.body)


@dataclasses.dataclass
class Request:
    method: str
    path: str
    headers: list
    body: bytes

    @property
    def form(self):
        return urllib.parse.parse_qsl(self.body.decode(), keep_blank_values=True,
                                      strict_parsing=bool(self.body))

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


class TokenStandin:
    def __init__(self, directory):
        self.directory = pathlib.Path(directory)
        self.ca = make_test_ca(self.directory / "token-ca")
        self.ca_file = self.ca.cert_file
        self._cert, self._key = self.ca.issue("token-endpoint", ["IP:127.0.0.1", "DNS:localhost"])
        self._lock = threading.Lock()
        self._answers = [Answer({"error": "unconfigured", "error_description": "no answer set"},
                                status=500)]
        self._requests = []
        self._server = None
        self._thread = None

    # -- configuration and records --
    def answer(self, body, status=200, content_type="application/json", delay=0):
        self.answer_sequence([Answer(body, status, content_type, delay)])

    def answer_sequence(self, answers):
        assert answers, "at least one answer"
        with self._lock:
            self._answers = list(answers)

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def clear(self):
        with self._lock:
            self._requests.clear()

    def env(self, provider):
        provider = provider.upper()
        return {
            f"PARVEL_BRIDGE_{provider}_TOKEN_ENDPOINT": self.url,
            "SSL_CERT_FILE": self.ca_file,
            "PARVEL_BRIDGE_GOOGLE_CLIENT_ID": CLIENT_ID_GOOGLE,
            "PARVEL_BRIDGE_GOOGLE_CLIENT_SECRET": CLIENT_SECRET_GOOGLE,
            "PARVEL_BRIDGE_MICROSOFT_CLIENT_ID": CLIENT_ID_MICROSOFT,
        }

    def _next_answer(self, request):
        with self._lock:
            self._requests.append(request)
            return self._answers.pop(0) if len(self._answers) > 1 else self._answers[0]

    # -- lifecycle --
    def start(self):
        standin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                answer = standin._next_answer(
                    Request(self.command, self.path, list(self.headers.items()), body))
                if answer.delay:
                    time.sleep(answer.delay)
                payload = answer.payload()
                try:
                    self.send_response(answer.status)
                    self.send_header("Content-Type", answer.content_type)
                    self.send_header("Content-Length", str(len(payload)))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(payload)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass  # the client gave up (its time limit passed)
                self.close_connection = True

            do_POST = _serve
            do_GET = _serve

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self._cert, self._key)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        # The handshake runs in the handler thread, so a silent client never stalls the server.
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True,
                                                  do_handshake_on_connect=False)
        self.port = self._server.server_address[1]
        self.url = f"https://127.0.0.1:{self.port}/token"
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=10)
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


@pytest.fixture
def token_endpoint(tmp_path):
    """A running TokenStandin for one test (import it into the test module to use it)."""
    with TokenStandin(tmp_path) as endpoint:
        yield endpoint

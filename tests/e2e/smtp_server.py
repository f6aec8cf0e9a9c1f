"""A real SMTP server (aiosmtpd) for the end-to-end tests, on 127.0.0.1 ports chosen free.

Use the fixture `smtp_server` (module scope) from a test module:

    from smtp_server import smtp_server  # noqa: F401  (pytest fixture)

    def test_x(smtp_server):
        smtp_server.reset()                       # forget messages, restore defaults
        smtp_server.add_user("ann", "pw")         # AUTH PLAIN / LOGIN account
        smtp_server.add_token("ann", "tok")       # XOAUTH2 bearer token for a login
        smtp_server.data_reply = "250 2.0.0 Ok: queued as X1"   # answer to the message
        smtp_server.refuse_rcpt.add("nobody@example.org")        # 550 for that RCPT
        smtp_server.data_delay = 5                # seconds before answering the message
        smtp_server.quote_sign_ins = True         # refuse every AUTH, quoting what came
        port = smtp_server.ports["ssl"]
        env = {"SSL_CERT_FILE": smtp_server.ca_file}             # trust the test CA
        ...
        msg = smtp_server.wait_for(1)[0]

Listeners (all on smtp_server.host, "127.0.0.1"):
    "ssl"        implicit TLS; AUTH PLAIN, LOGIN, XOAUTH2
    "starttls"   offers STARTTLS; AUTH (PLAIN, LOGIN, XOAUTH2) only after it
    "plain"      no TLS offered; AUTH PLAIN, LOGIN, XOAUTH2 in the clear
    "login_only" no TLS; AUTH LOGIN only (PLAIN and XOAUTH2 not announced)
    "no_auth"    no TLS; announces no AUTH at all (accepts mail unauthenticated)

Each accepted message is a `Received` in `smtp_server.messages` (in arrival order):
    listener, mail_from, rcpt_tos (list), data (bytes as received, CRLF line ends),
    mechanism ("PLAIN", "LOGIN", "XOAUTH2" or None), login (text or None),
    tls (bool: the connection was encrypted when DATA came), ehlo (the EHLO/HELO name),
    message (data parsed with email.message_from_bytes and the default policy).
With quote_sign_ins set, every AUTH is refused with "535 5.7.8 Authentication credentials
invalid (you sent {line})", {line} being the client's last base64 line (for LOGIN the
password's), as some servers do; each quoted line is kept in `smtp_server.quoted`.
The certificate is made by a test CA at start (tls_ca.make_test_ca); `ca_file` is its PEM.
"""
import asyncio
import base64
import dataclasses
import email
import email.policy
import logging
import threading
import time

import pytest
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

from tls_ca import make_test_ca

# aiosmtpd warns on each sign-in about an attribute it sets itself.
logging.getLogger("mail.log").setLevel(logging.ERROR)


@dataclasses.dataclass
class Received:
    listener: str
    mail_from: str
    rcpt_tos: list
    data: bytes
    mechanism: object
    login: object
    tls: bool
    ehlo: str

    @property
    def message(self):
        return email.message_from_bytes(self.data, policy=email.policy.default)


class _Handler:
    def __init__(self, server, listener):
        self.server = server
        self.listener = listener

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.server.refuse_rcpt:
            return f"550 5.1.1 <{address}>: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.server._record(Received(
            listener=self.listener, mail_from=envelope.mail_from,
            rcpt_tos=list(envelope.rcpt_tos), data=bytes(envelope.original_content),
            mechanism=getattr(session, "test_mechanism", None),
            login=getattr(session, "test_login", None),
            tls=server.transport.get_extra_info("ssl_object") is not None,
            ehlo=session.host_name))
        if self.server.data_delay:
            await asyncio.sleep(self.server.data_delay)
        return self.server.data_reply

    async def handle_AUTH(self, server, session, envelope, args):
        if not self.server.quote_sign_ins:
            return MISSING  # the mechanism's own method answers
        mechanism, lines = args[0].upper(), args[1:]
        prompts = ([server.AuthLoginUsernameChallenge, server.AuthLoginPasswordChallenge]
                   if mechanism == "LOGIN" else [""])
        for prompt in prompts[len(lines):]:
            answer = await server.challenge_auth(prompt)
            if answer is MISSING:
                return None  # refused already
            lines.append(base64.b64encode(answer).decode())  # encoded again: the line as sent
        self.server.quoted.append(lines[-1])
        return f"535 5.7.8 Authentication credentials invalid (you sent {lines[-1]})"

    # XOAUTH2 (the provider's mechanism): base64 of "user=U\x01auth=Bearer T\x01\x01".
    async def auth_XOAUTH2(self, server, args):
        if len(args) == 1:
            response = await server.challenge_auth("")
            if not isinstance(response, bytes):
                return AuthResult(success=False, handled=False)
        else:
            response = base64.b64decode(args[1])
        fields = dict(p.split("=", 1) for p in response.decode().split("\x01") if "=" in p)
        login, auth = fields.get("user"), fields.get("auth", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        if token is None or self.server.tokens.get(login) != token:
            return AuthResult(success=False, handled=False)
        server.session.test_mechanism, server.session.test_login = "XOAUTH2", login
        return AuthResult(success=True, auth_data=LoginPassword(login.encode(), b""))


class SmtpTestServer:
    host = "127.0.0.1"
    default_reply = "250 2.0.0 Ok: queued as TEST-QUEUE-ID"

    def __init__(self, directory):
        self.ca = make_test_ca(directory)
        self.ca_file = self.ca.ca_file
        self.ports = {}
        self.messages = []
        self._cond = threading.Condition()
        self.reset()
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self._servers = []
        for name in ("ssl", "starttls", "plain", "login_only", "no_auth"):
            asyncio.run_coroutine_threadsafe(self._listen(name), self._loop).result(10)

    def reset(self):
        with self._cond:
            self.messages.clear()
        self.users = {}
        self.tokens = {}
        self.refuse_rcpt = set()
        self.data_reply = self.default_reply
        self.data_delay = 0
        self.quote_sign_ins = False
        self.quoted = []

    def add_user(self, login, password):
        self.users[login] = password

    def add_token(self, login, token):
        self.tokens[login] = token

    def wait_for(self, count, timeout=10):
        """The messages once at least `count` arrived (fails after `timeout` seconds)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.messages) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{len(self.messages)} of {count} messages arrived")
                self._cond.wait(left)
            return list(self.messages)

    def _record(self, received):
        with self._cond:
            self.messages.append(received)
            self._cond.notify_all()

    def _authenticate(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode()
        if self.users.get(login) != auth_data.password.decode():
            return AuthResult(success=False, handled=False)
        session.test_mechanism, session.test_login = mechanism, login
        return AuthResult(success=True, auth_data=auth_data)

    async def _listen(self, name):
        implicit = name == "ssl"
        excluded = {"login_only": ["PLAIN", "XOAUTH2"]}.get(name, [])

        def factory():
            return SMTP(_Handler(self, name), hostname="smtp.test", loop=self._loop,
                        tls_context=self.ca.server_context() if name == "starttls" else None,
                        authenticator=self._authenticate,
                        auth_require_tls=name in ("starttls", "no_auth"),
                        auth_exclude_mechanism=excluded)

        server = await self._loop.create_server(
            factory, self.host, 0, ssl=self.ca.server_context() if implicit else None)
        self._servers.append(server)
        self.ports[name] = server.sockets[0].getsockname()[1]

    def close(self):
        async def stop():
            for s in self._servers:
                s.close()
                await s.wait_closed()
        asyncio.run_coroutine_threadsafe(stop(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)


# The login the send tests' accounts use.
SMTP_LOGIN, SMTP_PASSWORD = "ann-login", "s3cret"


@pytest.fixture(scope="module")
def smtp_server(tmp_path_factory):
    server = SmtpTestServer(tmp_path_factory.mktemp("smtp"))
    yield server
    server.close()


@pytest.fixture
def smtp(smtp_server):
    """The module's server, reset, knowing the login SMTP_LOGIN with SMTP_PASSWORD."""
    smtp_server.reset()
    smtp_server.add_user(SMTP_LOGIN, SMTP_PASSWORD)
    return smtp_server

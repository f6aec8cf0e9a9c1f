"""A scripted IMAP server for faults no real server shows: never answering,
closing mid-command, malformed responses, NO to a chosen command.

    with ScriptedImap(rules={"LOGIN": "{tag} NO [AUTHENTICATIONFAILED] go away"}) as server:
        ... connect a client to 127.0.0.1:server.port ...
        server.commands        # every line received, in order (literal data included)
        server.connections     # how many connections were accepted

Options:
    greeting   bytes sent on connect ("* OK scripted ready"), or SILENT (send nothing)
    tls        (cert, key) paths: implicit TLS on every connection
    rules      command name (first word after the tag, upper case; "UID FETCH" style
               for UID commands) to what to do:
                 a str   response lines, "{tag}" replaced, CRLF added at the end when missing
                 SILENT  answer nothing, keep the connection open
                 CLOSE   close the connection at once
                 a callable(conn, tag, line) -> None, for anything else (conn.send(bytes),
                         conn.readline(), conn.close(), conn.start_tls())
               the name "*" is the rule of every line no other rule names (rules={"*": SILENT}
               makes a server that never answers, even to the bytes of a TLS handshake)
Commands without a rule get a plain "{tag} OK done"; STARTTLS (when the server has
a tls_context for it) answers OK and upgrades; AUTHENTICATE sends one continuation
request and then OK. Every socket wait is bounded (10 s), so nothing hangs a test.
"""
import socket
import ssl
import threading

SILENT = "silent"
CLOSE = "close"

DEFAULT_RULES = {
    "CAPABILITY": "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN AUTH=XOAUTH2\r\n{tag} OK done",
    "LOGIN": "{tag} OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] logged in",
    "LIST": '* LIST (\\HasNoChildren) "/" INBOX\r\n{tag} OK done',
    "SELECT": "* 0 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n{tag} OK [READ-WRITE] done",
}


class Conn:
    def __init__(self, sock, server):
        self.sock = sock
        self.server = server
        self.buf = b""
        self.closed = False

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def readline(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("client closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def read_exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("client closed")
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def start_tls(self):
        self.sock = self.server.tls_context.wrap_socket(self.sock, server_side=True)
        self.buf = b""

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class ScriptedImap:
    def __init__(self, rules=None, greeting="* OK scripted ready", tls=None, starttls=None):
        self.rules = dict(DEFAULT_RULES)
        self.rules.update(rules or {})
        self.greeting = greeting
        self.implicit_tls = tls is not None
        cert = tls or starttls
        self.tls_context = None
        self.server_names = []  # SNI names the clients sent (None when they sent none)
        if cert:
            self.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls_context.load_cert_chain(str(cert[0]), str(cert[1]))
            self.tls_context.sni_callback = lambda s, name, ctx: self.server_names.append(name)
        self.commands = []
        self.connections = 0
        self._lock = threading.Lock()
        self._conns = []
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=5)
        self._listener.close()
        with self._lock:
            for c in self._conns:
                if not c.closed:
                    c.close()

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sock.settimeout(10)
            with self._lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _serve(self, sock):
        conn = Conn(sock, self)
        with self._lock:
            self._conns.append(conn)
        try:
            if self.implicit_tls:
                conn.start_tls()
            if self.greeting == CLOSE:
                conn.close()
                return
            if self.greeting != SILENT:
                conn.send(self.greeting.rstrip("\r\n") + "\r\n")
            while not conn.closed and not self._stopping.is_set():
                line = conn.readline()
                text = line.decode(errors="replace")
                with self._lock:
                    self.commands.append(text)
                if text.endswith("}") and "{" in text and self._rule_for(text) is None:
                    # A literal without a rule is taken; with one, the rule answers instead.
                    size = int(text[text.rfind("{") + 1:-1].rstrip("+"))
                    conn.send("+ go ahead\r\n")
                    data = conn.read_exact(size)
                    with self._lock:
                        self.commands.append(data.decode(errors="replace"))
                    conn.readline()
                self._answer(conn, text)
        except (ConnectionError, OSError, ssl.SSLError, socket.timeout):
            pass
        finally:
            if not conn.closed:
                conn.close()

    def _rule_for(self, text):
        parts = text.split(" ")
        if len(parts) < 2:
            return self.rules.get("*")
        name = parts[1].upper()
        if name == "UID" and len(parts) > 2:
            name = "UID " + parts[2].upper()
        return self.rules.get(name, self.rules.get("*"))

    def _answer(self, conn, text):
        parts = text.split(" ")
        tag = parts[0]
        name = parts[1].upper() if len(parts) > 1 else ""
        rule = self._rule_for(text)
        if rule is None and name == "STARTTLS" and self.tls_context:
            conn.send(f"{tag} OK begin TLS\r\n")
            conn.start_tls()
            return
        if rule is None and name == "AUTHENTICATE":
            conn.send("+ \r\n")
            with self._lock:
                self.commands.append(conn.readline().decode(errors="replace"))
            conn.send(f"{tag} OK authenticated\r\n")
            return
        if rule is None:
            rule = "{tag} OK done"
        if rule == SILENT:
            return
        if rule == CLOSE:
            conn.close()
            return
        if callable(rule):
            rule(conn, tag, text)
            return
        out = rule.replace("{tag}", tag)
        if not out.endswith("\r\n"):
            out += "\r\n"
        conn.send(out)

"""A test certificate authority made with openssl at test time.

    ca = make_test_ca(tmp_dir)
    ca.ca_file            # PEM of the trusted CA (a root): set SSL_CERT_FILE to it
    ca.intermediate_file  # PEM of the intermediate CA between that root and the server
    ca.server_cert, ca.server_key   # for DNS:localhost and IP:127.0.0.1, issued by the
                                    # intermediate; the PEM holds both (servers send the chain)
    ca.other_cert, ca.other_key     # for DNS:other.test only (a name mismatch on localhost)
    ca.untrusted_cert, ca.untrusted_key  # localhost/127.0.0.1, signed by a CA nobody trusts
    ca.cert_file, ca.key_file      # the same as server_cert, server_key (as text paths)
    ca.server_context()            # ssl.SSLContext serving the server certificate (TLS 1.2+)
    reissued_ca(ca.ca_file, out, key_usage=..., extended_key_usage=..., dates=(start, end))
                                   # the same CA, other extensions or dates (see there)
"""
import pathlib
import secrets
import ssl
import subprocess
from dataclasses import dataclass


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def _make_ca(d, name):
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", f"/CN={name}", "-keyout", f"{name}.key", "-out", f"{name}.crt",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    return d / f"{name}.crt", d / f"{name}.key"


def _make_intermediate(d, ca_name, name):
    return _issue(d, ca_name, name, "basicConstraints=critical,CA:TRUE\n"
                  "keyUsage=critical,keyCertSign,cRLSign\n")


def _make_leaf(d, ca_name, name, san):
    return _issue(d, ca_name, name, f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")


def _issue(d, ca_name, name, extensions):
    ext = d / f"{name}.ext"
    ext.write_text(extensions)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}",
             "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=d)
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca_name}.crt", "-CAkey", f"{ca_name}.key",
             "-CAcreateserial", "-days", "2", "-extfile", ext.name, "-out", f"{name}.crt", cwd=d)
    return d / f"{name}.crt", d / f"{name}.key"


_CA_CONFIG = """[ca]
default_ca = this
[this]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
"""


def reissued_ca(ca_file, out, key_usage="critical,keyCertSign,cRLSign", extended_key_usage=None,
                dates=None):
    """The CA of ca_file (made by make_test_ca) issued again by its own key under its own
    name, so that it still verifies what it signed, but with this key usage, an extended key
    usage extension if given, and dates=(not before, not after) as YYYYMMDDHHMMSSZ if given
    (else valid from now for 2 days). Written to out (PEM); returns out."""
    ca_file, out = pathlib.Path(ca_file), pathlib.Path(out)
    d = out.parent / f"{out.stem}.ca"
    d.mkdir()
    (d / "ca.cnf").write_text(_CA_CONFIG)
    (d / "index.txt").write_text("")
    # A serial of its own: a Windows store finds a certificate by its issuer and serial.
    (d / "serial").write_text(secrets.token_hex(8) + "\n")
    ext = ["basicConstraints=critical,CA:TRUE", "subjectKeyIdentifier=hash", f"keyUsage={key_usage}"]
    if extended_key_usage:
        ext.append(f"extendedKeyUsage={extended_key_usage}")
    (d / "ca.ext").write_text("\n".join(ext) + "\n")
    key = ca_file.with_suffix(".key")
    _openssl("req", "-new", "-key", str(key), "-subj", f"/CN={ca_file.stem}", "-out", "ca.csr", cwd=d)
    when = ["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "2"]
    _openssl("ca", "-batch", "-notext", "-config", "ca.cnf", "-selfsign", "-keyfile", str(key),
             "-in", "ca.csr", "-extfile", "ca.ext", *when, "-out", str(out), cwd=d)
    return out


@dataclass
class CaFiles:
    ca_file: pathlib.Path
    intermediate_file: pathlib.Path
    server_cert: pathlib.Path
    server_key: pathlib.Path
    other_cert: pathlib.Path
    other_key: pathlib.Path
    untrusted_cert: pathlib.Path
    untrusted_key: pathlib.Path

    @property
    def cert_file(self):
        return str(self.server_cert)

    @property
    def key_file(self):
        return str(self.server_key)

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(self.cert_file, self.key_file)
        return ctx


def make_test_ca(directory):
    d = pathlib.Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    ca_file, _ = _make_ca(d, "test-ca")
    _make_ca(d, "stranger-ca")
    intermediate, _ = _make_intermediate(d, "test-ca", "test-intermediate")
    server_cert, server_key = _make_leaf(d, "test-intermediate", "server", "DNS:localhost,IP:127.0.0.1")
    server_cert.write_text(server_cert.read_text() + intermediate.read_text())
    other = _make_leaf(d, "test-ca", "other", "DNS:other.test")
    untrusted = _make_leaf(d, "stranger-ca", "untrusted", "DNS:localhost,IP:127.0.0.1")
    for p in d.iterdir():
        p.chmod(0o644)
    return CaFiles(ca_file, intermediate, server_cert, server_key, *other, *untrusted)

"""A throw-away certificate authority made with openssl at test time.

    ca = make_test_ca(directory)
    ca.ca_file      # PEM of the CA: point SSL_CERT_FILE at it
    ca.cert_file    # server certificate for localhost and 127.0.0.1, signed by the CA
    ca.key_file     # its private key
    ca.server_context()   # ssl.SSLContext serving that certificate (TLS 1.2+)
"""
import pathlib
import ssl
import subprocess


class TestCA:
    def __init__(self, directory):
        d = pathlib.Path(directory)
        self.ca_file = str(d / "ca.pem")
        self.cert_file = str(d / "server.pem")
        self.key_file = str(d / "server.key")

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(self.cert_file, self.key_file)
        return ctx


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_test_ca(directory):
    d = pathlib.Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=parvel-bridge test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=localhost", cwd=d)
    (d / "server.ext").write_text(
        "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
        "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2",
             "-extfile", "server.ext", cwd=d)
    return TestCA(d)

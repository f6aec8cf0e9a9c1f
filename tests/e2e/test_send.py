"""The `send` command through the real binary: checks, preview, SMTP delivery and records."""
import base64
import time

import pytest

from keyring_service import keyring, secret_service  # noqa: F401  (fixtures)
from oauth_standin import token_endpoint  # noqa: F401  (fixture)
from send_home import (accepted_any, account, attachment_files, ca_bundle, db_digest,  # noqa: F401
                       idle_listener, imap_columns, mailbox,
                       rows, send_error, send_home, send_json, sent_copies)
from smtp_server import smtp, smtp_server  # noqa: F401  (fixtures)

ANN = "ann@example.org"
HTML = "<p>Hello <b>Bob</b></p>"
SIGNATURE = '<div class="sig">Ann &mdash; Sales</div>'
TEXT = "Hello Bob\n.a line starting with a dot\n"


@pytest.fixture
def files(tmp_path):
    return attachment_files(tmp_path)


@pytest.fixture
def trust(smtp, test_ca, tmp_path):
    """SSL_CERT_FILE trusting both the SMTP server's and Dovecot's test CAs."""
    return {"SSL_CERT_FILE": ca_bundle(tmp_path, smtp.ca_file, test_ca.ca_file)}


def ann(port, security, **columns):
    return account(7, ANN, display_name="Ann, the Sender", smtp_port=port, smtp_security=security,
                   smtp_username="ann-login", signature_html=SIGNATURE, **columns)


def full_send_args(files):
    args = ["--account", ANN, "--to", '"Bob Büttner" <Bob@Example.org>, carol@example.org',
            "--cc", "dave@example.org", "--bcc", "eve@example.org",
            "--subject", "Quarterly numbers — Grüße", "--html", HTML, "--text", TEXT]
    for f in files:
        args += ["--attach", f]
    return args


@pytest.mark.parametrize("listener,security", [("ssl", "ssl"), ("starttls", "starttls"),
                                               ("plain", "none")])
def test_full_message_in_each_security_mode(smtp, dovecot, mailbox, trust, files, tmp_path,
                                           listener, security):
    home = send_home(tmp_path, ann(smtp.ports[listener], security,
                                   **imap_columns(dovecot, mailbox)), folders=[(7, "Sent")])
    out = send_json(home, *full_send_args(files), env=trust)

    to = ['"Bob Büttner" <Bob@Example.org>', "carol@example.org"]
    assert out == {"account": ANN, "bcc": ["eve@example.org"], "cc": ["dave@example.org"],
                   "from": '"Ann, the Sender" <ann@example.org>',
                   "messageId": "2.0.0 Ok: queued as TEST-QUEUE-ID",
                   "savedToSentFolder": True, "sent": True, "sentLogId": 1,
                   "subject": "Quarterly numbers — Grüße", "to": to, "via": "smtp"}

    [got] = smtp.wait_for(1)
    assert (got.listener, got.tls, got.ehlo) == (listener, listener != "plain", "[127.0.0.1]")
    assert (got.mechanism, got.login, got.mail_from) == ("PLAIN", "ann-login", ANN)
    assert got.rcpt_tos == ["Bob@Example.org", "carol@example.org", "dave@example.org",
                            "eve@example.org"]
    header_block = got.data.split(b"\r\n\r\n", 1)[0].lower()
    assert b"\r\nbcc:" not in b"\r\n" + header_block and b"eve@" not in header_block
    assert b"message-id:" not in header_block

    msg = got.message
    assert msg["Subject"] == "Quarterly numbers — Grüße"
    assert msg["From"].addresses[0].display_name == "Ann, the Sender"
    assert [(a.display_name, a.addr_spec) for a in msg["To"].addresses] == [
        ("Bob Büttner", "Bob@Example.org"), ("", "carol@example.org")]
    assert msg["Date"].endswith("+0000")
    body, *attachments = msg.iter_parts()
    plain, html = body.iter_parts()
    assert plain.get_content().replace("\r\n", "\n") == TEXT
    assert html.get_content().rstrip() == f"{HTML}<p></p>{SIGNATURE}"
    assert [a.get_filename() for a in attachments] == ["report.pdf", "Résumé déjà vu.txt"]
    for part, path in zip(attachments, files):
        assert part.get_content_type() == "application/octet-stream"
        assert part.get_content() == open(path, "rb").read()

    # The Sent copy is the delivered message, byte for byte, already seen.
    [(flags, copy)] = sent_copies(dovecot, mailbox)
    assert "\\Seen" in flags
    assert copy == got.data
    appends = [c.split(" ", 1)[1] for c in dovecot.commands(mailbox[0]) if " APPEND " in c]
    assert appends == [f'APPEND "Sent" (\\Seen) {{{len(copy)}}}']

    [row] = rows(home, "SELECT * FROM sent_log")
    sent_at = row.pop("sent_at")
    assert abs(sent_at - time.time()) < 60
    assert row == {
        "id": 1, "account_id": 7, "provider_message_id": "2.0.0 Ok: queued as TEST-QUEUE-ID",
        "mode": "new", "reply_uid": None, "from_address": '"Ann, the Sender" <ann@example.org>',
        "to_addresses": ", ".join(to), "cc_addresses": "dave@example.org",
        "bcc_addresses": "eve@example.org", "subject": "Quarterly numbers — Grüße",
        "html_body": f"{HTML}<p></p>{SIGNATURE}", "text_body": TEXT,
        "attachments_json": '[{"filename":"report.pdf","path":"%s"},'
                            '{"filename":"Résumé déjà vu.txt","path":"%s"}]' % tuple(files),
        "imap_appended": 1}
    contacts = rows(home, "SELECT email, display_name, interaction_count FROM contacts "
                          "ORDER BY email")
    assert contacts == [
        {"email": "bob@example.org", "display_name": "Bob Büttner", "interaction_count": 1},
        {"email": "carol@example.org", "display_name": None, "interaction_count": 1},
        {"email": "dave@example.org", "display_name": None, "interaction_count": 1},
        {"email": "eve@example.org", "display_name": None, "interaction_count": 1}]


def test_later_send_to_bare_address_keeps_name_and_counts(smtp, tmp_path):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"))
    base = ["--account", ANN, "--subject", "Hi", "--text", "x"]
    send_json(home, *base, "--to", '"Bob Büttner" <bob@example.org>')
    second = send_json(home, *base, "--to", "BOB@example.org", "--cc", "bob@example.org")
    assert second["sentLogId"] == 2
    [bob] = rows(home, "SELECT display_name, interaction_count, last_interaction_at "
                       "FROM contacts WHERE email = 'bob@example.org'")
    assert (bob["display_name"], bob["interaction_count"]) == ("Bob Büttner", 3)
    assert bob["last_interaction_at"] > 0
    [row] = rows(home, "SELECT cc_addresses, bcc_addresses, attachments_json FROM sent_log "
                       "WHERE id = 2")
    assert row == {"cc_addresses": "bob@example.org", "bcc_addresses": None,
                   "attachments_json": None}


def test_dry_run_previews_and_touches_nothing(smtp, dovecot, mailbox, files, tmp_path):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none", **imap_columns(dovecot, mailbox)),
                     folders=[(7, "Sent Items")], paused=[7])
    before = db_digest(home)
    out = send_json(home, *full_send_args(files), "--dry-run")
    assert out == {
        "account": ANN, "attachments": files, "bcc": ["eve@example.org"],
        "cc": ["dave@example.org"], "dryRun": True, "from": '"Ann, the Sender" <ann@example.org>',
        "html": f"{HTML}<p></p>{SIGNATURE}", "sent": False,
        "subject": "Quarterly numbers — Grüße", "text": TEXT,
        "to": ['"Bob Büttner" <Bob@Example.org>', "carol@example.org"], "via": "smtp",
        "wouldSaveToSent": "Sent Items"}
    assert db_digest(home) == before
    assert smtp.messages == []
    assert dovecot.logins(mailbox[0]) == 0 and sent_copies(dovecot, mailbox) == []


def test_dry_run_skips_delivery_checks(tmp_path):
    # No SMTP host, port or password: only a real send needs them.
    home = send_home(tmp_path, account(3, "x@example.org", smtp_host=None, smtp_password_enc=None))
    out = send_json(home, "--account", "x@example.org", "--to", "y@example.org", "--subject", "s",
                    "--text", "t", "--no-signature", "--dry-run")
    assert (out["dryRun"], out["sent"], out["wouldSaveToSent"], out["html"]) == (
        True, False, None, None)


def test_sent_copy_needs_an_imap_secret_and_a_folder_the_server_has(smtp, dovecot, mailbox,
                                                                      trust, tmp_path):
    message = ["--account", ANN, "--to", "bob@example.org", "--subject", "s", "--text", "t"]
    no_secret = send_home(tmp_path / "a", ann(smtp.ports["plain"], "none"), folders=[(7, "Sent")])
    assert send_json(no_secret, *message, "--dry-run")["wouldSaveToSent"] == "Sent"
    assert send_json(no_secret, *message, env=trust)["savedToSentFolder"] is False

    # A folder the server refuses: the message is still sent and recorded.
    refused = send_home(tmp_path / "b", ann(smtp.ports["plain"], "none",
                                            **imap_columns(dovecot, mailbox)),
                        folders=[(7, "Gone")])
    out = send_json(refused, *message, env=trust)
    assert (out["sent"], out["savedToSentFolder"], out["sentLogId"]) == (True, False, 1)
    assert rows(refused, "SELECT imap_appended FROM sent_log") == [{"imap_appended": 0}]
    assert len(smtp.wait_for(2)) == 2
    assert sent_copies(dovecot, mailbox) == []
    assert [c for c in dovecot.commands(mailbox[0]) if 'APPEND "Gone" (\\Seen) {' in c]


@pytest.mark.parametrize("mode,host,expected", [
    ("smtp", " SMTP.GMAIL.COM ", None), ("smtp", "smtp.googlemail.com", None),
    ("smtp", "smtp.gmail.com.example", "Sent"), ("resend", "smtp.gmail.com", "Sent")])
def test_google_smtp_hosts_get_no_copy(tmp_path, mode, host, expected):
    home = send_home(tmp_path, account(5, "g@example.org", smtp_mode=mode, smtp_host=host),
                     folders=[(5, "Sent")])
    out = send_json(home, "--account", "g@example.org", "--to", "a@example.org",
                    "--subject", "s", "--text", "t", "--dry-run")
    assert (out["wouldSaveToSent"], out["via"]) == (expected, mode)


def recipients(n, domain="example.org"):
    return ",".join(f"r{i}@{domain}" for i in range(n))


CHECKS = [
    # (options after --account, expected message)
    (["--to", " , ", "--subject", "s", "--text", "t"], "no recipients — `to` is required"),
    (["--to", recipients(20), "--cc", recipients(5), "--bcc", "z@example.org", "--subject", "s",
      "--text", "t"],
     "26 recipients exceeds the safety limit of 25 (raise it with --max-recipients if this is "
     "deliberate)"),
    (["--to", "a@example.org", "--cc", "b@example.org", "--bcc", "nobody", "--cc", "c-no-at",
      "--subject", "s", "--text", "t"], "c-no-at is not an e-mail address"),
    (["--to", "a@example.org", "--bcc", "nobody", "--subject", "   ", "--text", "t"],
     "nobody is not an e-mail address"),
    (["--to", "a@example.org", "--subject", "   ", "--text", "t"], "subject is required"),
    (["--to", "a@example.org", "--subject", "s"], "nothing to send — provide html or text"),
    (["--to", "a@example.org", "--subject", "s", "--text", "t", "--attach", "{missing}"],
     "attachment not found: {missing}"),
    (["--to", "a@example.org", "--subject", "s", "--text", "t", "--attach", "{folder}"],
     "attachment not found: {folder}"),
    (["--from", "sales@example.org", "--to", "a", "--subject", "s"],
     "ann@example.org cannot send as sales@example.org. Its send-as addresses: "
     "info@example.org, help@example.org"),
]


@pytest.mark.parametrize("options,expected", CHECKS)
def test_each_check_in_order(smtp, tmp_path, options, expected):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"),
                     identities=[(7, "info@example.org", None, None),
                                 (7, "help@example.org", None, None)])
    names = {"missing": str(tmp_path / "missing.pdf"), "folder": str(tmp_path)}
    options = [o.format(**names) for o in options]
    expected = expected.format(**names)
    before = db_digest(home)
    assert send_error(home, "--account", ANN, *options) == expected
    assert db_digest(home) == before
    assert smtp.messages == []


def test_recipient_limit_counts_all_lists(smtp, tmp_path):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"))
    base = ["--account", ANN, "--subject", "s", "--text", "t"]
    ok = send_json(home, *base, "--to", recipients(20), "--cc", recipients(4, "c.org"),
                   "--bcc", "z@example.org", "--dry-run")
    assert len(ok["to"]) + len(ok["cc"]) + len(ok["bcc"]) == 25
    assert send_error(home, *base, "--to", recipients(30), "--max-recipients", "29") == (
        "30 recipients exceeds the safety limit of 29 (raise it with --max-recipients if this "
        "is deliberate)")
    assert send_json(home, *base, "--to", recipients(30), "--max-recipients", "30",
                     "--dry-run")["to"][29] == "r29@example.org"


def test_unknown_account_and_from(tmp_path):
    home = send_home(tmp_path, account(1, "solo@example.org"))
    err = send_error(home, "--account", "nobody@example.org", "--to", "a@example.org",
                     "--subject", "s", "--text", "t")
    assert err == 'no account matching "nobody@example.org". Known: solo@example.org'
    assert send_error(home, "--account", "solo@example.org", "--from", "other@example.org",
                      "--to", "a", "--subject", "s") == (
        "solo@example.org cannot send as other@example.org. Its send-as addresses: none")


def test_paused_account_refused_before_recipient_checks(smtp, tmp_path):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"), paused=[7])
    err = send_error(home, "--account", ANN, "--to", "no-at-sign", "--subject", "s")
    assert err == ("ann@example.org is paused in Parvel, so it makes no connection. Resume it "
                   "in Parvel, or with pause_account and paused: false")
    preview = send_json(home, "--account", ANN, "--to", "a@example.org", "--subject", "s",
                        "--text", "t", "--dry-run")
    assert preview["dryRun"] is True
    assert smtp.messages == []


@pytest.mark.parametrize("from_option,from_text,signature", [
    # The account's own address in another case: the account's name and signature.
    ("ANN@EXAMPLE.ORG", '"Ann, the Sender" <ann@example.org>', SIGNATURE),
    # A send-as address with its own name and a blank signature: the account's signature.
    ("Info@Example.org", "Info Desk <info@example.org>", SIGNATURE),
    # A send-as address with an empty name stands alone; its own signature is plain text.
    ("help@example.org", "help@example.org", "<p>Help &amp; &lt; support &gt;<br>line 2</p>"),
])
def test_sender_identity(smtp, tmp_path, from_option, from_text, signature):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"),
                     identities=[(7, "info@example.org", "Info Desk", "   "),
                                 (7, "help@example.org", "", "Help & < support >\nline 2")])
    out = send_json(home, "--account", ANN, "--from", f" {from_option} ", "--to", "a@example.org",
                    "--subject", "s", "--html", "<p>x</p>", "--text", "t", "--dry-run")
    assert (out["from"], out["html"]) == (from_text, f"<p>x</p><p></p>{signature}")


def test_selector_naming_send_as_address_sends_from_it(smtp, tmp_path):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"),
                     identities=[(7, "info@example.org", "Info Desk", None)])
    out = send_json(home, "--account", "info@example.org", "--to", "a@example.org",
                    "--subject", "s", "--text", "t")
    assert out["from"] == "Info Desk <info@example.org>"
    [got] = smtp.wait_for(1)
    assert got.mail_from == "info@example.org"


def test_missing_smtp_settings_have_no_prefix(smtp, tmp_path):
    cases = [({"smtp_host": None}, "SMTP host missing for ann@example.org"),
             ({"smtp_port": None}, "SMTP port missing for ann@example.org"),
             ({"smtp_password_enc": None}, "no SMTP password stored for ann@example.org")]
    for columns, expected in cases:
        row = ann(smtp.ports["plain"], "none")
        row.update(columns)
        home = send_home(tmp_path / expected[:8].replace(" ", "_"), row)
        assert send_error(home, "--account", ANN, "--to", "a@example.org", "--subject", "s",
                          "--text", "t") == expected
        assert rows(home, "SELECT * FROM sent_log") == []
    assert smtp.messages == []


def test_refused_recipient_records_nothing(smtp, tmp_path):
    smtp.refuse_rcpt.add("carol@example.org")
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"))
    err = send_error(home, "--account", ANN, "--to", "bob@example.org,carol@example.org",
                     "--subject", "s", "--text", "t")
    assert err.startswith("smtp: send: ") and "550 5.1.1 <carol@example.org>" in err
    assert rows(home, "SELECT * FROM sent_log") == [] and rows(home, "SELECT * FROM contacts") == []


def test_sent_log_refused_still_sends(smtp, tmp_path):
    home = send_home(tmp_path, ann(smtp.ports["plain"], "none"),
                     extra_sql="DROP TABLE sent_log;")
    out = send_json(home, "--account", ANN, "--to", "Bob <bob@example.org>", "--subject", "s",
                    "--text", "t")
    assert (out["sent"], out["sentLogId"]) == (True, None)
    assert rows(home, "SELECT email, display_name FROM contacts") == [
        {"email": "bob@example.org", "display_name": "Bob"}]


INJECTED = "Innocent\r\nBcc: victim@evil.example\r\nX-Injected: yes"


@pytest.mark.parametrize("where", ["subject", "account name", "identity name", "recipient name"])
def test_line_breaks_never_add_a_header_line(smtp, tmp_path, where):
    row = ann(smtp.ports["plain"], "none")
    subject = "Hello"
    if where == "subject":
        subject = INJECTED
    elif where == "account name":
        row["display_name"] = INJECTED
    home = send_home(tmp_path, row, identities=[(7, "info@example.org", INJECTED, None)])
    sender = "info@example.org" if where == "identity name" else ANN
    to = f'"{INJECTED}" <bob@example.org>' if where == "recipient name" else "bob@example.org"
    out = send_json(home, "--account", sender, "--to", to, "--subject", subject, "--text", "t")
    assert out["sent"] is True
    [got] = smtp.wait_for(1)
    headers = got.data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    names = [h.split(b":", 1)[0].lower() for h in headers if not h[:1].isspace()]
    assert sorted(names) == [b"content-type", b"date", b"from", b"mime-version", b"subject",
                             b"to"]
    assert got.rcpt_tos == ["bob@example.org"]


@pytest.fixture
def provider_env(smtp, token_endpoint, keyring, tmp_path):
    """Trust for both test CAs, the token stand-in and the keyring; Google's hosts are local."""
    env = dict(token_endpoint.env("GOOGLE"), **keyring.env)
    env.update(SSL_CERT_FILE=ca_bundle(tmp_path, smtp.ca_file, token_endpoint.ca_file),
               PARVEL_BRIDGE_GOOGLE_IMAP_HOST="localhost",
               PARVEL_BRIDGE_GOOGLE_SMTP_HOST="smtp.localhost")
    return env


def google_account(smtp_host, port):
    return account(9, "gina@gmail.test", imap_password_enc="__oauth:google__",
                   smtp_password_enc=None, smtp_host=smtp_host, smtp_port=port,
                   smtp_security="ssl")


def test_provider_account_sends_with_xoauth2_after_refresh(smtp, token_endpoint, keyring,
                                                          provider_env, tmp_path):
    keyring.store("parvel", "oauth.9", "1//refresh-9")
    token_endpoint.answer({"access_token": "ya29.fresh", "expires_in": 3599})
    smtp.add_token("gina@gmail.test", "ya29.fresh")
    # The provider's IMAP host name in capitals passes the host rule.
    home = send_home(tmp_path, google_account("LOCALHOST", smtp.ports["ssl"]))
    out = send_json(home, "--account", "gina@gmail.test", "--to", "bob@example.org",
                    "--subject", "s", "--text", "t", env=provider_env)
    assert out["sent"] is True
    [req] = token_endpoint.requests
    assert ("refresh_token", "1//refresh-9") in req.form
    [got] = smtp.wait_for(1)
    assert (got.mechanism, got.login, got.tls) == ("XOAUTH2", "gina@gmail.test", True)


# A server may quote the sign-in line it refuses: PLAIN's line and LOGIN's second one carry
# the password in base64, XOAUTH2's the access token.
@pytest.mark.parametrize("mechanism", ["PLAIN", "LOGIN", "XOAUTH2"])
def test_a_refusal_quoting_the_sign_in_shows_a_marker(smtp, token_endpoint, keyring, provider_env,
                                                      tmp_path, mechanism):
    smtp.quote_sign_ins = True
    if mechanism == "XOAUTH2":
        keyring.store("parvel", "oauth.9", "1//refresh-9")
        token_endpoint.answer({"access_token": "ya29.fresh", "expires_in": 3599})
        sender, secret = "gina@gmail.test", "ya29.fresh"
        home = send_home(tmp_path, google_account("localhost", smtp.ports["ssl"]))
    else:
        sender, secret = ANN, "s3cret"
        home = send_home(tmp_path, ann(smtp.ports["plain" if mechanism == "PLAIN" else "login_only"], "none"))
    err = send_error(home, "--account", sender, "--to", "bob@example.org", "--subject", "s",
                     "--text", "t", env=provider_env)
    [quoted] = smtp.quoted
    assert secret.encode() in base64.b64decode(quoted)
    assert err.endswith(" (server replied: 535 5.7.8 Authentication credentials invalid "
                        "(you sent [redacted]))"), err
    assert secret not in err and rows(home, "SELECT * FROM sent_log") == []


def test_provider_account_refused_at_other_hosts_before_any_connection(
        token_endpoint, keyring, provider_env, tmp_path):
    keyring.store("parvel", "oauth.9", "1//refresh-9")
    listener = idle_listener()
    home = send_home(tmp_path, google_account("127.0.0.1", listener.getsockname()[1]))
    err = send_error(home, "--account", "gina@gmail.test", "--to", "bob@example.org",
                     "--subject", "s", "--text", "t", env=provider_env)
    assert err == "This account signs in with Google, so it only connects to Google's servers."
    assert not accepted_any(listener)
    assert token_endpoint.requests == []
    assert rows(home, "SELECT * FROM sent_log") == []


def test_provider_account_without_refresh_token_is_signed_out(smtp, token_endpoint, keyring,
                                                              provider_env, tmp_path):
    home = send_home(tmp_path, google_account("localhost", smtp.ports["ssl"]))
    err = send_error(home, "--account", "gina@gmail.test", "--to", "bob@example.org",
                     "--subject", "s", "--text", "t", env=provider_env)
    assert err == "Google signed this account out. Sign in again in Settings > Accounts."
    assert smtp.messages == [] and token_endpoint.requests == []

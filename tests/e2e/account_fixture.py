"""A client database with one account of every kind, for the account tests and any
test that needs realistic accounts:

    from account_fixture import ACCOUNTS_SQL, SECRETS, seed_keyring, checked_run

    home = make_home(tmp_path, ACCOUNTS_SQL)
    seed_keyring(keyring)                       # the credential-store entries below
    r = checked_run("accounts", "--home", home, env=keyring.env)

Accounts (id, address, kind):
  1 pw@example.com      password in the columns; two send-as identities; Sent folder
  2 kc@example.com      "__keychain__" columns: imap.2 only under the older service
                        "tolv-mail", smtp.2 under "parvel"
  3 g@gmail.com         Google sign-in, refresh token oauth.3 in the store; one identity
  4 m@outlook.com       Microsoft sign-in, no refresh token stored
  5 news@example.org    sends through Resend with a stored key
  6 paused@example.net  paused, no IMAP secret, no SMTP host, sending mode "weird"

`checked_run` runs the binary and fails the test when any secret of SECRETS shows in
its standard output or standard error.
"""
from conftest import run_bridge

SECRETS = {
    "pw_imap": "pw-imap-S3CRET",
    "pw_smtp": "pw-smtp-S3CRET",
    "kc_imap": "kc-imap-LEGACY-S3CRET",
    "kc_smtp": "kc-smtp-S3CRET",
    "google_refresh": "google-refresh-S3CRET",
    "resend_key": "re_S3CRET_key",
    "news_imap": "news-imap-S3CRET",
    "paused_smtp": "paused-smtp-S3CRET",
}

ACCOUNTS_SQL = f"""
INSERT INTO accounts (id, email, display_name, color, imap_host, imap_port, imap_security,
                      imap_username, imap_password_enc, smtp_mode, smtp_host, smtp_port,
                      smtp_security, smtp_username, smtp_password_enc, resend_api_key_enc,
                      resend_from_address, signature_html, sort_order) VALUES
  (1, 'pw@example.com', 'Pat Password', '#5B8DEF', 'imap.example.com', 993, 'ssl', 'pat',
   '{SECRETS["pw_imap"]}', 'smtp', 'smtp.example.com', 465, 'ssl', NULL, '{SECRETS["pw_smtp"]}',
   NULL, 'left@over.example.com', '<p>Pat</p>', 0),
  (2, 'kc@example.com', NULL, NULL, 'mail.example.com', 143, 'starttls', NULL, '__keychain__',
   'smtp', 'smtp.example.com', 587, 'starttls', 'kc-smtp-user', '__keychain__', NULL, NULL,
   '   ', 1),
  (3, 'g@gmail.com', 'Gina Google', '#E67E22', 'imap.gmail.com', 993, 'ssl', NULL,
   '__oauth:google__', 'smtp', 'smtp.gmail.com', 465, 'ssl', NULL, NULL, NULL, NULL, NULL, 2),
  (4, 'm@outlook.com', 'Max Microsoft', NULL, 'outlook.office365.com', 993, 'ssl', NULL,
   '__oauth:microsoft__', 'smtp', 'smtp.office365.com', 587, 'starttls', NULL, NULL, NULL, NULL,
   NULL, 3),
  (5, 'news@example.org', 'Example News', NULL, 'imap.example.org', 993, 'ssl', NULL,
   '{SECRETS["news_imap"]}', 'resend', NULL, NULL, NULL, NULL, NULL, '{SECRETS["resend_key"]}',
   'hello@example.org', '<p>News</p>', 4),
  (6, 'paused@example.net', 'Paused', NULL, 'imap.example.net', NULL, NULL, NULL, NULL,
   'weird', NULL, NULL, NULL, NULL, '{SECRETS["paused_smtp"]}', NULL, NULL, NULL, 5);
INSERT INTO account_identities (account_id, email, display_name, signature_html, sort_order) VALUES
  (1, 'sales@example.com', 'Sales', '<p>Sales</p>', 0),
  (1, 'help@example.com', NULL, NULL, 1),
  (3, 'alias@gmail.com', 'Alias', NULL, 0);
INSERT INTO folders (account_id, path, special_use) VALUES
  (1, 'Sent', 'sent'), (1, 'Trash', 'trash'), (3, '[Gmail]/Sent Mail', 'sent');
INSERT INTO settings (key, value) VALUES ('paused_accounts', '[6]');
"""


def seed_keyring(keyring):
    """The credential-store entries of the fixture accounts."""
    keyring.store("tolv-mail", "imap.2", SECRETS["kc_imap"])
    keyring.store("parvel", "smtp.2", SECRETS["kc_smtp"])
    keyring.store("parvel", "oauth.3", SECRETS["google_refresh"])


def assert_no_secret(*texts):
    for text in texts:
        for name, secret in SECRETS.items():
            assert secret not in text, f"secret {name} appeared in the output"


def checked_run(*args, **kwargs):
    r = run_bridge(*args, **kwargs)
    assert_no_secret(r.stdout, r.stderr)
    return r

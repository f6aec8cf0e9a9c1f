"""The IMAP client's commands against Dovecot: SELECT, FETCH and UID FETCH with
body sections, UID SEARCH, UID STORE, UID COPY, UID MOVE, UID EXPUNGE, APPEND."""
import hashlib
import itertools

import pytest

from imap_probe import ImapProbe, settings_for

_names = itertools.count()

MESSAGE = (b"From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nCc: carl@example.com\r\n"
           b"Subject: Hello\r\n\r\nHi Bob\r\n")


@pytest.fixture
def session(dovecot, test_ca):
    user = f"cmd{next(_names)}"
    dovecot.add_user(user, "secret")
    with ImapProbe(test_ca.ca_file) as probe:
        probe.ok("connect", settings=settings_for(dovecot, user, "secret"))
        yield probe, user


def test_fetch_returns_uid_flags_date_size_and_sections(dovecot, session):
    probe, user = session
    dovecot.append(user, "secret", "INBOX", MESSAGE, flags=r"(\Flagged)")
    dovecot.append(user, "secret", "INBOX", MESSAGE.replace(b"Hello", b"Again"))
    assert probe.ok("select", folder="INBOX") == {"exists": 2}
    items = "(UID FLAGS INTERNALDATE RFC822.SIZE RFC822.HEADER BODY.PEEK[HEADER.FIELDS (TO CC)])"
    got = probe.ok("fetch", set="1:2", items=items)
    assert "item_error" not in got
    first, second = got["messages"]
    assert (first["seq"], first["uid"], second["uid"]) == (1, 1, 2)
    assert "\\Flagged" in first["flags"]
    assert first["size"] == len(MESSAGE)
    assert first["internal_date"].count(" ") == 2 and first["internal_date"][2] == "-"
    sections = {s["item"]: s["text"] for s in first["sections"]}
    assert sections["BODY[HEADER.FIELDS (TO CC)]"] == "To: bob@example.com\r\nCc: carl@example.com\r\n\r\n"
    assert sections["RFC822.HEADER"].startswith("From: Ann") and sections["RFC822.HEADER"].endswith("\r\n\r\n")
    by_uid = probe.ok("uid_fetch", set="2", items="(UID BODY.PEEK[])")["messages"]
    assert [m["uid"] for m in by_uid] == [2]
    assert "Subject: Again" in by_uid[0]["sections"][0]["text"]
    # PEEK left the messages unseen.
    assert probe.ok("uid_search", criteria="UNSEEN") == [1, 2]


def test_ten_megabyte_message_round_trip(dovecot, session):
    probe, _ = session
    size = 10 * 1024 * 1024
    appended = probe.call("append", folder="INBOX", flags=r"(\Seen)", message_size=size)
    assert appended.get("ok") == "appended", appended
    probe.ok("select", folder="INBOX")
    answer = probe.call("uid_fetch", set="1", items="(UID FLAGS BODY.PEEK[])")
    message = answer["ok"]["messages"][0]
    assert "\\Seen" in message["flags"]
    section = message["sections"][0]
    assert section["bytes"] == size
    assert section["sha256"] == hashlib.sha256(b"x" * size).hexdigest()
    assert answer["elapsed_ms"] < 5000


def test_search_store_copy_move_and_expunge(dovecot, session):
    probe, user = session
    for n in range(4):
        dovecot.append(user, "secret", "INBOX", MESSAGE.replace(b"Hello", b"Number %d" % n))
    probe.ok("select", folder="INBOX")
    assert probe.ok("uid_search", criteria='SUBJECT "Number 2"') == [3]
    assert probe.ok("uid_store", set="1,2", item="+FLAGS (\\Seen)")["status"] == "OK"
    assert probe.ok("uid_search", criteria="SEEN") == [1, 2]
    assert probe.ok("uid_copy", set="1", folder="Archive") == "done"
    assert probe.ok("uid_move", set="2", folder="Trash") == "done"
    assert probe.ok("uid_store", set="3", item="+FLAGS (\\Deleted)")["status"] == "OK"
    assert probe.ok("uid_expunge", set="3")["status"] == "OK"
    assert probe.ok("uid_search", criteria="ALL") == [1, 4]
    assert probe.ok("select", folder="Archive") == {"exists": 1}
    assert probe.ok("select", folder="Trash") == {"exists": 1}
    assert probe.error("uid_move", set="1", folder="Nowhere").startswith("no response: [TRYCREATE]")
    # A refused STORE is reported as its completion, not as an error.
    store = probe.ok("uid_store", set="1", item="+FLAGS (\\Seen")
    assert store["status"] == "BAD"
    sent = dovecot.commands(user)
    assert any(line.endswith('UID COPY 1 "Archive"') for line in sent)
    assert any(line.endswith('UID MOVE 2 "Trash"') for line in sent)
    assert any(line.endswith("UID EXPUNGE 3") for line in sent)


def test_append_to_a_missing_folder_is_refused(dovecot, session):
    probe, user = session
    error = probe.error("append", folder="Missing", message="Subject: x\r\n\r\nx\r\n")
    assert error.startswith("no response: [TRYCREATE]")
    assert not any(line == "Subject: x" for line in dovecot.commands(user))


def test_a_second_server_with_a_trimmed_capability_list(dovecot_factory, test_ca):
    trimmed = dovecot_factory(capability="IMAP4rev1 UIDPLUS")
    trimmed.add_user("trim", "secret")
    with ImapProbe(test_ca.ca_file) as probe:
        probe.ok("connect", settings=settings_for(trimmed, "trim", "secret"))
        assert probe.ok("capability") == ["IMAP4rev1", "UIDPLUS"]
        # STARTTLS is no longer announced, yet still served.
        probe.ok("connect", settings=settings_for(trimmed, "trim", "secret", security="starttls"))

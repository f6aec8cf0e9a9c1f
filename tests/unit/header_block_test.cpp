/*
 * Holds HeaderBlock to the answers of MimeMessage, the full parser, on the same bytes. answers()
 * puts the same questions to both and flattens the replies into one string, and
 * expect_same_as_the_parser() requires the two strings to match. No expected values are written
 * down: the parser is the reference, for malformed blocks too. One test runs a fixed list of edge
 * cases, the other random edits of a realistic block.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "mime/header_fields.h"
#include "mime/mime_message.h"

namespace bridge {
namespace {

// Keeps apart what a looser text would merge: "none" is a missing list, an empty string a list
// without entries, and "-" a missing name or address.
std::string describe(const std::optional<AddressList>& list) {
  if (!list) return "none";
  std::string out;
  auto add = [&out](const MailAddress& m) {
    out += fmt::format("[{}|{}]", m.name.value_or("-"), m.address.value_or("-"));
  };
  for (const auto& entry : list->entries) {
    if (const auto* m = std::get_if<MailAddress>(&entry)) {
      add(*m);
    } else {
      const auto& g = std::get<AddressGroup>(entry);
      out += "group " + g.name.value_or("-") + ":";
      for (const auto& member : g.members) add(member);
      out += ";";
    }
  }
  return out;
}

// The offset is included because two dates can name the same instant in different zones.
std::string describe(const std::optional<HeaderDate>& d) {
  return d ? std::to_string(d->unix_seconds) + " " + std::to_string(d->offset_seconds) : "none";
}

// Everything a header block answers, read the way a listing reads it.
template <class Parsed>
std::string answers(const std::optional<Parsed>& p) {
  // A rejected block gets a text of its own, so both sides must also agree on what they refuse.
  if (!p) return "no message";
  std::string out = "subject " + p->subject().value_or("(none)") + "\ndate " + describe(p->date()) + "\n";
  // The lower-case "cc" checks that lookup ignores the case of field names.
  for (const char* name : {"From", "To", "cc", "Sender", "Bcc"})
    out += std::string(name) + " " + describe(p->addresses(name)) + "\n";
  for (const char* name : {"Message-ID", "References", "In-Reply-To"})
    for (const auto& id : p->message_ids(name)) out += std::string(name) + " <" + id + ">\n";
  // The empty name and "From " cannot name a proper field; the two sides still have to answer
  // alike.
  for (const char* name : {"Content-Type", "content-transfer-encoding", "X-Mailer", "Received", "", "From "})
    out += std::string(name) + ": " + p->header_text(name).value_or("(none)") + "\n";
  return out;
}

void expect_same_as_the_parser(const std::string& block) {
  EXPECT_EQ(answers(HeaderBlock::parse(block)), answers(MimeMessage::parse(block))) << block;
}

const std::string kRealistic =
    "Return-Path: <ann@lists.example.org>\r\n"
    "Received: from mx1.example.net (mx1.example.net [192.0.2.10])\r\n"
    "\tby mail.example.com (Postfix) with ESMTPS id 4XAB12\r\n"
    "\tfor <bench@example.com>; Tue, 3 Jun 2025 09:05:00 +0200 (CEST)\r\n"
    "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\r\n b=abcdef==\r\n"
    "From: \"Berg, Ann\" <ann@example.org>\r\n"
    "To: Bench <bench@example.com>, team: x@example.com, \"Y y\" <y@example.com>;\r\n"
    "Cc: =?utf-8?q?J=C3=B6rg?= <joerg@example.com>,\r\n  other@example.net\r\n"
    "Subject: =?utf-8?q?R=C3=BCckfrage?= zu\r\n =?utf-8?b?w6RiZXI=?= plan\r\n"
    "Date: Tue, 3 Jun 2025 09:05:00 +0200\r\n"
    "Message-ID: <A1.B2@example.org>\r\n"
    "In-Reply-To: <p@example.org>\r\n"
    "References: <r1@example.org> <p@example.org>\r\n"
    "Subject : second subject wins\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "X-Mailer: \x80\xff 8-bit\r\n"
    "\r\n";

TEST(HeaderBlock, AnswersAsTheParserDoes) {
  // The cases mix line ends, missing terminators, stray folds and invalid names. The one with a
  // NUL passes its length, since a string built from the bare literal would stop at that byte. The
  // names and values of thousands of bytes reach past a 4 KiB read.
  const std::string cases[] = {
      kRealistic,
      "To: a@b.c\r\nCc: d@e.f\r\n\r\n",
      "\r\n",
      "\n",
      "",
      "Subject: no blank line at the end\n",
      "Subject: no line end at the end",
      "Subject: x\n\nFrom: in the body <b@x>\n",
      "From a@b Mon Jun  2 10:00:00 2025\nSubject: after an mbox line\n\n",
      ">From a@b\nSubject: munged mbox line\n\n",
      " Subject: starts folded\n\n",
      "Subject: x\nnot a field\nTo: a@b.c\n\n",
      "Subject: x\n: empty name\nTo: a@b.c\n\n",
      "Bad Name: x\nSubject: y\n\n",
      "Subject: lone\rcarriage return\n\n",
      "Subject: ends\r\r\n\r\n",
      std::string("Subject: nul\0inside\nTo: a@b.c\n\n", 30),
      "Sub\x01ject: control\nSubject: y\n\n",
      "Subject:\n\tonly folded\n\n",
      "Subject:no space\nTo:a@b.c\n\n",
      "Subject:    \n\n",
      "Content-Type: text/plain\nContent-X: y\nContent: z\n\n",
      "Subject: x\n \n\tstill subject\n\n",
      "X" + std::string(5000, 'y') + ": long name\nSubject: after it\n\n",
      "Subject: " + std::string(9000, 'z') + "\r\n\r\n",
  };
  for (const auto& c : cases) expect_same_as_the_parser(c);
}

TEST(HeaderBlock, MutatedBlocksAnswerAsTheParserDoes) {
  // Random edits of real blocks, in both line ends and around the parser's
  // 4 KiB reads; the plain ones are split without the parser and must give the
  // same answers, the rest go through the parser.
  std::mt19937 rng(15);
  // Fragments that create or break structure when dropped at random: line ends, folds, separators,
  // an early blank line and an encoded word.
  const std::string pieces[] = {"\r\n", "\n", " ", "\t", ":", "\r", std::string(1, '\0'), "From ", "--b\r\n",
                                "Subject: z\r\n", "\r\n\r\n", " folded\r\n", "=?utf-8?q?x?=", ",", "<", ">"};
  std::string lf;
  for (size_t i = 0; i < kRealistic.size(); ++i)
    if (!(kRealistic[i] == '\r' && i + 1 < kRealistic.size() && kRealistic[i + 1] == '\n')) lf += kRealistic[i];
  // The padding field takes 7 + 3990 + 2 = 3999 bytes, so the 4096-byte mark falls 97 bytes into
  // the copied headers. The 300-byte piece before the full block also leaves a field cut off
  // partway.
  const std::string bases[] = {kRealistic, lf, fmt::format("X-Pad: {}\r\n{}{}", std::string(3990, 'x'), kRealistic.substr(0, 300), kRealistic)};
  int plain = 0;
  // The generator has a fixed seed and is reduced with %, not a distribution, so a failing round
  // comes back on the next run. Each base gets 500 rounds.
  for (int round = 0; round < 1500; ++round) {
    std::string s = bases[static_cast<size_t>(round) % 3];
    // Zero to three edits, so some rounds compare a base unchanged.
    int edits = static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      // The + 1 allows a position at the very end and avoids a division by zero once an earlier
      // cut has emptied the string.
      size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(at, pieces[rng() % std::size(pieces)]); break;
        case 1: s.erase(at, rng() % 8); break;
        default: s.resize(at); break;
      }
    }
    plain += split_plain_header_block(s).has_value();
    expect_same_as_the_parser(s);
  }
  EXPECT_GT(plain, 500);  // the fast path itself was compared, not only the fallback
}

}  // namespace
}  // namespace bridge

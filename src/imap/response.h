// What the IMAP server sends, as the response reader hands it over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// One token of server data.
struct ImapValue {
  enum class Kind {
    Atom,    // also numbers, flags (\Seen) and fetch item names (BODY[HEADER.FIELDS (TO CC)])
    String,  // a quoted string (escapes removed) or a literal (bytes unchanged)
    Nil,
    List,    // a parenthesised list
  };
  Kind kind = Kind::Atom;
  std::string text;              // Atom and String
  std::vector<ImapValue> items;  // List

  bool is_atom(std::string_view name) const;  // an atom equal to name, ASCII case ignored
  // An atom of decimal digits that fits 64 bits.
  std::optional<uint64_t> number() const;
  // The text of an atom or a string (an IMAP astring); none for NIL and lists.
  std::optional<std::string> astring() const;
};

enum class ImapStatus { Ok, No, Bad, Preauth, Bye };

struct ImapResponse {
  enum class Kind {
    Untagged,      // "* ..."
    Tagged,        // "{tag} OK|NO|BAD ..."
    Continuation,  // "+ ..."
    Unreadable,    // well framed but not understood; `text` says why, `tag` set when known
  };
  Kind kind = Kind::Untagged;
  std::string tag;
  // Status responses: tagged always, untagged OK/NO/BAD/PREAUTH/BYE.
  std::optional<ImapStatus> status;
  std::string code;  // the response code between the brackets, "" when none
  std::string text;  // the human-readable text of a status or continuation response
  // Untagged data responses: every token after the "*", e.g. 3 EXISTS, or
  // 5 FETCH (...), or LIST (...) "/" INBOX.
  std::vector<ImapValue> data;
};

// "[CODE] text", or the text alone without a code: how NO and BAD answers are described.
std::string status_detail(const ImapResponse& response);

}  // namespace bridge

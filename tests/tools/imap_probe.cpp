// imap_probe: drives the IMAP layers against a real server for the end-to-end
// tests, one JSON request per input line, one JSON answer per output line:
//
//   {"op": "connect", "settings": {"host": "127.0.0.1", "port": 993, "security": "ssl",
//    "username": "u", "secret": "p"}, "limit_ms": 60000}
//   {"op": "pooled_list"}            (the settings given last are used when omitted)
//
// Answers: {"ok": value, "elapsed_ms": n} or {"error": "imap: login: ..."}.
// A secret "xoauth2:TOKEN" signs in with XOAUTH2 and that token (the provider
// token cache is not involved); any other secret is a password.
//
// Ops on the session from the last "connect": list, capability, select {folder},
// fetch / uid_fetch {set, items}, uid_search {criteria}, uid_store {set, item},
// uid_copy / uid_move {set, folder}, uid_expunge {set}, append {folder, flags?,
// message | message_size}, close. Through the tool's own session pool (same
// connect options): pooled_list, pooled_select {folder}.
#include <openssl/evp.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "core/json.h"
#include "fmt/format.h"
#include "core/text.h"
#include "imap/imap_connect.h"
#include "imap/session_pool.h"
#include "mailbox/folders.h"

namespace bridge {
namespace {

// Read afresh by each connection attempt, direct or pooled, so a limit_ms from one request stays
// in force for later ones.
ConnectOptions g_options;

// Chooses the sign-in method from the secret: the prefix "xoauth2:" is 8 characters, so
// "xoauth2:abc" yields the token "abc". An absent token leaves the secret to serve as a password.
SignInTokenSource literal_token_source() {
  return [](const ImapSettings& s) -> BResult<std::optional<std::string>> {
    if (s.secret.rfind("xoauth2:", 0) == 0) return std::optional<std::string>(s.secret.substr(8));
    return std::optional<std::string>();
  };
}

// Builds the settings from this object alone, with defaults for missing keys. Nothing carries over
// from earlier settings, so giving just a new host also empties the username and secret.
ImapSettings settings_from(const json& j) {
  ImapSettings s;
  s.host = j.value("host", "127.0.0.1");
  s.port = j.value("port", 993);
  s.security = imap_security_from_text(j.value("security", "ssl"));
  s.username = j.value("username", "");
  s.secret = j.value("secret", "");
  return s;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

json folders_json(const std::vector<Folder>& folders) {
  json out = json::array();
  for (const auto& f : folders) {
    json d = f.delimiter ? json(*f.delimiter) : json(nullptr);
    out.push_back({{"name", f.name}, {"path", f.path}, {"flags", f.flags}, {"delimiter", d}});
  }
  return out;
}

json message_json(const FetchedMessage& m) {
  json j = {{"seq", m.seq}};
  // The keys stay present with null when the item is absent, which keeps missing flags (null)
  // apart from an empty list.
  j["uid"] = m.uid ? json(*m.uid) : json(nullptr);
  j["flags"] = m.flags ? json(*m.flags) : json(nullptr);
  j["internal_date"] = m.internal_date ? json(*m.internal_date) : json(nullptr);
  j["size"] = m.rfc822_size ? json(*m.rfc822_size) : json(nullptr);
  json sections = json::array();
  for (const auto& s : m.sections) {
    json e = {{"item", s.item}};
    if (s.bytes) {
      e["bytes"] = s.bytes->size();
      // The hash covers the exact bytes, so a body of any size can be compared; the text is made
      // valid UTF-8 for the answer and left out above 65536 bytes.
      e["sha256"] = sha256_hex(*s.bytes);
      if (s.bytes->size() <= 65536) e["text"] = lossy_utf8(*s.bytes);
    }
    sections.push_back(e);
  }
  j["sections"] = sections;
  return j;
}

json completion_json(const Completion& c) {
  // Indexed by the numeric value of the status, so the order of the names must follow the
  // enumerators of its type.
  const char* names[] = {"OK", "NO", "BAD", "PREAUTH", "BYE"};
  return {{"status", names[static_cast<int>(c.status)]}, {"code", c.code}, {"text", c.text}};
}

// Adapts an IMAP result to the text-error Result that handle returns, so that TRY can pass
// failures on. A void result has no value to move out and needs its own branch.
template <class T>
Result<T> imap_step(ImapResult<T>&& r) {
  if (!r) return fail(r.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

class Probe {
 public:
  // The pool connects with the same gate and options as the "connect" op. The lambda keeps this
  // and runs later, so a Probe must not be moved or copied.
  Probe() : pool_([this](const ImapSettings& s) { return imap_connect(s, gate_, g_options); }) {}

  // Settings and limit are stored before the op is looked at, so any request can change them for
  // later ones; a session already open is not reconnected. Pooled ops use the stored settings and
  // leave session_ alone, while the ops after the session check need an earlier "connect". A field
  // of the wrong type throws, and main turns that into an error answer.
  Result<json> handle(const json& req) {
    std::string op = req.value("op", "");
    if (req.contains("settings")) settings_ = settings_from(req["settings"]);
    if (req.contains("limit_ms")) g_options.limit = std::chrono::milliseconds(req["limit_ms"].get<int64_t>());
    if (op == "connect") {
      // The old session goes before the new sign-in, so a failed connect leaves none and later
      // session ops answer "no session".
      session_.reset();
      auto s = imap_connect(settings_, gate_, g_options);
      if (!s) return fail(s.error().text());
      session_.emplace(std::move(*s));
      return json("signed in");
    }
    if (op == "pooled_list") {
      TRY(auto folders, with_text(pooled_list_folders(pool_, settings_)));
      return folders_json(folders);
    }
    if (op == "pooled_select") {
      std::string folder = req.value("folder", "INBOX");
      TRY(uint32_t n, with_text(with_pooled_session(pool_, settings_, [folder](ImapSession& s) -> BResult<uint32_t> {
            auto st = s.select(folder);
            if (!st) return fail(BridgeError::imap(fmt::format("select {}: {}", folder, st.error().text())));
            return st->exists;
          })));
      return json({{"exists", n}});
    }
    if (!session_) return fail("no session");
    ImapSession& s = *session_;
    if (op == "close") {
      session_.reset();
      return json("closed");
    }
    if (op == "list") {
      TRY(auto folders, with_text(list_folders_op(s)));
      return folders_json(folders);
    }
    if (op == "capability") {
      TRY(auto caps, imap_step(s.capability()));
      return json(caps);
    }
    if (op == "select") {
      TRY(auto st, imap_step(s.select(req.value("folder", "INBOX"))));
      return json({{"exists", st.exists}});
    }
    if (op == "fetch" || op == "uid_fetch") {
      auto set = req.value("set", "1:*");
      auto items = req.value("items", "(UID FLAGS)");
      TRY(auto got, imap_step(op == "fetch" ? s.fetch(set, items) : s.uid_fetch(set, items)));
      json messages = json::array();
      for (const auto& m : got.items) messages.push_back(message_json(m));
      json out = {{"messages", messages}};
      // An item error does not discard the messages that were read; the answer carries both.
      if (got.item_error) out["item_error"] = got.item_error->text();
      return out;
    }
    if (op == "uid_search") {
      TRY(auto uids, imap_step(s.uid_search(req.value("criteria", "ALL"))));
      return json(uids);
    }
    if (op == "uid_store") {
      TRY(auto c, imap_step(s.uid_store(req.value("set", ""), req.value("item", ""))));
      return completion_json(c);
    }
    if (op == "uid_expunge") {
      TRY(auto c, imap_step(s.uid_expunge(req.value("set", ""))));
      return completion_json(c);
    }
    if (op == "uid_copy" || op == "uid_move") {
      auto set = req.value("set", "");
      auto folder = req.value("folder", "");
      TRY_STATUS(imap_step(op == "uid_copy" ? s.uid_copy(set, folder) : s.uid_move(set, folder)));
      return json("done");
    }
    if (op == "append") {
      // message_size wins over message and lets a test append a large body without putting it in
      // the request line: 5 appends "xxxxx".
      std::string message = req.contains("message_size")
                                ? std::string(req["message_size"].get<size_t>(), 'x')
                                : req.value("message", "");
      std::optional<std::string> flags;
      if (req.contains("flags")) flags = req["flags"].get<std::string>();
      // The view points into the local flags string, which outlives the call. A missing key passes
      // nullopt, not an empty string.
      TRY_STATUS(imap_step(s.append(req.value("folder", "INBOX"),
                                    flags ? std::optional<std::string_view>(*flags) : std::nullopt, message)));
      return json("appended");
    }
    return fail("unknown op " + op);
  }

 private:
  ImapSettings settings_;
  std::optional<ImapSession> session_;
  // Declared before pool_ so that it is built first and destroyed last, because the pool's connect
  // function uses it.
  SignInGate gate_;  // one for the whole process, as the program has
  SessionPool pool_;
};

}  // namespace
}  // namespace bridge

int main() {
  using namespace bridge;
  g_options.token_source = literal_token_source();
  Probe probe;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (trim(line).empty()) continue;
    json answer;
    auto started = std::chrono::steady_clock::now();
    // A line that is not JSON throws too; catching inside the loop turns it into one error answer
    // and the probe goes on to the next line.
    try {
      auto r = probe.handle(json::parse(line));
      if (r) answer["ok"] = *r;
      else answer["error"] = r.error();
    } catch (const std::exception& e) {
      answer["error"] = std::string("probe: ") + e.what();
    }
    answer["elapsed_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started).count();
    // endl flushes, so a driver that waits for this answer before sending its next request is not
    // held up by buffering.
    std::cout << dump_compact(answer) << std::endl;
  }
  return 0;
}

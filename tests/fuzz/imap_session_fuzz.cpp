// libFuzzer target for one IMAP session driven through a sequence of calls
// (SELECT, the pipelined UID FETCH, FETCH, UID FETCH, UID SEARCH, the streaming
// FETCH) against scripted server bytes (built with -DBRIDGE_FUZZ=ON). The input
// picks the calls and, for each command tag in turn, the server's answer: data
// lines, noise, then a completion that may be unreadable or missing; the answers
// of one pipelined call are interleaved as a server running them side by side
// would send them. Every number the script sends for a command encodes that
// command's tag (tag * 100 + n), and no other numbers reach the client.
// Checks, beyond not crashing: no call, and no pipelined outcome, ever returns a
// number the server sent for an earlier command; a pipelined call gives one
// outcome per set up to the first that cannot be sent.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fmt/format.h"
#include "imap/imap_client.h"

using namespace bridge;

namespace {

constexpr size_t kMaxScript = 48 * 1024;  // stays within one socket buffer

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  size_t pick(size_t n) { return byte() % n; }
  std::string bytes(size_t n) {
    std::string out;
    while (n-- > 0 && at_ < size_) out += static_cast<char>(data_[at_++]);
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The tag a scripted number was sent for; 0 for numbers the script never sends.
uint32_t owner(uint64_t n) { return n >= 100 && n < 100 * 100 ? static_cast<uint32_t>(n / 100) : 0; }

// A number the client handed back for a command of tag `first` or later.
void must_be_current(uint64_t n, uint32_t first) {
  uint32_t tag = owner(n);
  if (tag != 0 && tag < first) std::abort();
}

void check_fetched(const std::vector<FetchedMessage>& items, uint32_t first) {
  for (const auto& m : items) {
    must_be_current(m.seq, first);
    if (m.uid) must_be_current(*m.uid, first);
  }
}

// The server's answer to the command of tag t, completion last (unless missing).
std::vector<std::string> answer(Input& in, uint32_t t) {
  std::vector<std::string> lines;
  uint32_t n = t * 100;
  size_t count = in.pick(6);
  for (size_t i = 0; i < count; ++i) {
    uint32_t id = n + static_cast<uint32_t>(i) + 1;
    switch (in.pick(11)) {
      case 0: lines.push_back(fmt::format("* {0} FETCH (UID {0} FLAGS (\\Seen))", id)); break;
      case 1: lines.push_back(fmt::format("* {} FETCH (FLAGS ())", id)); break;
      case 2: {
        std::string body = "To: a@b.example\r\nCc: c@d.example\r\n\r\n";
        lines.push_back(fmt::format("* {0} FETCH (UID {0} BODY[HEADER.FIELDS (TO CC)] {{{1}}}\r\n{2})", id,
                                    body.size(), body));
        break;
      }
      case 3: lines.push_back(fmt::format("* SEARCH {} {}", id, id + 50)); break;
      case 4: lines.push_back(fmt::format("* {} EXISTS", id)); break;
      case 5: lines.push_back("* OK [ALERT] notice"); break;
      case 6: lines.push_back("* 1 FETCH (UID x)"); break;
      case 7: lines.push_back("+ more"); break;
      case 8: lines.push_back("* BYE going away"); break;
      case 9: lines.push_back("A0 OK not ours"); break;
      default: {
        // Junk without digits (so it can carry no number and announce no literal)
        // and without line ends.
        std::string raw = in.bytes(in.pick(24));
        std::string line;
        for (char c : raw)
          if ((c < '0' || c > '9') && c != '\r' && c != '\n') line += c;
        lines.push_back(line);
      }
    }
  }
  switch (in.pick(7)) {
    case 0: lines.push_back(fmt::format("A{} NO [LIMIT] refused", t)); break;
    case 1: lines.push_back(fmt::format("A{} BAD nonsense", t)); break;
    case 2: lines.push_back(fmt::format("A{} OK [unterminated", t)); break;
    case 3: lines.push_back(fmt::format("A{} WHAT", t)); break;
    case 4: break;  // never completed
    default: lines.push_back(fmt::format("A{} OK done", t));
  }
  return lines;
}

// The answers of one call, interleaved when it sent several commands; each
// answer keeps its own order, so its completion still follows its data.
void script(Input& in, std::vector<std::vector<std::string>> answers, std::string& out) {
  std::vector<size_t> next(answers.size(), 0);
  for (;;) {
    std::vector<size_t> open;
    for (size_t k = 0; k < answers.size(); ++k)
      if (next[k] < answers[k].size()) open.push_back(k);
    if (open.empty()) return;
    size_t k = open[answers.size() > 1 ? in.pick(open.size()) : 0];
    out += answers[k][next[k]++];
    out += "\r\n";
  }
}

enum class Call { Select, Pipelined, UidFetch, Fetch, Search, FetchEach };

struct Planned {
  Call call;
  std::vector<std::string> sets;  // Pipelined
  uint32_t first_tag = 0;
  size_t tags = 0;
};

const char* const kSets[] = {"1", "2:4", "9", "1:*", "5,7,5", "x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::vector<Planned> plan;
  std::string bytes;
  uint32_t tag = 1;
  size_t calls = 1 + in.pick(6);
  for (size_t c = 0; c < calls; ++c) {
    Planned p{static_cast<Call>(in.pick(6)), {}, tag, 1};
    if (p.call == Call::Pipelined) {
      size_t n = 1 + in.pick(4);
      for (size_t i = 0; i < n; ++i) p.sets.push_back(kSets[in.pick(std::size(kSets))]);
      // A set that cannot be sent ends the list there: it and those after it take no tag.
      p.tags = 0;
      while (p.tags < p.sets.size() && p.sets[p.tags] != "x") ++p.tags;
    }
    std::vector<std::vector<std::string>> answers;
    for (size_t k = 0; k < p.tags; ++k) answers.push_back(answer(in, tag + static_cast<uint32_t>(k)));
    script(in, std::move(answers), bytes);
    tag += static_cast<uint32_t>(p.tags);
    plan.push_back(std::move(p));
  }
  if (bytes.size() > kMaxScript) return 0;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(fds[1], bytes.data() + off, bytes.size() - off);
    if (n <= 0) std::abort();
    off += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);

  ImapClient client(NetStream::adopt(fds[0]));
  client.set_deadline(Deadline::after(std::chrono::seconds(10)));
  for (const auto& p : plan) {
    uint32_t first = p.first_tag;
    switch (p.call) {
      case Call::Select:
        if (auto st = client.select("INBOX")) must_be_current(st->exists, first);
        break;
      case Call::Pipelined: {
        auto outcomes = client.uid_fetch_pipelined(p.sets, "(UID FLAGS)");
        // The list ends at the first set that cannot be sent, with its error.
        if (outcomes.size() != std::min(p.tags + 1, p.sets.size())) std::abort();
        for (size_t k = 0; k < outcomes.size(); ++k)
          if (outcomes[k]) check_fetched(outcomes[k]->items, first + static_cast<uint32_t>(k));
        break;
      }
      case Call::UidFetch:
      case Call::Fetch: {
        auto got = p.call == Call::UidFetch ? client.uid_fetch("1:*", "(UID FLAGS)") : client.fetch("1:*", "(UID FLAGS)");
        if (got) check_fetched(got->items, first);
        break;
      }
      case Call::Search:
        if (auto found = client.uid_search("UNSEEN"))
          for (uint32_t n : *found) must_be_current(n, first);
        break;
      case Call::FetchEach: {
        std::vector<FetchedMessage> seen;
        (void)client.fetch_each(true, "1:*", "(UID FLAGS)", [&](FetchedMessage& m) { seen.push_back(m); });
        check_fetched(seen, first);
        break;
      }
    }
  }
  client.close();
  close(fds[1]);
  return 0;
}

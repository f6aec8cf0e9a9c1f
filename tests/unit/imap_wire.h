// An ImapClient wired to an in-process peer through a socketpair, for unit tests
// of the IMAP layers without any network: the peer's bytes are queued before the
// client runs (or fed by a thread for large ones), and what the client sent is
// read back afterwards.
#pragma once

#include <string>
#include <thread>

#include "imap/imap_client.h"

namespace bridge::testing {

class ImapWire {
 public:
  // The server's side of the conversation, queued at once (up to ~100 KB).
  explicit ImapWire(const std::string& server_bytes = "", ReaderLimits limits = {});
  ~ImapWire();
  ImapWire(const ImapWire&) = delete;

  // The client; a test may move it away (into a session pool, say).
  ImapClient& client() { return client_; }
  // Queues more server bytes; large ones are written by a thread.
  void serve(std::string bytes);
  // Ends the server's side: the client then reads the end of the stream.
  void hang_up();
  // Everything the client has written so far (and not yet read by sent()).
  std::string sent();
  // True when the client closed its end.
  bool client_hung_up();

 private:
  int peer_ = -1;
  ImapClient client_;
  std::thread writer_;
};

}  // namespace bridge::testing

/*
 * Holds both ends of a socket pair in one process: the client adopts one, and the test queues,
 * half-closes and drains the other.
 */
#include "imap_wire.h"

#include "test_platform.h"

namespace bridge::testing {
namespace {

ImapClient wired_client(int& peer, ReaderLimits limits) {
  SocketPair pair = make_socket_pair();
  peer = pair.peer;
  return ImapClient(NetStream::adopt(pair.client), limits);
}

void write_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    long n = send_bytes(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) return;  // the client went away
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// peer_ must stay declared before client_, or its own initialiser would overwrite the descriptor
// that wired_client stores in it.
ImapWire::ImapWire(const std::string& server_bytes, ReaderLimits limits)
    : client_(wired_client(peer_, limits)) {
  serve(server_bytes);
}

ImapWire::~ImapWire() {
  if (writer_.joinable()) writer_.join();
  if (peer_ >= 0) close_socket(peer_);
}

void ImapWire::serve(std::string bytes) {
  // Joining keeps the bytes in order, and assigning to a thread that is still joinable would end
  // the program.
  if (writer_.joinable()) writer_.join();
  if (bytes.size() < 64 * 1024) {
    write_all(peer_, bytes);
    return;
  }
  // Written directly, this much could fill the socket buffer and block before the client reads.
  writer_ = std::thread([fd = peer_, b = std::move(bytes)] { write_all(fd, b); });
}

void ImapWire::hang_up() {
  if (writer_.joinable()) writer_.join();
  shutdown_sending(peer_);
}

std::string ImapWire::sent() {
  std::string out;
  char buf[65536];
  for (;;) {
    if (!readable_now(peer_)) break;
    long n = recv_bytes(peer_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool ImapWire::client_hung_up() {
  char c;
  return readable_now(peer_) && recv_bytes(peer_, &c, 1, true) == 0;
}

}  // namespace bridge::testing

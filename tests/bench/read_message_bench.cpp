// Time and peak memory of reading one large message, run by hand:
//   ./build/read_message_bench [megabytes]
// Builds a message whose base64 attachment is that many megabytes (10 by
// default) in memory, then reads it, each case in its own child process so
// that peak RSS is per case: once as an attachment beside a text body, once
// as an inline cid: image whose text alternative is blank (the image is
// embedded into the HTML as a data URI, then the HTML converted).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "mailbox/message_text.h"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Appends base64 lines of pseudo-random data until `bytes` of text are written.
void append_base64_lines(std::string& out, size_t bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(7);
  size_t written = 0;
  while (written < bytes) {
    for (int i = 0; i < 76; ++i) out.push_back(kAlphabet[rng() & 63]);
    out += "\r\n";
    written += 78;
  }
}

std::string attachment_message(size_t bytes) {
  std::string m;
  m.reserve(bytes + 4096);
  m += "From: Big Sender <big@example.com>\r\nTo: you@example.com\r\nSubject: large\r\n"
       "Date: Tue, 3 Jun 2025 09:05:00 +0200\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
       "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the attachment.\r\n"
       "--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
       "Content-Disposition: attachment; filename=\"big.bin\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n";
  append_base64_lines(m, bytes);
  m += "--b--\r\n";
  return m;
}

std::string inline_image_message(size_t bytes) {
  std::string m;
  m.reserve(bytes + 4096);
  m += "From: big@example.com\r\nTo: you@example.com\r\nSubject: large inline\r\n"
       "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
       "--a\r\nContent-Type: text/plain\r\n\r\n \r\n"
       "--a\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
       "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
       "<html><body><p>Look:</p><img src=\"cid:big1\"></body></html>\r\n"
       "--r\r\nContent-Type: image/png\r\nContent-ID: <big1>\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n";
  append_base64_lines(m, bytes);
  m += "--r--\r\n--a--\r\n";
  return m;
}

void run(const char* label, const std::string& raw) {
  long before = peak_rss_kib();
  auto start = std::chrono::steady_clock::now();
  auto result = bridge::read_message_json(raw, "me@example.com", "INBOX", 1, 20000);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long after = peak_rss_kib();
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", label, result.error().text().c_str());
    std::exit(1);
  }
  std::printf("%-22s message %6.2f MB  time %7.1f ms  peak RSS %7.1f MB (was %6.1f MB before reading)  "
              "attachments %zu, text %zu bytes\n",
              label, static_cast<double>(raw.size()) / 1e6, ms, static_cast<double>(after) / 1024.0,
              static_cast<double>(before) / 1024.0, (*result)["attachments"].size(),
              (*result)["text"].get<std::string>().size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  size_t bytes = megabytes * 1000 * 1000;
  std::string (*builders[])(size_t) = {attachment_message, inline_image_message};
  const char* labels[] = {"attachment", "inline cid image"};
  for (int i = 0; i < 2; ++i) {
    pid_t child = fork();
    if (child == 0) {
      std::string raw = builders[i](bytes);
      run(labels[i], raw);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}

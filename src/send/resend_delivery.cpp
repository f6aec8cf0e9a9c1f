/*
 * Sends a message through the Resend HTTP API and reduces the outcome to an id or an error text.
 * deliver_resend builds the JSON with resend_request_body, checks the base URL and the key, then
 * makes a single POST; nothing here retries. A status outside 200 to 299 becomes an error made
 * from status_text and the reply body, decoded with the charset that declared_charset finds. Once
 * the status says the message was accepted, no path leads to a failure any more.
 */
#include "send/resend_delivery.h"

#include <openssl/evp.h>

#include "core/os_error.h"
#include "core/settings.h"
#include "core/text.h"
#include "fmt/format.h"
#include "mime/charset.h"
#include "net/http_client.h"

namespace bridge {
namespace {

std::string base64(const std::string& bytes) {
  // Each group of up to three bytes gives four characters: for 4 bytes (4 + 2) / 3 is 2, so 8
  // characters. EVP_EncodeBlock also writes a NUL after them, which lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL. Empty input gives 0 and an empty string.
  out.resize(static_cast<size_t>(n));
  return out;
}

// The standard reason phrases of the statuses an HTTP API answers with.
const char* reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Null sends status_text to the reason the server gave. The 2xx codes are not listed because
    // deliver_resend asks for a phrase only after a failure status.
    default: return nullptr;
  }
}

std::string status_text(const HttpResponse& r) {
  const char* known = reason_phrase(r.status);
  // The table wins over the server's wording, so a known status reads the same whatever the server
  // sends. A 429 gives "429 Too Many Requests", and a 599 without a reason gives just "599".
  std::string reason = known ? known : trim(r.reason);
  return reason.empty() ? fmt::format("{:03}", r.status) : fmt::format("{:03} {}", r.status, reason);
}

// The charset parameter of a Content-Type value, empty when it names none.
std::string declared_charset(std::string_view content_type) {
  // Starting at the first semicolon skips the media type. For text/html; charset="utf-8" the
  // parameter after it splits at the equals sign, the name matches in any letter case, and the
  // value loses its quotes to give utf-8. The first charset parameter found wins.
  size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    size_t end = content_type.find(';', start + 1);
    std::string_view param = content_type.substr(start + 1, end == std::string_view::npos
                                                                ? std::string_view::npos
                                                                : end - start - 1);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_iequals(trim(param.substr(0, eq)), "charset")) {
      std::string value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return value;
    }
    // The end of this parameter is the semicolon before the next one; npos here ends the loop.
    start = end;
  }
  return {};
}

}  // namespace

BResult<json> resend_request_body(const OutgoingMessage& m) {
  json body = {{"from", m.from}, {"subject", m.subject}, {"to", m.to}};
  // Optional fields are left out of the object when they have nothing to say, rather than sent as
  // null or as an empty list.
  if (!m.cc.empty()) body["cc"] = m.cc;
  if (!m.bcc.empty()) body["bcc"] = m.bcc;
  if (m.html) body["html"] = *m.html;
  if (m.text) body["text"] = *m.text;
  if (m.reply_to) body["reply_to"] = *m.reply_to;
  if (!m.attachments.empty()) {
    json list = json::array();
    for (const auto& a : m.attachments) {
      auto bytes = read_file_bytes(a.path);
      // One unreadable file gives up the whole body, so a message never goes out with an
      // attachment missing.
      if (!bytes) return fail(BridgeError::io(bytes.error()));
      // JSON strings cannot carry raw bytes, hence the base64; every file is held in memory in its
      // encoded form until the request is done.
      list.push_back({{"content", base64(*bytes)}, {"filename", a.filename}});
    }
    body["attachments"] = std::move(list);
  }
  return body;
}

Result<ResendSendResponse> deliver_resend(const Account& account, const Credentials& credentials,
                                          const OutgoingMessage& message, const ResendWaits& waits) {
  if (!credentials.resend)
    return fail(fmt::format("no Resend API key stored for {}", account.email));
  auto body = resend_request_body(message);
  if (!body) return fail(body.error().text());
  std::string base_url = settings::resend_base_url();
  // The check comes before the request is put together, so the key is never sent to a base URL
  // that fails it.
  if (auto https = settings::require_https(settings::kResendBaseUrl, base_url); !https)
    return fail(BridgeError::config(https.error()).text());
  HttpRequest request;
  request.url = fmt::format("{}/emails", base_url);
  request.headers = {{"Authorization", fmt::format("Bearer {}", *credentials.resend)},
                     {"Content-Type", "application/json"}};
  request.body = dump_compact(*body);
  request.connect_timeout_seconds = waits.connect_seconds;
  request.stall_seconds = waits.stall_seconds;
  // A key with a line break would smuggle a header of its own.
  for (unsigned char c : *credentials.resend)
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return fail(BridgeError::http("the API key cannot be sent as a header value").text());
  auto reply = http_send(request);
  if (!reply) return fail(BridgeError::http(reply.error()).text());
  if (reply->status < 200 || reply->status > 299) {
    // The reply body is converted to UTF-8 first because it becomes part of the error text,
    // whatever charset the server wrote it in.
    std::string text = text_to_utf8(reply->body, declared_charset(reply->content_type));
    return fail(BridgeError::resend(fmt::format("{}: {}", status_text(*reply), text)).text());
  }
  // The API accepted the message: an unreadable answer must not turn that into
  // a failure, or the caller's retry would deliver it twice.
  ResendSendResponse out;
  try {
    // A body that is not JSON throws and is caught below; valid JSON without a string id fails the
    // test instead. Both leave id absent and still return success.
    json answer = json::parse(reply->body);
    if (answer.is_object() && answer.contains("id") && answer["id"].is_string())
      out.id = answer["id"].get<std::string>();
  } catch (const json::exception&) {
  }
  return out;
}

}  // namespace bridge

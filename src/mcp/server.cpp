#include "mcp/server.h"

#include <string>

#include "core/platform.h"
#include "core/request_secrets.h"
#include "core/text.h"
#include "fmt/format.h"
#include "mcp/json_reader.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_schemas.h"

namespace bridge {
namespace {

constexpr const char* kServerName = "parvel-bridge";
constexpr const char* kDefaultProtocolVersion = "2025-06-18";
constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kInternalError = -32603;

constexpr std::string_view kInstructions =
    "Read, organise and send e-mail through the Parvel desktop client's own accounts. Call "
    "list_accounts first to learn which identities exist; send_email always sends from one of "
    "them, or from one of its send-as addresses. Use dryRun to preview a message without "
    "sending it, or a move without moving. move_to_trash only moves messages into the Trash "
    "folder; nothing here deletes mail permanently. get_account_settings shows how each "
    "account is set up; update_account, set_send_as and remove_send_as change its name, color, "
    "signature and send-as addresses. set_entry_color colors one sidebar entry, or every entry "
    "at a domain; set_entry_shown shows an address as an entry of its own or takes it out. "
    "pause_account stops or resumes all of an account's connections, here and in the app. "
    "remove_account removes an account from Parvel; its mailbox on the server stays. Passwords "
    "and keys are never shown and cannot be set here, and neither can servers, ports or "
    "usernames: those are changed in the Parvel app.";

json result_reply(json id, json result) {
  return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json error_reply(json id, int code, std::string message) {
  return {{"error", {{"code", code}, {"message", std::move(message)}}},
          {"id", std::move(id)},
          {"jsonrpc", "2.0"}};
}

json initialize_result(const json& params) {
  std::string version = kDefaultProtocolVersion;
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) version = it->get<std::string>();
  }
  return {{"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"instructions", std::string(kInstructions)},
          {"protocolVersion", std::move(version)},
          {"serverInfo", {{"name", kServerName}, {"version", BRIDGE_VERSION}}}};
}

json reply_to_request(BridgeContext& ctx, json id, const std::string& method,
                      const json& params) {
  if (method == "initialize") return result_reply(std::move(id), initialize_result(params));
  if (method == "ping") return result_reply(std::move(id), json::object());
  if (method == "tools/list") return result_reply(std::move(id), {{"tools", tools_list()}});
  if (method == "tools/call") {
    auto called = tools_call(ctx, params);
    if (!called) return error_reply(std::move(id), kInternalError, std::move(called).error());
    return result_reply(std::move(id), std::move(called).value());
  }
  if (method == "resources/list")
    return result_reply(std::move(id), {{"resources", json::array()}});
  if (method == "prompts/list") return result_reply(std::move(id), {{"prompts", json::array()}});
  // JSON escapes only C0; the name is the client's, escaped like every tool error.
  return error_reply(std::move(id), kMethodNotFound,
                     fmt::format("unknown method: {}", escape_control_characters(method)));
}

// Lines of standard input, read unbuffered so that a failure keeps the system's
// error. Nothing else in the process reads standard input.
class StdinLines {
 public:
  // The next line with its line feed, nullopt at the end of input.
  Result<std::optional<std::string>> next() {
    for (;;) {
      size_t nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl + 1);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buffer_.size();
      char chunk[65536];
      auto got = read_standard_input(chunk, sizeof chunk);
      if (!got) return fail(fmt::format("stdin: {}", got.error()));
      size_t n = *got;
      if (n == 0) {
        if (buffer_.empty()) return std::optional<std::string>();
        std::string last = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return std::optional<std::string>(std::move(last));
      }
      buffer_.append(chunk, n);
    }
  }

 private:
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
};

}  // namespace

std::string_view mcp_instructions() { return kInstructions; }

std::optional<json> reply_to_line(BridgeContext& ctx, std::string_view line) {
  std::string text = trim(line);
  if (text.empty()) return std::nullopt;
  auto parsed = read_json(text);
  if (!parsed) return error_reply(nullptr, kParseError, "parse error: " + parsed.error());
  const json& message = *parsed;
  // Only an object has members: a batch or a scalar has no id and gets no reply.
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  std::string method;
  auto m = message.find("method");
  if (m != message.end() && m->is_string()) method = m->get<std::string>();
  auto p = message.find("params");
  json params = p != message.end() ? *p : json(nullptr);
  // Actions return their errors; an exception comes from a library and fails only
  // this request, and the server goes on with the next line. A tool call answers
  // its own (it knows the call's secrets); this catches what throws around it.
  try {
    return reply_to_request(ctx, *id, method, params);
  } catch (...) {
    return error_reply(*id, kInternalError, escape_control_characters(internal_error_text()));
  }
}

Status write_message(const json& reply) {
  std::string text = dump_compact(reply);
  text += '\n';
  // The writer is unbuffered: each reply leaves in its own write, so there is
  // nothing left to flush once it returns.
  if (auto written = write_standard_output(text); !written)
    return fail(fmt::format("stdout: {}", written.error()));
  return {};
}

Status serve_mcp(BridgeContext& ctx) {
  // A host may close standard error early; the replies still go out. The path
  // comes from an argument or the environment.
  (void)write_standard_error(
      fmt::format("parvel-bridge mcp: serving {} ({})\n",
                  escape_control_characters(lossy_utf8(ctx.location.database)), ctx.location.label));
  StdinLines input;
  for (;;) {
    TRY(auto line, input.next());
    if (!line) return {};
    if (!is_valid_utf8(*line)) return fail("stdin: stream did not contain valid UTF-8");
    auto reply = reply_to_line(ctx, *line);
    if (reply) TRY_STATUS(write_message(*reply));
  }
}

}  // namespace bridge

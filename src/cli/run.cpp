#include "cli/run.h"

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/home.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/request_secrets.h"
#include "core/text.h"
#include "mcp/server.h"
#include "secrets/platform_credential_store.h"

namespace bridge {
namespace {

// Every result leaves through here: a result that could not be written in full is
// the command's failure, so the process cannot end with status 0 having said nothing.
Status print_result(std::string text) {
  text += '\n';
  if (auto written = write_standard_output(text); !written)
    return fail("stdout: " + written.error());
  return {};
}

}  // namespace

Status run(const std::vector<std::string>& args) {
  TRY(CommandLine cl, parse_command_line(args));
  if (cl.has_option("version")) return print_result("parvel-bridge " BRIDGE_VERSION);
  if (cl.has_option("help") || cl.command.empty()) return print_result(usage_text());
  TRY(HomeLocation location, find_home(cl.option_value("home")));
  TRY(AppDb db, open_app_db(location.database));
  TRY(auto max_recipients, cl.option_number("max-recipients"));
  BridgeContext ctx(std::move(location), std::move(db), max_recipients.value_or(25),
                    make_platform_credential_store());

  if (cl.command == "mcp") return serve_mcp(ctx);
  return run_one_command(cl, ctx);
}

Status run_one_command(const CommandLine& cl, BridgeContext& ctx) {
  RequestSecrets secrets;  // a command is one request; the MCP server makes one per tool call
  try {
    auto result = run_command(cl, ctx);
    if (!result) return fail(secrets.shown(result.error()));
    return print_result(cl.has_option("compact") ? dump_compact(*result) : dump_pretty(*result));
  } catch (...) {
    // What a library threw may quote what the request read, a secret among it.
    return fail(secrets.shown(internal_error_text()));
  }
}

std::string error_output(std::string_view error_text) {
  return "parvel-bridge: " + escape_control_characters_but_line_feeds(lossy_utf8(error_text)) + "\n";
}

}  // namespace bridge

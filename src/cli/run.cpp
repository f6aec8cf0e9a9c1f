/*
 * Carries one process run from arguments to output. Version and help are answered before the data
 * folder is looked for, so they work without an installation; everything else needs the folder,
 * the database and a context, in that order. Results go to stdout as JSON, and failures return to
 * the caller unprinted.
 */
#include "cli/run.h"

#include <cstdio>
#include <iostream>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/home.h"
#include "core/json.h"
#include "core/request_secrets.h"
#include "mcp/server.h"
#include "secrets/platform_credential_store.h"

namespace bridge {

Status run(const std::vector<std::string>& args) {
  TRY(CommandLine cl, parse_command_line(args));
  if (cl.has_option("version")) {
    std::cout << "parvel-bridge " BRIDGE_VERSION "\n" << std::flush;
    return {};
  }
  if (cl.has_option("help") || cl.command.empty()) {
    std::cout << usage_text() << "\n" << std::flush;
    return {};
  }
  TRY(HomeLocation location, find_home(cl.option_value("home")));
  TRY(AppDb db, open_app_db(location.database));
  TRY(auto max_recipients, cl.option_number("max-recipients"));
  // 25 is the default cap, repeated in the usage text. location is moved only now, after its
  // database path has been used.
  BridgeContext ctx(std::move(location), std::move(db), max_recipients.value_or(25),
                    make_platform_credential_store());

  // Served before the command lookup, whose table has no such name.
  if (cl.command == "mcp") return serve_mcp(ctx);

  // Must exist before the command runs, since the error text is passed through it afterwards.
  RequestSecrets secrets;  // a command is one request; the MCP server makes one per tool call
  auto result = run_command(cl, ctx);
  if (!result) return fail(secrets.shown(result.error()));
  std::string text = cl.has_option("compact") ? dump_compact(*result) : dump_pretty(*result);
  std::cout << text << "\n" << std::flush;
  return {};
}

}  // namespace bridge

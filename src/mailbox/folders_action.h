// The folder listing behind the command `folders` and the tool `list_folders`.
#pragma once

#include <string_view>

#include "app/bridge_context.h"
#include "core/json.h"
#include "core/result.h"

namespace bridge {

Result<json> list_folders_action(BridgeContext& ctx, std::string_view selector);

}  // namespace bridge

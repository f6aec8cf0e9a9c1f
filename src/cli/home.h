// Finding the desktop client's data folder.
#pragma once

#include <optional>
#include <string>

#include "core/home_location.h"
#include "core/result.h"

namespace bridge {

// The first candidate (--home, PARVEL_HOME, the executable's folder,
// USERPROFILE\Desktop\Parvel-Mail, HOME/Parvel-Mail) holding parvel.db.
Result<HomeLocation> find_home(const std::optional<std::string>& home_option);

}  // namespace bridge

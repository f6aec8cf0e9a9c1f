// What every command and tool action is lent for one process run.
#pragma once

#include <cstdint>
#include <string>

#include "store/app_db.h"

namespace bridge {

// Where the client's data was found.
struct HomeLocation {
  std::string home;      // the folder holding Parvel.exe and parvel-files
  std::string database;  // the database file that was found
  std::string label;     // which candidate matched, such as "--home"
};

struct BridgeContext {
  HomeLocation location;
  AppDb db;
  uint32_t max_recipients = 25;  // To, Cc and Bcc together, per message
};

}  // namespace bridge

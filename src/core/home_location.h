// Where the client's data was found: made by the data-folder discovery, shown by
// doctor and by the MCP server's start line.
#pragma once

#include <string>

namespace bridge {

struct HomeLocation {
  std::string home;      // the folder holding Parvel.exe and parvel-files
  std::string database;  // the database file that was found
  std::string label;     // which candidate matched, such as "--home"
};

}  // namespace bridge

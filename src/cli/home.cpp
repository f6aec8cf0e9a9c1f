/*
 * Builds an ordered list of folders that may hold the database and returns the first one where
 * parvel.db exists. Each candidate is first reduced to a folder, then tried with the parvel-files
 * subfolder and without it. Only the file's existence is tested; opening it is left to the caller.
 * When nothing matches, the error lists one path for each candidate tried.
 */
#include "cli/home.h"

#include <filesystem>
#include <vector>

#include "core/platform.h"
#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;

// The label says where the path came from; it ends up in the result or in the error's list.
struct Candidate {
  fs::path path;
  std::string label;
};

bool existing_file(const fs::path& p) { return is_existing_file(path_text(p)); }

// A "." after the first character of the file name; ".." has none.
bool has_extension(const fs::path& p) {
  std::string name = path_text(p.filename());
  if (name == "..") return false;
  return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

// A bare relative name such as "data" has an empty parent, so the name itself is returned.
fs::path parent_or_self(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? p : parent;
}

std::optional<fs::path> executable_dir() {
  std::optional<std::string> exe_path = executable_path();
  if (!exe_path) return std::nullopt;
  fs::path parent = path_from_text(*exe_path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace

Result<HomeLocation> find_home(const std::optional<std::string>& home_option) {
  std::vector<Candidate> candidates;
  if (home_option) candidates.push_back({path_from_text(*home_option), "--home"});
  // A value that is blank or not valid UTF-8 counts as unset.
  if (auto env = environment_value("PARVEL_HOME"); env && is_valid_utf8(*env)) {
    std::string value = trim(*env);
    if (!value.empty()) candidates.push_back({path_from_text(value), "PARVEL_HOME"});
  }
  if (auto dir = executable_dir()) candidates.push_back({*dir, "bridge exe directory"});
  if (auto profile = environment_value("USERPROFILE"))
    candidates.push_back(
        {path_from_text(*profile) / "Desktop" / "Parvel-Mail", "default (Desktop\\Parvel-Mail)"});
  if (auto home = environment_value("HOME"))
    candidates.push_back({path_from_text(*home) / "Parvel-Mail", "default (~/Parvel-Mail)"});

  std::vector<std::string> tried;
  for (auto& c : candidates) {
    fs::path dir = c.path;
    // A trailing separator leaves an empty file name: "/a/b/" becomes "/a/b". A bare root such as
    // "/" is left alone.
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    // A path to a file, such as Parvel.exe, stands for the folder holding it.
    if (existing_file(dir) && has_extension(dir)) dir = parent_or_self(dir);
    fs::path d1 = dir / "parvel-files" / "parvel.db";
    if (existing_file(d1)) return HomeLocation{path_text(dir), path_text(d1), c.label};
    fs::path d2 = dir / "parvel.db";
    // The database lies directly in this folder, so its parent is reported as the home:
    // "/x/parvel-files" gives "/x".
    if (existing_file(d2)) return HomeLocation{path_text(parent_or_self(dir)), path_text(d2), c.label};
    // The path comes from outside (an argument, the environment): escaped whole,
    // so that a line feed in it cannot pass for a line of the list.
    tried.push_back(
        fmt::format("  {} ({})", escape_control_characters(lossy_utf8(path_text(d1))), c.label));
  }
  std::string text =
      "could not find a Parvel database. Point the bridge at the folder holding Parvel.exe with "
      "--home <path> or the PARVEL_HOME environment variable.\ntried:\n";
  for (size_t i = 0; i < tried.size(); ++i) {
    if (i) text += "\n";
    text += tried[i];
  }
  return fail(text);
}

}  // namespace bridge

// The layers of src/: a file includes only its own folder and the folders below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace bridge {
namespace {

namespace fs = std::filesystem;

// From top to bottom, as the README's architecture table lists them. Folders that
// share a line are peers: neither includes the other.
const std::vector<std::vector<std::string>> kLayers = {
    {"main.cpp"}, {"cli"},   {"mcp"},     {"send"},        {"mailbox"}, {"app"},
    {"imap"},     {"store"}, {"secrets"}, {"mime", "net"}, {"core"},
};

// The line of kLayers naming the folder (or src/main.cpp), or -1.
int layer_of(const std::string& name) {
  for (size_t i = 0; i < kLayers.size(); ++i)
    for (const auto& n : kLayers[i])
      if (n == name) return static_cast<int>(i);
  return -1;
}

// The top-level name under src/ a file belongs to: its folder, or the file itself.
std::string owner_of(const std::string& path_under_src) {
  return path_under_src.substr(0, path_under_src.find('/'));
}

// "{file} includes {header}" for each quoted include of a layer folder that is not
// the file's own and not below it. Includes of other folders (libraries) pass.
std::vector<std::string> upward_includes(const std::string& path_under_src, const std::string& text) {
  static const std::regex include(R"re(^\s*#\s*include\s*"(([^"/]+)/[^"]*)")re");
  std::string own = owner_of(path_under_src);
  int own_layer = layer_of(own);
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    std::string folder = m[2];
    int layer = layer_of(folder);
    if (layer < 0 || folder == own || layer > own_layer) continue;
    found.push_back(path_under_src + " includes " + m[1].str());
  }
  return found;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const fs::path kSrc = fs::path(BRIDGE_SOURCE_DIR) / "src";

TEST(Layers, NoSourceFileIncludesAFolderAboveItsOwn) {
  std::vector<std::string> found;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = entry.path().lexically_relative(kSrc).generic_string();
    ++files;
    for (auto& f : upward_includes(rel, read_text(entry.path()))) found.push_back(std::move(f));
  }
  EXPECT_GT(files, 100u);  // the tree was found
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(Layers, EverythingUnderSrcHasALayer) {
  for (const auto& entry : fs::directory_iterator(kSrc)) {
    std::string name = entry.path().filename().string();
    EXPECT_GE(layer_of(name), 0) << "src/" << name << " is missing from kLayers and the README";
  }
}

TEST(Layers, TheCheckFindsUpwardAndSidewaysIncludes) {
  const std::string text =
      "#include \"store/app_db.h\"\n"
      "#include \"core/text.h\"\n"
      "#include \"fmt/format.h\"\n"
      "  #  include \"mailbox/folders.h\"\n"
      "#include \"store_helper.h\"\n";
  EXPECT_EQ(upward_includes("store/selectors.cpp", text),
            std::vector<std::string>{"store/selectors.cpp includes mailbox/folders.h"});
  EXPECT_EQ(upward_includes("core/text.cpp", text),
            (std::vector<std::string>{"core/text.cpp includes store/app_db.h",
                                      "core/text.cpp includes mailbox/folders.h"}));
  EXPECT_EQ(upward_includes("main.cpp", text), std::vector<std::string>{});
  EXPECT_EQ(upward_includes("mime/charset.cpp", "#include \"net/deadline.h\"\n"),
            std::vector<std::string>{"mime/charset.cpp includes net/deadline.h"});
}

// The README's architecture table names the layers in the order of kLayers.
TEST(Layers, TheReadmeTableShowsTheSameOrder) {
  std::string readme = read_text(fs::path(BRIDGE_SOURCE_DIR) / "README.md");
  size_t section = readme.find("\n## Architecture\n");
  ASSERT_NE(section, std::string::npos);
  size_t end = readme.find("\n## ", section + 1);
  std::istringstream lines(readme.substr(section, end - section));
  static const std::regex row(R"re(^\| `src/([^/`]+)/?` \|)re");
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) listed.push_back(m[1]);
  }
  std::vector<std::string> expected;
  for (const auto& layer : kLayers) expected.insert(expected.end(), layer.begin(), layer.end());
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace bridge

// Every #include of the tree against the layers table of docs/architecture.md, read from the
// page itself so that the page and the code cannot part ways.
#include "tests/doubles/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

namespace fs = std::filesystem;

// One row's permissions. The names in mayInclude carry no slash, and anyFolder overrules them.
struct Layer {
  std::set<std::string> mayInclude;
  bool anyFolder = false;
};
using Layers = std::map<std::string, Layer>;

// The rows of the table: "| `folder/` | what it holds | may include | targets |", the third
// cell a list of `folder` names, "nothing of ours" or "any folder".
Layers ReadLayers(std::istream& page) {
  // Anchored at the start of the line and asking for a backquoted folder name, so the header, the
  // separator and other text of the page are passed over. The second group is the third cell.
  static const std::regex row(R"(^\| `([a-z]+)/` \|[^|]*\|([^|]*)\|)");
  static const std::regex name("`([a-z]+)`");
  Layers layers;
  for (std::string line; std::getline(page, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) {
      continue;
    }
    // Indexing creates the entry even when the cell names no folder. "nothing of ours" thus gives
    // a known folder with an empty set, which CheckFile treats differently from a folder without a
    // row.
    Layer& layer = layers[match[1]];
    const std::string cell = match[2];
    layer.anyFolder = cell.find("any folder") != std::string::npos;
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) {
      layer.mayInclude.insert((*it)[1]);
    }
  }
  return layers;
}

// "platform/linux/b.h" gives three parts, the last being the file name. An empty path gives none,
// so front() on the result needs a path that is not empty.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    parts.push_back(part);
  }
  return parts;
}

// The system a per-OS folder on the path stands for, or "" outside one; the file's own name
// does not count.
std::string SystemFolderOf(const std::vector<std::string>& parts) {
  // The bound leaves out the last part, so a file that is itself called "linux" does not count as
  // a folder.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "linux" || parts[i] == "windows") {
      return parts[i];
    }
  }
  return "";
}

// Compares the last extension only, dot included and case-sensitively, so "version.h.in" is taken
// for its ".in".
bool IsSource(const fs::path& file) {
  static const std::set<std::string> extensions{".c", ".cpp", ".h", ".hpp", ".in"};
  return extensions.count(file.extension().string()) != 0;
}

// Build trees, the repository's own files and the browser tests' packages hold no code of ours.
bool IsSkipped(const fs::path& directory) {
  const std::string name = directory.filename().string();
  // A build tree under another name is known by the CMakeCache.txt in it.
  return name == ".git" || name == "node_modules" || name == "build" ||
         fs::exists(directory / "CMakeCache.txt");
}

// Appends one message for each include that breaks a rule, testing in order: the including folder
// has a row, the target's folder is known, the row permits it, and a per-OS folder is entered only
// from the same system. The first rule broken is the one reported.
void CheckFile(const fs::path& root, const fs::path& file, const Layers& layers,
               std::vector<std::string>& violations) {
  // Only quoted includes match, so system headers in angle brackets are never judged. Blanks
  // around the # are allowed, and the path has at least one character, which is what makes
  // target.front() valid below.
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const std::string relative = fs::relative(file, root).generic_string();
  const std::vector<std::string> parts = PathParts(relative);
  if (parts.size() < 2) {
    return; // a file at the root belongs to no folder
  }
  const auto layer = layers.find(parts[0]);
  std::ifstream in(file);
  unsigned lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    std::smatch match;
    if (!std::regex_search(line, match, include)) {
      continue;
    }
    const std::string where =
        relative + ":" + std::to_string(lineNumber) + ": #include \"" + match[1].str() + "\": ";
    // Looked at only once a quoted include turns up, so a folder without a row passes while it
    // includes nothing of the tree. One message per file is enough, as the remaining includes
    // would fail for the same reason.
    if (layer == layers.end()) {
      violations.push_back(where + "folder " + parts[0] + "/ has no row in the layers table");
      return;
    }
    // This also lifts the per-OS rule, so tests may include "platform/linux/b.h" from anywhere.
    if (layer->second.anyFolder) {
      continue;
    }
    const std::vector<std::string> target = PathParts(match[1]);
    const std::string& folder = target.front();
    // A folder may include itself without its row saying so. A bare name such as "x.h" has itself
    // as its first part and therefore ends up here as an unknown folder.
    if (folder != parts[0] && layers.count(folder) == 0) {
      violations.push_back(where + "names no folder of the layers table");
    } else if (folder != parts[0] && layer->second.mayInclude.count(folder) == 0) {
      std::string allowed;
      for (const auto& name : layer->second.mayInclude) {
        allowed += (allowed.empty() ? "" : ", ") + name;
      }
      violations.push_back(where + parts[0] + "/ may include " +
                           (allowed.empty() ? "nothing of ours" : allowed) + ", not " + folder +
                           "/");
    } else if (const std::string system = SystemFolderOf(target);
               !system.empty() && system != SystemFolderOf(parts)) {
      // Reached only when the folder itself is permitted: webhost/ may include platform/, yet not
      // platform/linux/.
      violations.push_back(where + "a " + system + "/ folder is included only from a " + system +
                           "/ folder");
    }
  }
}

std::vector<std::string> Violations(const fs::path& root, const Layers& layers) {
  std::vector<std::string> violations;
  // The iterator is kept in hand, rather than hidden in a range-based for, because turning off the
  // descent is a call on the iterator and has to come before the next increment.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_directory() && IsSkipped(it->path())) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && IsSource(it->path())) {
      CheckFile(root, it->path(), layers, violations);
    }
  }
  return violations;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

TEST(IncludeRules, EveryIncludeFollowsTheLayers) {
  std::ifstream page(KVR_SOURCE_DIR "/docs/architecture.md");
  const Layers layers = ReadLayers(page);
  // A table that no longer reads would let everything pass.
  ASSERT_GE(layers.size(), 14u) << "docs/architecture.md: the layers table does not read";
  // Two known rows show that both special wordings of the cell were understood, not just that rows
  // were counted.
  EXPECT_TRUE(layers.at("base").mayInclude.empty());
  EXPECT_TRUE(layers.at("tests").anyFolder);
  const auto violations = Violations(KVR_SOURCE_DIR, layers);
  EXPECT_TRUE(violations.empty()) << "includes against docs/architecture.md:\n"
                                  << Joined(violations);
}

// Runs the same functions over a small made-up tree, where each kind of violation occurs once
// among includes that must pass.
TEST(IncludeRules, EachKindOfBreakIsNamedWithItsFileAndLine) {
  std::istringstream page("| folder | what | may include | targets |\n"
                          "|---|---|---|---|\n"
                          "| `base/` | the ground | nothing of ours | `kvr_base` |\n"
                          "| `platform/` | the seam | `base` | `kvr_platform` |\n"
                          "| `webhost/` | the host | `base`, `platform` | `kvr_webhost` |\n"
                          "| `tests/` | tests | any folder | |\n");
  const Layers layers = ReadLayers(page);
  doubles::TemporaryDirectory tree;
  for (const char* folder : {"base", "platform/linux", "webhost", "tests", "other"}) {
    fs::create_directories(tree.Path() / folder);
  }
  tree.Write("base/up.h", "#pragma once\n#include \"base/own.h\"\n#include \"webhost/x.h\"\n");
  tree.Write("platform/linux/a.cpp", "#include \"platform/linux/b.h\"\n#include \"base/c.h\"\n");
  // The last include has blanks around the #; it must still be found, and the message spells it in
  // the usual way.
  tree.Write("webhost/b.cpp", "#include <vector>\n#include \"platform/linux/b.h\"\n"
                              "#include \"platform/seam.h\"\n  #  include \"gadget/g.h\"\n");
  tree.Write("tests/t.cpp", "#include \"webhost/b.h\"\n#include \"platform/linux/b.h\"\n");
  tree.Write("other/o.cpp", "#include \"base/c.h\"\n");
  fs::create_directories(tree.Path() / "build" / "base");
  // Would break the row of base/ if the walk entered build/, so its absence from the expected list
  // proves the skip.
  tree.Write("build/base/generated.h", "#include \"webhost/x.h\"\n");
  const std::vector<std::string> expected{
      "base/up.h:3: #include \"webhost/x.h\": base/ may include nothing of ours, not webhost/",
      "other/o.cpp:1: #include \"base/c.h\": folder other/ has no row in the layers table",
      "webhost/b.cpp:2: #include \"platform/linux/b.h\": a linux/ folder is included only from "
      "a linux/ folder",
      "webhost/b.cpp:4: #include \"gadget/g.h\": names no folder of the layers table",
  };
  std::vector<std::string> violations = Violations(tree.Path(), layers);
  // Directory iteration has no specified order, so the messages are sorted to match the list,
  // which is written in sorted order.
  std::sort(violations.begin(), violations.end());
  EXPECT_EQ(violations, expected) << Joined(violations);
}

} // namespace
} // namespace kvr

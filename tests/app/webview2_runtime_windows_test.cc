// Finding the installed WebView2 Runtime's client library from the records
// of its installs, with the records in a registry key of the test's own and
// the installs in a temporary folder.
#include "app/webview2_runtime.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wide.h"
#include "runtime_registry_windows.h"
#include "support/temp_dir.h"

namespace orv::app {
namespace {

using testing::Backslashed;
using testing::Hive;
using testing::RuntimeRecords;
using testing::TempDir;
using testing::WriteText;

constexpr char kClient[] = "EBWebView/x64/EmbeddedBrowserWebView.dll";

// One record; "$RT" in its texts stands for the folder holding the installs.
struct Record {
  Hive hive;
  bool loader_record;    // else the updater's product record
  std::string folder;    // the version folder, or the product's install folder
  std::string version = {};  // product record only
};

struct Layout {
  const char* name;
  std::vector<Record> records;
  std::vector<std::string> installed;  // version folders holding the client library
  std::string found;                   // the version folder found, or "" for none
};

TEST(WebView2RuntimeTest, FindsTheNewestInstalledClientLibrary) {
  const std::string v99 = "99.0.1150.36", v100 = "100.0.1185.29", v120 = "120.0.2210.91",
                    v121 = "121.0.2277.83";
  const std::vector<Layout> layouts = {
      {"nothing recorded", {}, {v120}, ""},
      {"the loader's record for the user", {{Hive::kUser, true, "$RT\\" + v120}}, {v120}, v120},
      {"the loader's record for the machine, 32-bit view",
       {{Hive::kMachine32, true, "$RT\\" + v120}}, {v120}, v120},
      {"the loader's record for the machine, 64-bit view",
       {{Hive::kMachine64, true, "$RT\\" + v120 + "\\"}}, {v120}, v120},
      {"the product record: install folder and version",
       {{Hive::kMachine32, false, "$RT", v120}}, {v120}, v120},
      {"the product record naming the version folder itself",
       {{Hive::kUser, false, "$RT\\" + v120, v120}}, {v120}, v120},
      {"the product record without a version", {{Hive::kUser, false, "$RT", ""}}, {v120}, ""},
      {"the newest version wins, compared by number",
       {{Hive::kUser, true, "$RT\\" + v99},
        {Hive::kMachine32, false, "$RT", v121},
        {Hive::kMachine64, true, "$RT\\" + v100}},
       {v99, v100, v121}, v121},
      {"a newer version no longer on disk is passed over",
       {{Hive::kUser, true, "$RT\\" + v121}, {Hive::kMachine32, true, "$RT\\" + v120}},
       {v120}, v120},
      {"recorded but not on disk", {{Hive::kUser, true, "$RT\\" + v120}}, {}, ""},
      {"the leftover version of an uninstalled runtime",
       {{Hive::kMachine32, false, "$RT", "0.0.0.0"}}, {"0.0.0.0"}, ""},
      {"older than the loader accepts", {{Hive::kUser, true, "$RT\\85.0.564.40"}},
       {"85.0.564.40"}, ""},
      {"a folder not named after a version", {{Hive::kUser, true, "$RT\\aktuell"}}, {"aktuell"},
       ""},
      {"a relative folder", {{Hive::kUser, true, v120}}, {v120}, ""},
  };
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir tmp;
    // A relative record would name a folder here.
    SetCurrentDirectoryW(Wide(tmp.path()).c_str());
    for (const std::string& version : layout.installed) WriteText(tmp.Sub(version + "/" + kClient), "");
    auto expand = [&](std::string text) {
      if (size_t at = text.find("$RT"); at != std::string::npos) {
        text.replace(at, 3, Backslashed(tmp.path()));
      }
      return text;
    };
    RuntimeRecords records;
    for (const Record& record : layout.records) {
      if (record.loader_record) {
        records.SetLoaderRecord(record.hive, expand(record.folder));
      } else {
        records.SetProductRecord(record.hive, expand(record.folder), record.version);
      }
    }
    std::string expected =
        layout.found.empty() ? "" : Backslashed(tmp.Sub(layout.found + "/" + kClient));
    EXPECT_EQ(FindRuntimeClient(records.Registries()), expected);
    SetCurrentDirectoryW(cwd);
  }
}

}  // namespace
}  // namespace orv::app

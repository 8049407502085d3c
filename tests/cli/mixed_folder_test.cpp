// emldatefix-cli over a folder that mixes messages to repair with files it cannot repair: an
// LF-only message (one line to the runner), an empty one and a read-only one. Without --keep-going
// the first of them ends the run; with it, each is told and the run goes on. The same through
// --recursive, --dry-run and --backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "support/messages.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using namespace testing;

// As Unix tools save mail: the runner sees one line, and the test needs a second.
const std::string kLfOnly =
    "From: a@example.jp\nSubject: test\nDate: Thu, 01 Jan 2098 12:34:56 +0900\n"
    "Message-Id: <1@example.jp>\n\nHello.\n";

const std::string kLine1 = "リストのインデックスが範囲を超えています (1)";
const std::string kLine0 = "リストのインデックスが範囲を超えています (0)";
const std::string kDenied = "ファイルへのアクセスが拒否されました.";

// The folder: what each file holds at first. sub/ is seen by --recursive only.
const std::map<std::string, std::string> kFiles = {
    {"a.eml", kOld}, {"b.eml", kLfOnly},  {"c.eml", ""},       {"d.eml", kOld},
    {"e.eml", kOld}, {"f.eml", kCurrent}, {"sub/g.eml", kOld}, {"sub/h.eml", ""},
};
const char kReadOnly[] = "d.eml";

// `text` with every "F/" standing for `folder`.
std::string Expand(const std::string& text, const std::string& folder) {
  std::string expanded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "F/") == 0) {
      expanded += folder + "/";
      ++at;
    } else {
      expanded += text[at];
    }
  }
  return expanded;
}

TEST(MixedFolder, ErrorsEndTheRunOrAreToldAndPassedWithKeepGoing) {
  struct Case {
    std::vector<std::string> options;  // "B" stands for the backup folder
    std::set<std::string> repaired;    // the files that read new afterwards
    std::string out;                   // "F/" stands for the folder's path, "\0" as it is
    std::vector<std::pair<std::string, std::string>> errors;  // the file, its message
    std::string last_err;  // what standard error ends with after the error lines
    bool backups;          // the backup folder holds each repaired file's original, nothing more
  };
  const std::string report2 = "2個のファイルを修正しました.\n";
  const std::string report3 = "3個のファイルを修正しました.\n";
  const std::vector<std::pair<std::string, std::string>> first = {{"b.eml", kLine1}};
  const std::vector<std::pair<std::string, std::string>> top = {
      {"b.eml", kLine1}, {"c.eml", kLine0}, {"d.eml", kDenied}};
  std::vector<std::pair<std::string, std::string>> tree = top;
  tree.push_back({"sub/h.eml", kLine0});
  using namespace std::string_literals;
  const Case cases[] = {
      // The first error ends the run; what was repaired before stays so; no report.
      {{}, {"a.eml"}, "", first, "", false},
      {{"-v"}, {"a.eml"}, "F/a.eml\n", first, "", false},
      {{"-r"}, {"a.eml"}, "", first, "", false},
      {{"-n"}, {}, "F/a.eml\n", first, "", false},
      {{"-b", "B"}, {"a.eml"}, "", first, "", true},
      // Every error told as it comes, the report, then the count.
      {{"-k"}, {"a.eml", "e.eml"}, report2, top, "emldatefix-cli: 3 files failed\n", false},
      {{"-kv"},
       {"a.eml", "e.eml"},
       "F/a.eml\nF/e.eml\n" + report2,
       top,
       "emldatefix-cli: 3 files failed\n",
       false},
      {{"-kr"},
       {"a.eml", "e.eml", "sub/g.eml"},
       report3,
       tree,
       "emldatefix-cli: 4 files failed\n",
       false},
      {{"--keep-going", "--recursive", "--dry-run"},
       {},
       "F/a.eml\nF/e.eml\nF/sub/g.eml\n",
       tree,
       "emldatefix-cli: 4 files would fail\n",
       false},
      {{"-kr", "--backup", "B"},
       {"a.eml", "e.eml", "sub/g.eml"},
       report3,
       tree,
       "emldatefix-cli: 4 files failed\n",
       true},
      {{"-krn", "-bB"},
       {},
       "F/a.eml\nF/e.eml\nF/sub/g.eml\n",
       tree,
       "emldatefix-cli: 4 files would fail\n",
       false},
      // -0: the paths end in NUL, the report goes between the errors and the count.
      {{"-kv0"},
       {"a.eml", "e.eml"},
       "F/a.eml\0F/e.eml\0"s,
       top,
       report2 + "emldatefix-cli: 3 files failed\n",
       false},
      {{"-0"}, {"a.eml"}, "", first, "", false},
      {{"-k0"}, {"a.eml", "e.eml"}, "", top, report2 + "emldatefix-cli: 3 files failed\n", false},
  };
  for (const Case& c : cases) {
    TempFolder root;
    const std::string folder = root.PathOf("mail");
    const std::string backup = root.PathOf("backup");
    std::filesystem::create_directories(folder + "/sub");
    for (const auto& [name, bytes] : kFiles) WriteBytes(folder + "/" + name, bytes);
    MakeReadOnly(folder + "/" + kReadOnly);

    std::vector<std::string> command = {EMLDATEFIX_CLI};
    std::string line;
    for (const std::string& option : c.options) {
      command.push_back(option == "B" ? backup : option == "-bB" ? "-b" + backup : option);
      line += " " + option;
    }
    command.push_back(folder);
    SCOPED_TRACE("emldatefix-cli" + line + " F");
    const ProgramResult run = RunProgram(command);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Expand(c.out, folder));
    std::string err;
    for (const auto& [name, message] : c.errors) {
      err += "emldatefix-cli: " + folder + "/" + name + ": " + message + "\n";
    }
    EXPECT_EQ(run.err, err + c.last_err);
    for (const auto& [name, bytes] : kFiles) {
      EXPECT_EQ(ReadBytes(folder + "/" + name), c.repaired.contains(name) ? kNew : bytes) << name;
    }
    if (c.backups) {
      std::set<std::string> kept;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(backup)) {
        if (entry.is_directory()) continue;
        const std::string name = entry.path().lexically_relative(backup).string();
        kept.insert(name);
        EXPECT_EQ(ReadBytes(entry.path().string()), kFiles.at(name)) << name;
      }
      EXPECT_EQ(kept, c.repaired);
    } else {
      EXPECT_FALSE(std::filesystem::exists(backup));
    }
  }
}

}  // namespace
}  // namespace emldatefix

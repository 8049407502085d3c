// A run over 10,000 files holds no more descriptors at the last file than at the first, and none
// after it, also when it ends in an error.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "errors.h"
#include "support/messages.h"
#include "repair_folder.h"
#include "run.h"
#include "support/test_calls.h"

namespace emldatefix {
namespace {

using namespace testing;

int OpenDescriptors() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  int count = 0;
  while (::readdir(fds) != nullptr) ++count;
  ::closedir(fds);
  return count;
}

TEST(Descriptors, ARunOverTenThousandFilesKeepsTheirNumber) {
  constexpr int kFiles = 10000;
  TempFolder folder;
  const std::string lf_only = "From: a\nSubject: s\n" + kOldDate + "\nMessage-Id: x\n";
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.eml", i);
    // Every 50th is repaired; the others are read to their fourth line, or to their end.
    folder.Write(name, i % 50 == 0 ? kOld : i % 2 == 0 ? kCurrent : "Subject: s\r\n");
  }
  const int before = OpenDescriptors();
  // The open descriptors each time a message is about to be opened.
  std::vector<int> counts;
  TestCalls calls;
  calls.before = [&](const std::string& call, const std::string& name) {
    if (call == "openat" && name.ends_with(".eml")) counts.push_back(OpenDescriptors());
  };
  const std::unique_ptr<Host> host = MakePosixHost(calls);
  RunOptions options;
  options.host = host.get();
  EXPECT_EQ(RepairFolder(folder.path(), options), kFiles / 50);
  ASSERT_EQ(counts.size(), std::size_t{kFiles});
  // The run holds its folder open, and nothing else between files.
  EXPECT_EQ(*std::min_element(counts.begin(), counts.end()), before + 1);
  // Rewritten files whose flush is still under way stay open for a while, never more of them than
  // the run lets flush at once.
  EXPECT_LE(*std::max_element(counts.begin(), counts.end()),
            before + 1 + static_cast<int>(kFlushesInFlight));
  EXPECT_EQ(OpenDescriptors(), before);

  // A run that ends half-way, at a message whose lines end in LF alone, releases them as well.
  folder.Write("05000.eml", lf_only);
  counts.clear();
  EXPECT_THROW(RepairFolder(folder.path(), options), ListIndexError);
  EXPECT_EQ(counts.size(), std::size_t{kFiles / 2 + 1});
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(folder.Entries().size(), std::size_t{kFiles});
}

}  // namespace
}  // namespace emldatefix

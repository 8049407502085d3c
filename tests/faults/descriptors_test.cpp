// A run over 10,000 files holds no more descriptors at the last file than at the first, and none
// after it, also when it ends in an error.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "messages.h"
#include "repair/errors.h"
#include "repair/repair_folder.h"
#include "support/pass_through_host.h"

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

// The system's host, counting the open descriptors each time a file is about to be opened.
class CountingHost : public PassThroughHost {
 public:
  std::vector<int> counts;

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    counts.push_back(OpenDescriptors());
    return SystemHost().OpenRead(path);
  }
};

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
  CountingHost host;
  RunOptions options;
  options.host = &host;
  EXPECT_EQ(RepairFolder(folder.path(), options), kFiles / 50);
  ASSERT_EQ(host.counts.size(), std::size_t{kFiles});
  EXPECT_EQ(*std::min_element(host.counts.begin(), host.counts.end()), before);
  // Rewritten files whose flush is still under way stay open for a while, never more of them than
  // the run lets flush at once.
  EXPECT_LE(*std::max_element(host.counts.begin(), host.counts.end()),
            before + static_cast<int>(kFlushesInFlight));
  EXPECT_EQ(OpenDescriptors(), before);

  // A run that ends half-way, at a message whose lines end in LF alone, releases them as well.
  folder.Write("05000.eml", lf_only);
  host.counts.clear();
  EXPECT_THROW(RepairFolder(folder.path(), options), ListIndexError);
  EXPECT_EQ(host.counts.size(), std::size_t{kFiles / 2 + 1});
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(folder.Entries().size(), std::size_t{kFiles});
}

}  // namespace
}  // namespace emldatefix

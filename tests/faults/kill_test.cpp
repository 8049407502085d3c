// emldatefix-cli killed with SIGKILL at many moments of rewriting a large message: the message is
// always wholly old or wholly new, and the only other entry that may be left is a stray temporary
// file, never a second message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support/messages.h"
#include "support/run_program.h"

namespace emldatefix {
namespace {

using namespace testing;

TEST(Kill, AKilledRunLeavesTheMessageWhollyOldOrWhollyNew) {
  const std::string old_bytes = Message(kOldDate, Lines(4 * 1024 * 1024));
  const std::string new_bytes = Message(kNewDate, Lines(4 * 1024 * 1024));
  TempFolder folder;

  // One whole run gives the span of time over which the kills are spread.
  folder.Write("m.eml", old_bytes);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram({EMLDATEFIX_CLI, folder.path()}).status, 0);
  const auto span = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(folder.Read("m.eml"), new_bytes);

  // Spread over the run; then each at a moment watched for: while the new file is written, and
  // right after it took the message's place (the run then ends).
  constexpr int kKills = 40;
  constexpr int kAimedKills = 5;
  int old_left = 0;
  int new_left = 0;
  int strays = 0;
  for (int kill = 0; kill < kKills + 2 * kAimedKills; ++kill) {
    folder.Write("m.eml", old_bytes);
    const auto written = StampOf(folder.PathOf("m.eml")).id;
    const pid_t pid = StartProgram({EMLDATEFIX_CLI, folder.path()});
    const auto given_up = std::chrono::steady_clock::now() + span * 10;
    if (kill < kKills) {
      std::this_thread::sleep_for(span * kill / (kKills - 4));  // the last few after the end
    } else if (kill < kKills + kAimedKills) {
      while (folder.Entries().size() < 2 && std::chrono::steady_clock::now() < given_up) {
      }
    } else {
      while (StampOf(folder.PathOf("m.eml")).id == written &&
             std::chrono::steady_clock::now() < given_up) {
      }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    const std::string bytes = folder.Read("m.eml");
    EXPECT_TRUE(bytes == old_bytes || bytes == new_bytes) << "kill " << kill;
    old_left += bytes == old_bytes;
    new_left += bytes == new_bytes;
    for (const std::string& name : folder.Entries()) {
      if (name == "m.eml") continue;
      EXPECT_TRUE(name.starts_with(".emldatefix-")) << name;
      std::filesystem::remove(folder.PathOf(name));
      ++strays;
    }
  }
  // The kills landed before the replacement, after it, and while it was written.
  EXPECT_GT(old_left, 0);
  EXPECT_GT(new_left, 0);
  EXPECT_GT(strays, 0);
  std::cout << kKills + 2 * kAimedKills << " kills: " << old_left << " left the message old, "
            << new_left << " new; " << strays << " stray temporary files\n";
}

}  // namespace
}  // namespace emldatefix

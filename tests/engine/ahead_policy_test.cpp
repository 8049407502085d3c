// When a run works ahead, and with how many threads: told how the first reads went, step by step,
// as a run tells it on its own thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/ahead_policy.h"

namespace emldatefix {
namespace {

using std::chrono::microseconds;

// A read as the run tells it: at its turn ('T') or examined ahead ('A'), how it went, and what the
// policy must say after it.
struct Step {
  char where;
  // A policy carries what it has been told from step to step, so a read's expected result depends
  // on the reads before it in the same case.
  FirstRead read;
  bool active;
  // Checked while the policy is off too: the count is back at kThreads from the very step that
  // switches it off.
  std::size_t threads;
};

const FirstRead kInMemory{InMemory::kYes, microseconds(30)};
// Slow enough to count as a read from the disk, yet short of a wait: told as a read ahead, it
// lowers the threads to kAskingThreads, where kSlowUntold raises them again.
const FirstRead kFromDisk{InMemory::kNo, microseconds(80)};
// Exactly at the limit, which pins it as inclusive: a read that took just this long still counts
// as from memory.
const FirstRead kReadyAtOnceAfterAll{InMemory::kNo, kFromMemoryAtMost};
const FirstRead kQuickUntold{InMemory::kCannotTell, microseconds(60)};
// Also exactly at its limit, so a read of this length must already count as a wait.
const FirstRead kSlowUntold{InMemory::kCannotTell, kWaitedAtLeast};

TEST(AheadPolicy, WorksAheadOnlyWhileTheReadsWait) {
  // With a window of 3, six reads ahead from memory in a row switch the policy off. In the long
  // case one such read comes before kSlowUntold and six after it; without a reset by the slow
  // read, the policy would go off one step too early.
  constexpr std::size_t kWindow = 3;
  constexpr std::size_t kThreads = 32;
  struct Case {
    const char* what;
    // The case that sets this tells seven reads ahead from memory, one more than would switch off
    // a policy without it.
    bool always;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a warm folder: never",
       false,
       {{'T', kInMemory, false, kThreads}, {'T', kInMemory, false, kThreads}}},
      {"one read from the disk now and then is no sign",
       false,
       {{'T', kFromDisk, false, kThreads},
        {'T', kInMemory, false, kThreads},
        {'T', kFromDisk, false, kThreads},
        {'T', kInMemory, false, kThreads}}},
      {"not in memory at once, yet as quick as from memory: no sign either",
       false,
       {{'T', kReadyAtOnceAfterAll, false, kThreads},
        {'T', kReadyAtOnceAfterAll, false, kThreads},
        {'T', kReadyAtOnceAfterAll, false, kThreads}}},
      {"two in a row from the disk: the disk is behind",
       false,
       {{'T', kFromDisk, false, kThreads}, {'T', kFromDisk, true, kThreads}}},
      {"reads ahead asked of the disk: fewer threads, more while the reads wait, off once the "
       "reads ahead come from memory twice the window in a row",
       false,
       {{'T', kFromDisk, false, kThreads},
        {'T', kFromDisk, true, kThreads},
        {'A', kFromDisk, true, kAskingThreads},
        {'A', kInMemory, true, kAskingThreads},
        {'A', kSlowUntold, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, false, kThreads}}},
      {"a host that cannot tell: by how long the open and the read took",
       false,
       {{'T', kQuickUntold, false, kThreads},
        {'T', kSlowUntold, false, kThreads},
        {'T', kQuickUntold, false, kThreads},
        {'T', kSlowUntold, false, kThreads},
        {'T', kSlowUntold, true, kThreads},
        {'A', kSlowUntold, true, kThreads},
        {'A', kQuickUntold, true, kThreads}}},
      {"always: from the first message on, and never off",
       true,
       {{'T', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads},
        {'A', kInMemory, true, kThreads}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new policy for each case, so no streak of reads leaks into the next.
    AheadPolicy policy(kWindow, kThreads, c.always);
    EXPECT_EQ(policy.Active(), c.always);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.where == 'T') {
        policy.ReadAtTurn(step.read);
      } else {
        policy.ReadAhead(step.read);
      }
      // The step number counts from 0. A mismatch doesn't end the case, so later failures may only
      // follow from the first.
      EXPECT_EQ(policy.Active(), step.active) << "after step " << i;
      EXPECT_EQ(policy.Threads(), step.threads) << "after step " << i;
      // The run's files are closed on its threads only while the reads ahead wait.
      EXPECT_EQ(policy.ClosesOnThreads(), step.active && step.threads == kThreads)
          << "after step " << i;
    }
  }
}

TEST(AheadPolicy, NeverWithNoWindow) {
  AheadPolicy policy(0, 32, false);
  // Two such reads in a row are enough to switch on a policy that has a window.
  for (int i = 0; i < 4; ++i) policy.ReadAtTurn(kFromDisk);
  EXPECT_FALSE(policy.Active());
  // A window of zero wins even over always, before any read is told.
  EXPECT_FALSE(AheadPolicy(0, 32, true).Active());
}

}  // namespace
}  // namespace emldatefix

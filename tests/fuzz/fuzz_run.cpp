// Arbitrary bytes as a folder of messages and links between them: the run over the folder, whose
// commits trail behind the files it reads, leaves exactly the folder, count, reports and error that
// examining the files one at a time leaves, also with the messages examined ahead on its threads;
// and a dry run foretells them without changing a byte.
#include <cstdint>
#include <string>
#include <vector>

#include "emldatefix/errors.h"
#include "memory_host.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/repair_file.h"

namespace emldatefix::fuzz {
namespace {

using testing::MessageEntries;
using testing::RepairFile;

constexpr std::string_view kQualifyingHeader =
    "From: a\r\nSubject: s\r\nDate: Thu, 01 Jan 2098 12:34:56 +0900\r\nMessage-Id: <1@x>\r\n";

// Up to twelve entries "mail/<letter>.eml", each a message or a link to another entry (which may
// be a link itself, or missing). Each entry takes a control byte, then its text up to the next
// 0xFF.
void MakeFolder(std::string_view bytes, MemoryHost& host) {
  const std::size_t entries = bytes.empty() ? 0 : 1 + static_cast<unsigned char>(bytes[0]) % 12;
  std::size_t at = 1;
  for (std::size_t i = 0; i < entries && at < bytes.size(); ++i) {
    const auto control = static_cast<unsigned char>(bytes[at++]);
    const std::size_t end = std::min(bytes.find('\xff', at), bytes.size());
    const std::string_view text = bytes.substr(at, end - at);
    at = end + 1;
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".eml";
    if (control % 4 == 0) {
      host.links["mail/" + name] =
          std::string(1, static_cast<char>('a' + control / 4 % 13)) + ".eml";
    } else if (control % 4 == 1) {
      host.files["mail/" + name] = std::string(kQualifyingHeader) + std::string(text);
    } else {
      host.files["mail/" + name] = std::string(text);
    }
  }
}

struct Outcome {
  std::map<std::string, std::string> files;
  std::int32_t count = 0;
  std::string error;
  std::vector<std::string> reported;
  bool operator==(const Outcome&) const = default;
};

// The ways a folder is run: 0 pipelined, 1 one file at a time, 2 a dry run, 3 pipelined with the
// messages examined ahead on the run's threads.
Outcome Run(std::string_view bytes, int way) {
  MemoryHost host;
  MakeFolder(bytes, host);
  Outcome outcome;
  EngineOptions options;
  options.host = &host;
  options.dry_run = way == 2;
  options.work_ahead_always = way == 3;
  options.on_repaired = [&](const std::string& path) { outcome.reported.push_back(path); };
  try {
    if (way == 1) {
      const std::unique_ptr<Folder> folder = host.OpenFolder("mail");
      for (const FolderEntry& entry : MessageEntries(folder->List())) {
        RepairFile("mail/", entry.name, outcome.count, options);
      }
    } else {
      outcome.count = RepairFolder("mail", options).RepairedCount;
    }
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  outcome.files = host.files;
  if (way == 2) {
    MemoryHost untouched;
    MakeFolder(bytes, untouched);
    FUZZ_CHECK(host.files == untouched.files);
    FUZZ_CHECK(host.replacements_started == 0);
  }
  return outcome;
}

void CheckRun(std::string_view bytes) {
  const Outcome pipelined = Run(bytes, 0);
  Outcome one_by_one = Run(bytes, 1);
  // RepairFile reports and counts alike, but a run that ended in an error returns no count.
  if (!pipelined.error.empty()) one_by_one.count = pipelined.count;
  FUZZ_CHECK(pipelined == one_by_one);
  FUZZ_CHECK(Run(bytes, 3) == pipelined);
  Outcome dry = Run(bytes, 2);
  FUZZ_CHECK(dry.count == pipelined.count);
  FUZZ_CHECK(dry.error == pipelined.error);
  FUZZ_CHECK(dry.reported == pipelined.reported);
}

}  // namespace
}  // namespace emldatefix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emldatefix::fuzz::CheckRun(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

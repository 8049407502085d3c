// Arbitrary bytes as a message: the header test and the Date repair of RepairFile, read in short
// pieces, decide as the rules do on the whole lines, change exactly the two century bytes of the
// line-normalised text, and never write a message that does not qualify.
#include <cstdint>
#include <optional>
#include <string>

#include "emldatefix/errors.h"
#include "memory_host.h"
#include "text/message.h"
#include "support/repair_file.h"

namespace emldatefix::fuzz {
namespace {

using testing::RepairDateLine;
using testing::RepairFile;

// Where in a Date line the century to repair stands, by the rule read straight off the line: the
// first colon after "Date:" at index c, c - 7 at least just past "Date:", "20" at c - 7, and the
// two bytes at c - 5 not sorting below "80" as unsigned bytes.
std::optional<std::size_t> CenturyToRepair(const std::string& line) {
  const std::size_t colon = line.find(':', 5);
  if (colon == std::string::npos || colon < 5 + 7) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  if (line[colon - 7] != '2' || line[colon - 6] != '0') return std::nullopt;
  if (byte(colon - 5) < '8' || (byte(colon - 5) == '8' && byte(colon - 4) < '0')) {
    return std::nullopt;
  }
  return colon - 7;
}

struct Expected {
  std::optional<std::size_t> missing_line;  // the header line the file lacks
  std::optional<std::size_t> century_at;    // where in the normalised text "20" becomes "19"
};

Expected ExpectedOutcome(const PlainText& plain) {
  std::optional<std::size_t> century_at;
  std::size_t offset = 0;  // of the current line in the normalised text
  for (std::size_t i = 0; i < std::size(kHeaderPrefixes); ++i) {
    if (i >= plain.lines.size()) return {.missing_line = i};
    const std::string& line = plain.lines[i];
    if (!line.starts_with(kHeaderPrefixes[i])) return {};
    if (i == kDateLine) {
      const std::optional<std::size_t> century = CenturyToRepair(line);
      // The whole-line repair agrees with the rule and changes those two bytes only.
      std::string repaired = line;
      FUZZ_CHECK(RepairDateLine(repaired) == century.has_value());
      std::string want = line;
      if (century) {
        want.replace(*century, 2, "19");
        century_at = offset + *century;
      }
      FUZZ_CHECK(repaired == want);
    }
    offset += line.size() + 2;
  }
  return {.century_at = century_at};
}

void CheckRepair(const std::string& bytes) {
  const PlainText plain = SplitByTheLineRules(bytes);
  const Expected expected = ExpectedOutcome(plain);
  const std::uint64_t hash = HashOf(bytes);

  for (const bool dry_run : {false, true}) {
    MemoryHost host;
    host.files["mail/m.eml"] = bytes;
    host.chunking = hash % 4 == 0 ? 0 : hash | 1;
    EngineOptions options;
    options.host = &host;
    options.dry_run = dry_run;
    int reported = 0;
    options.on_repaired = [&](const std::string& path) {
      FUZZ_CHECK(path == "mail/m.eml");
      ++reported;
    };
    std::int32_t RepairedCount = 7;
    std::optional<long long> missing;
    try {
      RepairFile("mail/", "m.eml", RepairedCount, options);
    } catch (const ListIndexError& error) {
      missing = error.index();
    }
    FUZZ_CHECK(missing.has_value() == expected.missing_line.has_value());
    if (missing) FUZZ_CHECK(static_cast<std::size_t>(*missing) == *expected.missing_line);

    const bool repaired = expected.century_at.has_value();
    FUZZ_CHECK(RepairedCount == (repaired ? 8 : 7));
    FUZZ_CHECK(reported == (repaired ? 1 : 0));
    FUZZ_CHECK(host.replacements_started == (repaired && !dry_run ? 1 : 0));
    // Whether it may be replaced is asked once, by a dry run too, before anything is written.
    FUZZ_CHECK(host.checks == (repaired ? 1 : 0));
    const std::string& after = host.files["mail/m.eml"];
    if (!repaired || dry_run) {
      FUZZ_CHECK(after == bytes);
      continue;
    }
    // The rewrite is the normalised text, tail included, with "19" for "20" at one place only.
    FUZZ_CHECK(host.commits == 1);
    const std::string normalised = JoinedWithCrLf(plain.lines) + plain.tail;
    const std::size_t at = *expected.century_at;
    FUZZ_CHECK(after.size() == normalised.size());
    FUZZ_CHECK(normalised.compare(at, 2, "20") == 0);
    FUZZ_CHECK(after.compare(at, 2, "19") == 0);
    FUZZ_CHECK(after.compare(0, at, normalised, 0, at) == 0);
    FUZZ_CHECK(after.compare(at + 2, std::string::npos, normalised, at + 2) == 0);
  }
}

}  // namespace
}  // namespace emldatefix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emldatefix::fuzz::CheckRepair(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

// The folder dialog's options, the same in both desktop programs: a one-byte set of TOption (bit 0
// first) and the Windows shell's browse flags that the members stand for.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace emldatefix {

enum TOption : std::uint8_t {
  ofBrowseForComputer,
  ofBrowseForPrinter,
  ofDontGoBelowDomain,
  ofReturnFSAncestors,
  ofReturnOnlyFSDirs,
  ofStatusText,
};

class TOptions {
 public:
  constexpr TOptions() = default;
  constexpr TOptions(std::initializer_list<TOption> members) {
    for (const TOption member : members) Include(member);
  }
  constexpr void Include(TOption member) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(member)); }
  constexpr bool Contains(TOption member) const { return (bits_ & Bit(member)) != 0; }
  constexpr std::uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TOptions, TOptions) = default;

 private:
  static constexpr std::uint8_t Bit(TOption member) {
    return static_cast<std::uint8_t>(1u << member);
  }
  std::uint8_t bits_ = 0;
};
static_assert(sizeof(TOptions) == 1);

// The shell's browse flags for a set of options: the sum of BIF_BROWSEFORCOMPUTER (0x1000),
// BIF_BROWSEFORPRINTER (0x2000), BIF_DONTGOBELOWDOMAIN (0x0002), BIF_RETURNFSANCESTORS (0x0008),
// BIF_RETURNONLYFSDIRS (0x0001) and BIF_STATUSTEXT (0x0004) for the members present, in member
// order.
constexpr std::uint32_t BrowseFlags(TOptions options) {
  constexpr std::uint32_t kShellFlags[] = {0x1000, 0x2000, 0x0002, 0x0008, 0x0001, 0x0004};
  std::uint32_t flags = 0;
  for (std::uint8_t member = ofBrowseForComputer; member <= ofStatusText; ++member) {
    if (options.Contains(static_cast<TOption>(member))) flags += kShellFlags[member];
  }
  return flags;
}

}  // namespace emldatefix

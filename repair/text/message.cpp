#include "text/message.h"

#include <algorithm>

namespace emldatefix {

namespace {

constexpr std::size_t kYearSpan = 7;  // from the century digits to the colon after the hour

// Follows the Date line piece by piece: the bytes after "Date:" up to the first colon, keeping only
// the last seven of them.
class DateScan {
 public:
  void Feed(std::string_view piece) {
    if (colon_index_) return;
    // "Date:" itself holds no byte the rule looks at.
    constexpr std::size_t kStart = kHeaderPrefixes[kDateLine].size();
    const std::size_t prefix =
        line_index_ < kStart ? std::min(piece.size(), kStart - line_index_) : 0;
    line_index_ += prefix;
    piece.remove_prefix(prefix);
    const std::size_t colon = piece.find(':');
    const std::string_view before = piece.substr(0, colon);
    // Of what stands before the colon, only the last seven bytes count.
    for (std::size_t i = before.size() - std::min(before.size(), kYearSpan); i < before.size();
         ++i) {
      window_[(line_index_ + i) % kYearSpan] = before[i];
    }
    line_index_ += before.size();
    if (colon != std::string_view::npos) colon_index_ = line_index_;
  }

  // Where in the line the century digits to repair stand, if the line needs repair.
  std::optional<std::size_t> CenturyIndex() const {
    if (!colon_index_) return std::nullopt;
    const std::size_t date_start = kHeaderPrefixes[kDateLine].size();
    if (*colon_index_ < date_start + kYearSpan) return std::nullopt;
    char before[kYearSpan];
    for (std::size_t i = 0; i < kYearSpan; ++i) {
      before[i] = window_[(*colon_index_ - kYearSpan + i) % kYearSpan];
    }
    if (!CenturyNeedsRepair({before, kYearSpan})) return std::nullopt;
    return *colon_index_ - kYearSpan;
  }

 private:
  std::size_t line_index_ = 0;
  std::optional<std::size_t> colon_index_;
  char window_[kYearSpan] = {};
};

}  // namespace

bool IsMessageName(std::string_view name) {
  constexpr std::string_view kEnding = ".eml";
  if (name.size() < kEnding.size()) return false;
  return std::equal(kEnding.begin(), kEnding.end(), name.end() - kEnding.size(),
                    [](char want, char have) {
                      return want == (have >= 'A' && have <= 'Z' ? have - 'A' + 'a' : have);
                    });
}

bool CenturyNeedsRepair(std::string_view before_colon) {
  if (before_colon.size() < kYearSpan) return false;
  const std::string_view year = before_colon.substr(before_colon.size() - kYearSpan, 4);
  // std::string_view compares as unsigned bytes (char_traits<char>::lt), as the rule asks.
  return year.substr(0, 2) == "20" && year.substr(2, 2) >= "80";
}

std::optional<std::size_t> ScanHeader(LineReader& reader) {
  DateScan date;
  for (std::size_t line = 0; line < std::size(kHeaderPrefixes); ++line) {
    const std::string_view prefix = kHeaderPrefixes[line];
    char head[16];  // the line's first bytes, as many as the prefix has
    std::size_t head_size = 0;
    std::span<char> piece;
    bool line_ends = false;
    bool prefix_known = false;
    do {
      if (!reader.Next(piece, line_ends)) throw ListIndexError(static_cast<long long>(line));
      if (!prefix_known) {
        const std::size_t taken = std::min(piece.size(), prefix.size() - head_size);
        std::copy_n(piece.data(), taken, head + head_size);
        head_size += taken;
        if (head_size == prefix.size() || line_ends) {
          if (std::string_view(head, head_size) != prefix) return std::nullopt;
          prefix_known = true;
          // The last line's remainder is not needed for the decision.
          if (line + 1 == std::size(kHeaderPrefixes)) return date.CenturyIndex();
        }
      }
      if (line == kDateLine) date.Feed({piece.data(), piece.size()});
    } while (!line_ends);
  }
  return std::nullopt;  // not reached: the loop returns at the last line
}

void WriteRepaired(LineReader& reader, std::size_t century_index, OutputFile& out,
                   const std::function<void()>& check_stop) {
  LineWriter writer(out);
  reader.Restart();
  std::size_t line = 0;
  std::size_t line_offset = 0;
  std::span<char> piece;
  bool line_ends = false;
  for (;;) {
    check_stop();
    // Past the Date line, runs of CR LF lines are copied whole.
    if (line > kDateLine) {
      const std::span<const char> lines = reader.NextCrLfLines();
      if (!lines.empty()) {
        writer.Write(lines);
        continue;
      }
    }
    if (!reader.Next(piece, line_ends)) break;
    if (line == kDateLine) {
      for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = century_index + i;
        if (at >= line_offset && at - line_offset < piece.size()) {
          piece[at - line_offset] = "19"[i];
        }
      }
    }
    writer.Write(piece);
    line_offset += piece.size();
    if (line_ends) {
      writer.EndLine();
      ++line;
      line_offset = 0;
    }
  }
  if (reader.EndedAtEofMark()) {
    for (auto block = reader.NextRawBlock(); !block.empty(); block = reader.NextRawBlock()) {
      check_stop();
      writer.Write(block);
    }
  }
  writer.Flush();
}

}  // namespace emldatefix

#include "quoting.h"

#include <algorithm>
#include <vector>

namespace emldatefix::cli {

namespace {

// The code points from U+00A0 on that the C library does not count as printable in a UTF-8
// locale, so GNU ls escapes them: line and paragraph separators, and unassigned ones (U+FFFE too).
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange kUnprintable[] = {
#include "unprintable.inc"
};

// One character of a name, or one byte that is not part of valid UTF-8.
struct Piece {
  std::string_view bytes;
  bool escaped = false;      // shown as $'...' escapes
  bool special = false;      // the name needs quotes because of it
  bool double_safe = false;  // stays what it is between double quotes
};

}  // namespace

std::size_t Utf8Length(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

namespace {

Piece PieceAt(std::string_view name, std::size_t at) {
  const char c = name[at];
  const auto byte = static_cast<unsigned char>(c);
  Piece piece{name.substr(at, 1)};
  if (byte >= 0x80) {
    char32_t code = 0;
    if (const std::size_t length = Utf8Length(name.substr(at), code); length != 0) {
      piece.bytes = name.substr(at, length);
      piece.escaped = !IsPrintable(code);
    } else {
      piece.escaped = true;
    }
    piece.special = piece.escaped;
    piece.double_safe = !piece.escaped;
    return piece;
  }
  if (byte < 0x20 || byte == 0x7f) {
    piece.escaped = piece.special = true;
    return piece;
  }
  const bool alone = name.size() == 1;
  const bool first = at == 0;
  switch (c) {
    case ' ':
    case '\'':
      piece.special = piece.double_safe = true;
      break;
    case '#':
    case '~':
      // A comment or the home folder only at the start of a word.
      piece.special = piece.double_safe = first;
      break;
    case '{':
    case '}':
      // Only a lone brace means something to a shell.
      piece.special = piece.double_safe = alone;
      break;
    case '!':
    case '"':
    case '$':
    case '&':
    case '(':
    case ')':
    case '*':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '[':
    case '\\':
    case '^':
    case '`':
    case '|':
      piece.special = true;
      break;
    default:
      // Letters, digits and % + , - . / : @ ] _
      piece.double_safe = true;
      break;
  }
  return piece;
}

// The escape of a control character or a stray byte inside $'...'.
std::string Escape(std::string_view bytes) {
  if (bytes.size() == 1) {
    switch (bytes[0]) {
      case '\a':
        return "\\a";
      case '\b':
        return "\\b";
      case '\f':
        return "\\f";
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
      case '\v':
        return "\\v";
      default:
        break;
    }
  }
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += '\\';
    text += static_cast<char>('0' + (byte >> 6));
    text += static_cast<char>('0' + ((byte >> 3) & 7));
    text += static_cast<char>('0' + (byte & 7));
  }
  return text;
}

}  // namespace

bool IsPrintable(char32_t code) {
  if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return false;  // C0, DEL and C1 controls
  if (code < 0xa0) return true;
  const CodeRange* after = std::upper_bound(
      std::begin(kUnprintable), std::end(kUnprintable), code,
      [](char32_t wanted, const CodeRange& range) { return wanted < range.first; });
  return after == std::begin(kUnprintable) || code > (after - 1)->last;
}

std::string ShellQuoted(std::string_view name, Quotes quotes) {
  if (name.empty()) return "''";
  std::vector<Piece> pieces;
  bool special = false;
  bool single_quote = false;
  bool double_safe = true;
  for (std::size_t at = 0; at < name.size();) {
    pieces.push_back(PieceAt(name, at));
    const Piece& piece = pieces.back();
    special = special || piece.special;
    single_quote = single_quote || piece.bytes == "'";
    double_safe = double_safe && piece.double_safe;
    at += piece.bytes.size();
  }
  if (!special && quotes == Quotes::kWhenNeeded) return std::string(name);
  // An apostrophe reads better in double quotes, when nothing else would need escaping there.
  if (single_quote && double_safe) {
    std::string text = "\"";
    text += name;
    text += '"';
    return text;
  }
  // In single quotes; a single quote closes them, goes as \' and opens them again; escapes go in
  // a $'...' part between two quoted parts. (GNU ls 9.1 differs for a name that holds a single
  // quote and ends in an escape: it puts a needless '' after the first quote, or, when the name
  // starts with an escape, wrongly leaves out the $' before it. Neither is copied here.)
  std::string text = "'";
  bool in_escapes = false;
  for (const Piece& piece : pieces) {
    if (piece.escaped) {
      if (!in_escapes) text += "'$'";
      in_escapes = true;
      text += Escape(piece.bytes);
    } else if (piece.bytes == "'") {
      text += "'\\''";
      in_escapes = false;
    } else {
      if (in_escapes) text += "''";
      in_escapes = false;
      text += piece.bytes;
    }
  }
  text += '\'';
  return text;
}

}  // namespace emldatefix::cli

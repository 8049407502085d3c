/*
 * Turns the command line into an Options value and writes the help and usage error texts. One
 * table drives both sides: ParseArguments looks arguments up in it and knows nothing of what an
 * option means, while OptionsHelp lays the same rows out as text. ParseOptions then walks the
 * parsed options in order, sets the fields, and checks the operands only after that walk. Errors
 * travel as text in the results, not as exceptions. Help text is translated when it is laid out,
 * then cut into pieces by HelpPieces and folded by display columns rather than bytes.
 */
#include "options.h"

#include <algorithm>
#include <array>

#include "quoting.h"
#include "translation.h"

namespace emldatefix::cli {

namespace {

// The program's options, in the order the help lists them. A new option is a row here and a case
// in ParseOptions.
enum OptionId { kDryRun, kVerbose, kRecursive, kKeepGoing, kBackup, kNull, kHelp, kVersion };
// The array's size has to grow with a new row. A size larger than the number of rows would leave
// an entry with an empty long name and a null help text.
constexpr std::array<OptionRow, 8> kOptions{{
    {kDryRun, "dry-run", 'n', "",
     ToTranslate("change nothing; print the path of each file a run would repair")},
    {kVerbose, "verbose", 'v', "", ToTranslate("print the path of each file as it is repaired")},
    {kRecursive, "recursive", 'r', "",
     ToTranslate("also every folder below FOLDER, hidden ones included; links to folders are not "
                 "followed")},
    {kKeepGoing, "keep-going", 'k', "",
     ToTranslate("after an error in a file, print it and go on with the next file; at the end, "
                 "say how many files failed")},
    {kBackup, "backup", 'b', "DIR",
     ToTranslate("before a file is replaced, keep its original as DIR/<its path below FOLDER>; a "
                 "file already there is never overwritten (that message fails instead). DIR and "
                 "FOLDER may not lie inside each other")},
    {kNull, "null", '0', "",
     ToTranslate("end each printed path with NUL instead of a newline; the report goes to "
                 "standard error")},
    {kHelp, "help", 'h', "", ToTranslate("print this text")},
    {kVersion, "version", 'V', "", ToTranslate("print the program's version")},
}};

// The width a help text is folded to.
constexpr std::size_t kHelpWidth = 79;

bool TakesArgument(const OptionRow& row) { return !row.argument.empty(); }

// "-n, --dry-run" or "-b, --backup=DIR"; a long-only option is indented as if it had a short one.
std::string Synopsis(const OptionRow& row) {
  // The braces make a string of two characters; parentheses would select the constructor that
  // takes a count and a character. The four spaces are as wide as "-n, ", which keeps the long
  // names in one column.
  std::string text = row.short_name != '\0' ? std::string{'-', row.short_name} + ", " : "    ";
  text += "--";
  text += row.long_name;
  if (TakesArgument(row)) {
    text += '=';
    text += row.argument;
  }
  return text;
}

// One piece of a help text that folding keeps whole: a word, or one character of Japanese text
// with the punctuation that may not start or end a line beside it.
struct HelpPiece {
  std::string_view text;
  std::size_t width = 0;     // in terminal columns
  bool after_space = false;  // a space stands before it, dropped where the line is folded
};

// Whether a terminal gives the character two columns: the East Asian wide and full-width ones.
bool IsWide(char32_t code) {
  // Both ends of a range belong to it. The half-width forms from 0xff61 up to 0xffdf are left out
  // on purpose of the width count: they take one column.
  constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115f}, {0x2e80, 0x303e}, {0x3041, 0x33ff}, {0x3400, 0x4dbf},
      {0x4e00, 0x9fff}, {0xa000, 0xa4cf}, {0xac00, 0xd7a3}, {0xf900, 0xfaff},
      {0xfe30, 0xfe4f}, {0xff00, 0xff60}, {0xffe0, 0xffe6}, {0x20000, 0x3fffd},
  };
  for (const auto& [first, last] : kWide) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

// Japanese punctuation that a line may not start with, and that it may not end with.
bool ClosesText(char32_t code) {
  // The ASCII marks matter where they follow a wide character: without them a line could be folded
  // between a Japanese character and the comma or bracket after it.
  return std::u32string_view(U"、。，．）」』！？ー),.;:!?").find(code) !=
         std::u32string_view::npos;
}
bool OpensText(char32_t code) {
  return std::u32string_view(U"（「『(").find(code) != std::u32string_view::npos;
}

// `text` cut where a folded line may end: at spaces, and around each wide character.
std::vector<HelpPiece> HelpPieces(std::string_view text) {
  std::vector<HelpPiece> pieces;
  bool after_space = false;
  bool open = false;  // the last piece may not end a line
  bool last_wide = false;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == ' ') {
      after_space = true;
      ++at;
      continue;
    }
    char32_t code = 0;
    // At least one byte is taken per step, so the loop moves on even where Utf8Length returns 0.
    const std::size_t length = std::max<std::size_t>(Utf8Length(text.substr(at), code), 1);
    const bool wide = IsWide(code);
    // A space always separates. Without one, a character joins the piece before it if that piece
    // ends in an opening mark, if it is itself a closing mark, or if both neighbours are narrow,
    // as inside a word. So "（「あ" becomes one piece of 6 columns, while "あい" becomes two pieces of
    // 2 columns each.
    const bool joins =
        !pieces.empty() && !after_space && (open || ClosesText(code) || (!wide && !last_wide));
    if (joins) {
      HelpPiece& last = pieces.back();
      // The view is lengthened in place. This works because a joined character directly follows
      // the piece's last byte: after a skipped space nothing joins.
      last.text = std::string_view(last.text.data(), last.text.size() + length);
      last.width += wide ? 2 : 1;
    } else {
      pieces.push_back({text.substr(at, length), wide ? 2u : 1u, after_space});
    }
    open = OpensText(code);
    last_wide = wide;
    after_space = false;
    at += length;
  }
  return pieces;
}

}  // namespace

// A quote inside the argument is not escaped, so the result is meant for reading, not for pasting
// into a shell.
std::string QuotedAsIs(std::string_view argument) {
  std::string text = "'";
  text += argument;
  text += '\'';
  return text;
}

// The parsed options point at rows of `table`, which therefore has to outlive the result.
ParsedArguments ParseArguments(std::span<const OptionRow> table,
                               const std::vector<std::string>& args, const ShowArgument& shown) {
  ParsedArguments parsed;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test comes before the characters are read, and makes an empty argument an operand
    // just like a lone "-". Once "--" was seen, a second "--" is an operand too.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      // Without "=" the name is the whole body. It has to match in full: "--dry" is not taken for
      // "--dry-run". Only the first "=" splits, so "--backup=a=b" gives the argument "a=b".
      const std::string_view name = body.substr(0, equals);
      const auto row = std::find_if(table.begin(), table.end(),
                                    [name](const OptionRow& r) { return r.long_name == name; });
      if (row == table.end()) {
        parsed.error = Translated("unrecognized option %s", shown(arg));
        return parsed;
      }
      if (!TakesArgument(*row)) {
        if (equals != std::string_view::npos) {
          parsed.error = Translated("option %s doesn't allow an argument",
                                    shown(arg.substr(0, 2 + name.size())));
          return parsed;
        }
        parsed.options.push_back({&*row, ""});
      } else if (equals != std::string_view::npos) {
        parsed.options.push_back({&*row, std::string(body.substr(equals + 1))});
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: in "--backup --null" the folder is
        // "--null". Advancing `i` keeps it from being parsed again.
        parsed.options.push_back({&*row, args[++i]});
      } else {
        parsed.error = Translated("option %s requires an argument", shown(arg));
        return parsed;
      }
    } else {
      // A cluster of short options; one that takes an argument takes the rest of the cluster, or
      // the next argument when it ends the cluster.
      for (std::size_t j = 1; j < arg.size(); ++j) {
        const char letter = arg[j];
        // Rows without a short form hold '\0', which must not match a NUL byte in an argument.
        const auto row = std::find_if(table.begin(), table.end(), [letter](const OptionRow& r) {
          return r.short_name != '\0' && r.short_name == letter;
        });
        if (row == table.end()) {
          parsed.error = Translated("invalid option -- %s", shown(std::string_view(&letter, 1)));
          return parsed;
        }
        if (!TakesArgument(*row)) {
          parsed.options.push_back({&*row, ""});
        } else if (j + 1 < arg.size()) {
          // In "-nbDIR" the letter b stands at 2, and "DIR" is its argument. An "=" is not special
          // here: "-b=DIR" gives "=DIR".
          parsed.options.push_back({&*row, arg.substr(j + 1)});
          break;
        } else if (i + 1 < args.size()) {
          parsed.options.push_back({&*row, args[++i]});
        } else {
          parsed.error =
              Translated("option requires an argument -- %s", shown(std::string_view(&letter, 1)));
          return parsed;
        }
      }
    }
  }
  return parsed;
}

// The first pass finds the widest synopsis, the second writes the entries. For kOptions the widest
// has 16 characters ("-b, --backup=DIR"), so help texts start after 20 columns and have 59 left.
// Widths here are byte counts, which holds as long as the names in the table are ASCII.
std::string OptionsHelp(std::span<const OptionRow> table) {
  std::size_t width = 0;
  for (const OptionRow& row : table) width = std::max(width, Synopsis(row).size());
  const std::size_t indent = 2 + width + 2;
  std::string text;
  for (const OptionRow& row : table) {
    const std::string synopsis = Synopsis(row);
    std::string line = "  ";
    line += synopsis;
    line.append(width - synopsis.size() + 2, ' ');
    // Folded where a line may end; the lines after the first start under the first piece.
    std::size_t columns = indent;
    bool first_piece = true;
    for (const HelpPiece& piece : HelpPieces(Translated(row.help))) {
      const std::size_t space = piece.after_space && !first_piece ? 1 : 0;
      // A line may fill all 79 columns. The first piece on a line is placed even if it is too
      // wide, since a new line would give it no more room. When a line is folded, the space before
      // the piece is neither counted nor written.
      if (!first_piece && columns + space + piece.width > kHelpWidth) {
        text += line;
        text += '\n';
        line.assign(indent, ' ');
        columns = indent;
        first_piece = true;
      } else if (space != 0) {
        line += ' ';
        ++columns;
      }
      line += piece.text;
      columns += piece.width;
      first_piece = false;
    }
    text += line;
    text += '\n';
  }
  return text;
}

// The options are applied before the parse error is looked at. Hence "--help --bad" shows the
// help, while "--bad --help" is an error, because parsing stopped before it reached --help.
Options ParseOptions(const std::vector<std::string>& args, bool error_to_terminal) {
  const ShowArgument shown = [error_to_terminal](std::string_view argument) {
    return error_to_terminal ? ShellQuoted(argument, Quotes::kAlways) : QuotedAsIs(argument);
  };
  const ParsedArguments parsed = ParseArguments(kOptions, args, shown);
  Options options;
  bool backup_given = false;
  for (const ParsedOption& option : parsed.options) {
    // Tells "--backup=" from no backup option at all, since both leave backup_folder empty. If the
    // option is repeated, the last folder counts.
    backup_given = backup_given || option.row->id == kBackup;
    switch (option.row->id) {
      case kDryRun:
        options.dry_run = true;
        break;
      case kVerbose:
        options.verbose = true;
        break;
      case kRecursive:
        options.recursive = true;
        break;
      case kKeepGoing:
        options.keep_going = true;
        break;
      case kBackup:
        options.backup_folder = option.argument;
        break;
      case kNull:
        options.null_ends_paths = true;
        break;
      case kHelp:
        // Returning here skips the operand checks below, so --help and --version work without a
        // FOLDER.
        options.action = Options::Action::kHelp;
        return options;
      case kVersion:
        options.action = Options::Action::kVersion;
        return options;
    }
  }
  // A parse error goes first: the operands are incomplete after one, and "missing FOLDER" could be
  // misleading.
  if (!parsed.error.empty()) {
    options.error = parsed.error;
  } else if (parsed.operands.empty()) {
    options.error = Translated("missing FOLDER");
  } else if (parsed.operands.size() > 1) {
    options.error = Translated("extra operand %s", shown(parsed.operands[1]));
  } else if (parsed.operands[0].empty()) {
    options.error = Translated("FOLDER is empty");
  } else if (backup_given && options.backup_folder.empty()) {
    options.error = Translated("the backup folder DIR is empty");
  } else {
    options.folder = parsed.operands[0];
    return options;
  }
  // Reached only with an error set; the branch that accepts the command line has returned.
  options.action = Options::Action::kUsageError;
  return options;
}

std::string Usage() {
  std::string text = Translated("usage: emldatefix-cli [OPTION]... FOLDER\n");
  text += '\n';
  text += Translated(
      "Repairs the Date header of every *.eml message in FOLDER whose year was written\n"
      "20xx for 19xx (xx from 80 to 99) and prints how many files were repaired.\n");
  text += '\n';
  text += OptionsHelp(kOptions);
  return text;
}

// The text ends with its own newline, so the caller writes it with Output::Text, not Line.
std::string UsageErrorText(std::string_view error) {
  std::string text = "emldatefix-cli: ";
  text += error;
  text += '\n';
  text += Translated("Try %s for more information.", "'emldatefix-cli --help'");
  text += '\n';
  return text;
}

}  // namespace emldatefix::cli

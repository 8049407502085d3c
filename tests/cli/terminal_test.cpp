// emldatefix-cli on a terminal and off it: names shown the way GNU ls shows them on a terminal and
// as their bytes through a pipe or with -0; a progress line on a terminal only, rewritten in place,
// erased before every other line and at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <thread>

#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/terminal.h"

namespace emldatefix {
namespace {

using namespace testing;

const std::string kOld = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
const std::string kCurrent = Message("Date: Thu, 01 Jan 2024 12:34:56 +0900");

// The progress line: drawn from the start of its row over whatever is there, the cursor back at
// that start after it; erased the same way.
const std::string kErase = "\r\x1b[J";
const std::regex kProgressLine(
    "\r\x1b\\[Jexamined ([0-9]+) of ([0-9]+) messages, repaired ([0-9]+)\r");

// What a terminal shows once each progress line and its erasure are taken out.
std::string WithoutProgress(const std::string& text) {
  std::string rest = std::regex_replace(text, kProgressLine, "");
  for (std::size_t at; (at = rest.find(kErase)) != std::string::npos;)
    rest.erase(at, kErase.size());
  return rest;
}

// How GNU ls shows `path` on a terminal, in a UTF-8 locale.
std::string AsLsShowsIt(const std::string& path) {
  TerminalSetup setup;
  setup.environment = {"TERM=xterm", "LC_ALL=C.UTF-8"};
  const TerminalResult ls = RunInTerminal({"/bin/ls", "-d", "--", path}, setup);
  if (ls.status != 0 || !ls.terminal.ends_with("\n")) {
    throw std::runtime_error("ls failed on " + path);
  }
  return ls.terminal.substr(0, ls.terminal.size() - 1);
}

TEST(Names, OnATerminalAsLsShowsThemElsewhereAsTheirBytes) {
  const std::vector<std::string> names = {"new\nline.eml",
                                          "\x1b[31mred\x1b[0m.eml",
                                          "\xff\xfe not utf-8.eml",
                                          "tab\there.eml",
                                          "\xc2\x85next.eml",
                                          "it's.eml",
                                          "a b.eml",
                                          "plain.eml",
                                          "日本語.eml",
                                          "$(touch pwned).eml",
                                          "line\xe2\x80\xa8separator.eml",
                                          "unassigned\xef\xbf\xbe.eml"};
  const std::string bad = "bad\n\x1b]0;title\a.eml";  // empty: it fails
  std::vector<std::string> all = names;
  all.push_back(bad);
  std::sort(all.begin(), all.end());

  struct Case {
    std::string what;
    std::vector<std::string> options;
    bool out_on_terminal;
    bool err_on_terminal;
  };
  const Case cases[] = {
      {"both on a terminal", {"-kv"}, true, true},
      {"both through pipes", {"-kv"}, false, false},
      {"-0 through a pipe", {"-kv0"}, false, false},
      {"-0 to a terminal, errors through a pipe", {"-kv0"}, true, false},
      {"a dry run on a terminal", {"-kn"}, true, true},
  };
  TempFolder root;
  const std::string folder = root.PathOf("mail\x1b[2J");
  std::map<std::string, std::string> shown;  // as ls shows each path
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(FsPath(folder));
    std::filesystem::create_directory(FsPath(folder));
    for (const std::string& name : names) WriteBytes(folder + "/" + name, kOld);
    WriteBytes(folder + "/" + bad, "");
    if (shown.empty()) {
      for (const std::string& name : all) shown[name] = AsLsShowsIt(folder + "/" + name);
    }

    std::vector<std::string> command = {EMLDATEFIX_CLI};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back(folder);
    TerminalSetup setup;
    setup.out_on_terminal = c.out_on_terminal;
    setup.err_on_terminal = c.err_on_terminal;
    const TerminalResult run = RunInTerminal(command, setup);

    // What each stream gets, in the order the program writes it.
    const bool null = c.options[0].find('0') != std::string::npos;
    const bool dry = c.options[0].find('n') != std::string::npos;
    std::string terminal;
    std::string out;
    std::string err;
    const auto write = [&](bool to_out, const std::string& text) {
      const bool on_terminal = to_out ? c.out_on_terminal : c.err_on_terminal;
      (on_terminal ? terminal : to_out ? out : err) += text;
    };
    const auto path = [&](bool to_out, const std::string& name) {
      return (to_out ? c.out_on_terminal : c.err_on_terminal) ? shown[name] : folder + "/" + name;
    };
    for (const std::string& name : all) {
      if (name == bad) {
        write(false, "emldatefix-cli: " + path(false, name) +
                         ": リストのインデックスが範囲を超えています (0)\n");
      } else {
        write(true, path(true, name) + (null ? '\0' : '\n'));
      }
    }
    if (!dry) write(!null, std::to_string(names.size()) + "個のファイルを修正しました.\n");
    write(false, dry ? "emldatefix-cli: 1 file would fail\n" : "emldatefix-cli: 1 file failed\n");

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(WithoutProgress(run.terminal), terminal);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
  }
  // What ls shows is what a shell reads back as the name: nothing in it runs.
  for (const auto& [name, quoted] : shown) {
    const ProgramResult echo = RunProgram({"/bin/bash", "-c", "printf %s " + quoted});
    EXPECT_EQ(echo.out, folder + "/" + name) << quoted;
  }
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // And it is what was expected of ls: quoted wherever the name needs it.
  EXPECT_EQ(shown[bad],
            "'" + root.path() + "/mail'$'\\033''[2J/bad'$'\\n\\033'']0;title'$'\\a''.eml'");
}

TEST(Names, AUsageErrorQuotesTheArgumentsItNamesAsNamesAreShown) {
  struct Case {
    std::vector<std::string> args;
    std::string on_terminal;   // the error on a terminal
    std::string through_pipe;  // the error through a pipe: the argument as its bytes
  };
  const Case cases[] = {
      {{"a", "b\x1b[2Jc"}, "extra operand 'b'$'\\033''[2Jc'", "extra operand 'b\x1b[2Jc'"},
      {{"--\x1b[31m", "a"},
       "unrecognized option '--'$'\\033''[31m'",
       "unrecognized option '--\x1b[31m'"},
  };
  const std::string more = "Try 'emldatefix-cli --help' for more information.\n";
  for (const Case& c : cases) {
    std::vector<std::string> command = {EMLDATEFIX_CLI};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const TerminalResult on_terminal = RunInTerminal(command);
    EXPECT_EQ(on_terminal.status, 2);
    EXPECT_EQ(on_terminal.terminal, "emldatefix-cli: " + c.on_terminal + "\n" + more);
    TerminalSetup piped;
    piped.err_on_terminal = false;
    const TerminalResult through_pipe = RunInTerminal(command, piped);
    EXPECT_EQ(through_pipe.status, 2);
    EXPECT_EQ(through_pipe.err, "emldatefix-cli: " + c.through_pipe + "\n" + more);
  }
}

// A folder of messages with long names: --verbose fills a pipe quickly, so that a test that reads
// the pipe slowly holds the run for as long as it takes.
std::vector<std::string> LongNames(const TempFolder& folder, int count, int empty_every) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[256];
    std::snprintf(name, sizeof name, "%04d-%s.eml", i, std::string(180, 'n').c_str());
    names.push_back(name);
    folder.Write(name, empty_every > 0 && i % empty_every == empty_every - 1 ? "" : kOld);
  }
  return names;
}

TEST(Progress, ALineOnATerminalRewrittenAtMostTenTimesASecondAndErasedBeforeEveryOtherLine) {
  struct Case {
    std::string what;
    bool err_on_terminal;
    std::string term;
  };
  const Case cases[] = {
      {"standard error on a terminal", true, "xterm"},
      {"standard error on a terminal that cannot erase a line", true, "dumb"},
      {"standard error through a pipe", false, "xterm"},
  };
  constexpr int kMessages = 400;
  constexpr int kEmptyEvery = 50;  // these fail, and -k prints them on standard error
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::vector<std::string> names = LongNames(folder, kMessages, kEmptyEvery);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    TerminalSetup setup;
    setup.out_on_terminal = false;
    setup.err_on_terminal = c.err_on_terminal;
    setup.out_descriptor = pipe_fds[1];
    setup.environment = {"TERM=" + c.term};
    // The output is read a few kilobytes at a time, 20 times a second: the run cannot end before
    // about a second has passed, whatever the speed of the machine.
    std::string out;
    setup.while_running = [&](RunningTerminal&) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    };
    const auto start = std::chrono::steady_clock::now();
    const TerminalResult run = RunInTerminal({EMLDATEFIX_CLI, "-kv", folder.path()}, setup);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(pipe_fds[0]);

    std::string paths;
    std::string errors;
    for (int i = 0; i < kMessages; ++i) {
      const std::string path = folder.PathOf(names[static_cast<std::size_t>(i)]);
      if (i % kEmptyEvery == kEmptyEvery - 1) {
        errors += "emldatefix-cli: " + path + ": リストのインデックスが範囲を超えています (0)\n";
      } else {
        paths += path + "\n";
      }
    }
    const int failed = kMessages / kEmptyEvery;
    errors += "emldatefix-cli: " + std::to_string(failed) + " files failed\n";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(out, paths + std::to_string(kMessages - failed) + "個のファイルを修正しました.\n");
    if (!c.err_on_terminal || c.term == "dumb") {
      // Not a byte of progress.
      EXPECT_EQ(c.err_on_terminal ? run.terminal : run.err, errors);
      continue;
    }
    EXPECT_EQ(WithoutProgress(run.terminal), errors);
    // Each line drawn over the last; every other line starts on an erased line; the last line
    // erased.
    int drawn = 0;
    long long examined = 0;
    for (auto it = std::sregex_iterator(run.terminal.begin(), run.terminal.end(), kProgressLine);
         it != std::sregex_iterator(); ++it) {
      ++drawn;
      const long long now = std::stoll((*it)[1]);
      EXPECT_GE(now, examined);
      EXPECT_EQ(std::stoll((*it)[2]), kMessages);
      EXPECT_LE(std::stoll((*it)[3]), now);
      examined = now;
    }
    EXPECT_GE(drawn, 2);
    EXPECT_LE(drawn, seconds * 10 + 1) << seconds << " s";
    for (std::size_t at = 0; (at = run.terminal.find("emldatefix-cli: ", at)) != std::string::npos;
         ++at) {
      EXPECT_TRUE(at == 0 || run.terminal[at - 1] == '\n' ||
                  run.terminal.compare(at - kErase.size(), kErase.size(), kErase) == 0)
          << run.terminal.substr(at > 60 ? at - 60 : 0, 120);
    }
    const std::size_t last_drawn = run.terminal.rfind(kErase + "examined ");
    EXPECT_NE(run.terminal.find(kErase, last_drawn + 1), std::string::npos)
        << "not erased at the end";
  }
}

// Enough of a terminal's screen to see what a program leaves on it. Characters take one cell (two
// for one of three or four bytes of UTF-8, as Japanese is) and wrap after the last column; CR, LF
// (with the CR that a terminal's line discipline adds), ESC [ K (erase to the end of the row) and
// ESC [ J (to the end of the screen) do what a terminal does with them. When the screen narrows,
// a terminal that re-wraps its lines joins the rows that each line had wrapped into and wraps it
// again, the cursor staying with its character; one that does not cuts every row.
class Screen {
 public:
  Screen(std::size_t columns, bool rewraps) : columns_(columns), rewraps_(rewraps) {}

  void Write(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const char c = bytes[at];
      if (c == '\x1b' && bytes.substr(at, 3) == "\x1b[K") {
        Cut(rows_[row_], column_);
        at += 3;
      } else if (c == '\x1b' && bytes.substr(at, 3) == "\x1b[J") {
        Cut(rows_[row_], column_);
        rows_.resize(row_ + 1);
        at += 3;
      } else if (c == '\r' || c == '\n') {
        column_ = 0;
        if (c == '\n') NextRow();
        ++at;
      } else {
        const auto lead = static_cast<unsigned char>(c);
        const std::size_t length = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        const std::size_t width = length >= 3 ? 2 : 1;
        if (column_ + width > columns_) {
          rows_[row_].wrapped = true;
          ++wraps_;
          NextRow();
          column_ = 0;
        }
        std::vector<std::string>& cells = rows_[row_].cells;
        if (cells.size() < column_ + width) cells.resize(column_ + width, " ");
        cells[column_] = std::string(bytes.substr(at, length));
        if (width == 2) cells[column_ + 1] = "";
        column_ += width;
        at += length;
      }
    }
  }

  void Resize(std::size_t columns) {
    if (!rewraps_) {
      for (Row& row : rows_) Cut(row, columns);
      column_ = std::min(column_, columns - 1);
    } else {
      // Each line as one run of cells, then wrapped again; the cursor's place counted in its line.
      std::vector<std::vector<std::string>> lines(1);
      std::size_t cursor_line = 0;
      std::size_t cursor_at = 0;
      for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i == row_) cursor_line = lines.size() - 1, cursor_at = lines.back().size() + column_;
        lines.back().insert(lines.back().end(), rows_[i].cells.begin(), rows_[i].cells.end());
        if (!rows_[i].wrapped && i + 1 < rows_.size()) lines.emplace_back();
      }
      rows_.clear();
      for (std::size_t line = 0; line < lines.size(); ++line) {
        const std::vector<std::string>& cells = lines[line];
        for (std::size_t start = 0; start == 0 || start < cells.size(); start += columns) {
          if (line == cursor_line && cursor_at >= start && cursor_at < start + columns) {
            row_ = rows_.size();
            column_ = cursor_at - start;
          }
          Row row;
          row.cells.assign(
              cells.begin() + static_cast<std::ptrdiff_t>(start),
              cells.begin() + static_cast<std::ptrdiff_t>(std::min(cells.size(), start + columns)));
          row.wrapped = start + columns < cells.size();
          rows_.push_back(row);
        }
      }
    }
    columns_ = columns;
  }

  // The rows as they read, without the blanks at their end, and without empty rows at the end.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const Row& row : rows_) {
      std::string text;
      for (const std::string& cell : row.cells) text += cell;
      rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // How often text went on past the last column.
  int wraps() const { return wraps_; }

 private:
  struct Row {
    std::vector<std::string> cells;
    bool wrapped = false;  // its line goes on in the next row
  };

  static void Cut(Row& row, std::size_t column) {
    if (row.cells.size() > column) row.cells.resize(column);
    row.wrapped = false;
  }
  void NextRow() {
    if (++row_ == rows_.size()) rows_.emplace_back();
  }

  std::size_t columns_;
  bool rewraps_;
  std::vector<Row> rows_{1};
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  int wraps_ = 0;
};

TEST(Progress, NeverWiderThanTheTerminalAndNothingLeftOfIt) {
  // A dry run whose paths go through a pipe that is read slowly: the terminal gets the progress
  // line alone, and nothing must be left of it at the end. The run is stopped while the terminal
  // is resized, so that no line drawn for the old width is on its way meanwhile.
  struct Case {
    std::string what;
    unsigned short columns;
    unsigned short resized_to;  // 0: not resized
    bool rewraps;
  };
  const Case cases[] = {
      {"20 columns", 20, 0, false},
      {"80 columns, then 20, on a terminal that re-wraps its lines", 80, 20, true},
      {"80 columns, then 20, on a terminal that cuts them", 80, 20, false},
      {"20 columns, then 80", 20, 80, false},
      {"a terminal that gives no width", 0, 0, false},
  };
  constexpr int kMessages = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    LongNames(folder, kMessages, 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    TerminalSetup setup;
    setup.out_on_terminal = false;
    setup.out_descriptor = pipe_fds[1];
    setup.columns = c.columns;
    std::size_t resized_at = std::string::npos;  // where in the output the resize came
    setup.while_running = [&](RunningTerminal& terminal) {
      char buffer[4096];
      std::string written;
      for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c.resized_to == 0 || resized_at != std::string::npos) continue;
        ::kill(terminal.pid(), SIGSTOP);
        written += terminal.Read();
        if (written.find("examined") != std::string::npos) {
          terminal.Resize(c.resized_to);
          resized_at = written.size();
        }
        ::kill(terminal.pid(), SIGCONT);
      }
    };
    const TerminalResult run = RunInTerminal({EMLDATEFIX_CLI, "-n", folder.path()}, setup);
    ::close(pipe_fds[0]);
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(run.terminal.find("examined"), std::string::npos) << "no progress was shown";
    if (c.resized_to != 0) {
      ASSERT_NE(resized_at, std::string::npos) << "not resized in the run";
    }

    const std::size_t columns = c.columns != 0 ? c.columns : 80;
    Screen screen(columns, c.rewraps);
    screen.Write(run.terminal.substr(0, resized_at));
    if (c.resized_to != 0) {
      screen.Resize(c.resized_to);
      screen.Write(run.terminal.substr(resized_at));
    }
    EXPECT_EQ(screen.wraps(), 0) << "a progress line was wider than the terminal";
    EXPECT_EQ(screen.Rows(), std::vector<std::string>{}) << "rows left on the screen";
    // Each line as wide as the terminal lets it be: the whole of it at 80 columns.
    const std::size_t last_width = c.resized_to != 0 ? c.resized_to : columns;
    const std::size_t last_drawn = run.terminal.rfind(kErase + "examined");
    ASSERT_NE(last_drawn, std::string::npos) << "no line drawn from the start of its row";
    const std::string last = run.terminal.substr(last_drawn);
    const std::string line = last.substr(kErase.size(), last.find('\r', 1) - kErase.size());
    if (last_width == 80) {
      EXPECT_TRUE(
          std::regex_match(line, std::regex("examined [0-9]+ of 400 messages, repaired [0-9]+")))
          << line;
    } else {
      EXPECT_EQ(line.size(), last_width - 1) << line;
    }
  }
}

TEST(Progress, AShortRunShowsNone) {
  TempFolder folder;
  folder.Write("a.eml", kCurrent);
  const TerminalResult run = RunInTerminal({EMLDATEFIX_CLI, "-n", folder.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.terminal, "");
}

}  // namespace
}  // namespace emldatefix

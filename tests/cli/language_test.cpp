// emldatefix-cli in the user's language: the help and the usage errors in Japanese in a Japanese
// locale, in English otherwise; the report and the errors of a run the same in every locale.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_folder.h"
#include "support/terminal.h"

namespace emldatefix {
namespace {

using namespace testing;

// Runs emldatefix-cli with `locale` (variables over the test's own), its output through pipes.
TerminalResult RunIn(const std::vector<std::string>& locale, const std::vector<std::string>& args) {
  TerminalSetup setup;
  setup.out_on_terminal = setup.err_on_terminal = false;
  // No variable of the test's own decides the language; the locale made for the tests is found.
  setup.environment = {"LOCPATH=" EMLDATEFIX_TEST_LOCALES};
  for (const std::string unset : {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG="}) {
    if (std::none_of(locale.begin(), locale.end(),
                     [&](const std::string& variable) { return variable.starts_with(unset); })) {
      setup.environment.push_back(unset);
    }
  }
  setup.environment.insert(setup.environment.end(), locale.begin(), locale.end());
  std::vector<std::string> command = {EMLDATEFIX_CLI};
  command.insert(command.end(), args.begin(), args.end());
  return RunInTerminal(command, setup);
}

// The widest line of `text` in terminal columns: a Japanese character (three bytes of UTF-8) takes
// two, ASCII one.
std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0;
  std::size_t columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      widest = std::max(widest, columns);
      columns = 0;
    } else if (byte < 0x80 || (byte >= 0xe0 && byte < 0xf0)) {
      columns += byte < 0x80 ? 1 : 2;
    }
  }
  return std::max(widest, columns);
}

TEST(Language, HelpAndUsageErrorsInJapaneseInAJapaneseLocaleOnly) {
  struct Case {
    std::vector<std::string> locale;
    bool japanese;
  };
  const Case cases[] = {
      {{"LANG=ja_JP.UTF-8"}, true},
      {{"LC_ALL=ja_JP.UTF-8", "LANG=C.UTF-8"}, true},
      {{"LC_MESSAGES=ja_JP.UTF-8"}, true},
      {{"LANG=C.UTF-8"}, false},
      {{}, false},
      {{"LANG=ja_JP.UTF-8", "LC_ALL=C"}, false},
      {{"LANG=de_DE.UTF-8"}, false},  // no catalog, nor such a locale
  };
  for (const Case& c : cases) {
    const std::string locale = c.locale.empty() ? "no locale" : c.locale.back();
    SCOPED_TRACE(locale);
    const TerminalResult help = RunIn(c.locale, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(c.japanese ? "使い方: emldatefix-cli [オプション]... FOLDER\n"
                                        : "usage: emldatefix-cli [OPTION]... FOLDER\n",
                             0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find(c.japanese ? "  -n, --dry-run     何も変えずに"
                                       : "  -n, --dry-run     change nothing"),
              std::string::npos)
        << help.out;
    EXPECT_LE(WidestLine(help.out), 79u) << help.out;

    const TerminalResult usage = RunIn(c.locale, {"-x"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, c.japanese ? "emldatefix-cli: 無効なオプションです -- 'x'\n"
                                      "詳しくは 'emldatefix-cli --help' を実行してください。\n"
                                    : "emldatefix-cli: invalid option -- 'x'\n"
                                      "Try 'emldatefix-cli --help' for more information.\n");
  }
}

TEST(Language, TheReportAndTheErrorsOfARunAreTheSameInEveryLocale) {
  for (const char* locale : {"LANG=ja_JP.UTF-8", "LANG=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    TempFolder folder;
    folder.Write("a.eml", Message("Date: Thu, 01 Jan 2098 12:34:56 +0900"));
    folder.Write("b.eml", "");
    const TerminalResult run = RunIn({locale}, {"-k", folder.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "1個のファイルを修正しました.\n");
    EXPECT_EQ(run.err, "emldatefix-cli: " + folder.PathOf("b.eml") +
                           ": リストのインデックスが範囲を超えています (0)\n"
                           "emldatefix-cli: 1 file failed\n");
    const TerminalResult refused = RunIn({locale}, {folder.PathOf("missing")});
    EXPECT_EQ(refused.err,
              "emldatefix-cli: " + folder.PathOf("missing") + ": 不正なファイル名です.\n");
  }
}

}  // namespace
}  // namespace emldatefix

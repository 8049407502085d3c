// The texts every face shows the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emldatefix {

// "<count>個のファイルを修正しました."
std::string ReportText(std::int32_t count);

// "<total>個のファイルのうち<examined>個を調べました": how far a run has come, in its progress
// window.
std::string ProgressText(std::int64_t examined, std::int64_t total);

// The text of the error box for an error message: a full stop is added when the message's last byte
// sorts above "." (a letter, a digit or a Japanese character), not after ")", "." or a space.
std::string ErrorBoxText(std::string_view message);

// The program's title from the path of its executable: the file name, cut at its first ".", every
// byte after the first in lower case ("EMLDATEFIX.EXE" gives "Emldatefix").
std::string ApplicationTitle(std::string_view executable_path);

}  // namespace emldatefix

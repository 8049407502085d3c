// The engine's UTF-8 and the UTF-16 of the wide Windows functions, for every part of the program
// that talks to Windows.
#pragma once

#include <string>
#include <string_view>

namespace emldatefix {

// Bytes that are not UTF-8 become U+FFFD, and so does a lone surrogate the other way.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace emldatefix

// emldatefix-cli's own texts in the user's language: its help and its usage errors. The texts that
// every program shows the same way (the report, the errors of a run) are never translated.
#pragma once

#include <string>
#include <string_view>

namespace emldatefix::cli {

// Marks a text for the message catalog where it is defined; it is translated where it is shown.
constexpr const char* ToTranslate(const char* text) { return text; }

// From now on, texts are translated into the language of the user's locale (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), when there is a catalog for it and the locale is installed: gettext's rules.
// The catalogs are looked for beside the program (../share/locale from its folder), so that an
// installation works wherever its prefix is, and so does the build tree. On Windows the texts
// stay English.
void UseTheUsersLanguage();

// `text` in the user's language, or as it is.
const char* Translated(const char* text);

// `format` in the user's language, its "%s" replaced by `argument`.
std::string Translated(const char* format, std::string_view argument);

}  // namespace emldatefix::cli

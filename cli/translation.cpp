#include "translation.h"

#ifndef _WIN32
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#endif

namespace emldatefix::cli {

namespace {

[[maybe_unused]] constexpr const char* kDomain = "emldatefix-cli";

}  // namespace

#ifdef _WIN32

void UseTheUsersLanguage() {}

const char* Translated(const char* text) { return text; }

#else

void UseTheUsersLanguage() {
  // Only the language of messages: the character type stays the C locale's, and the catalog's
  // UTF-8 is taken as it is, since every text the program prints is UTF-8.
  std::setlocale(LC_MESSAGES, "");
  std::string folder = EMLDATEFIX_LOCALE_DIR;
  char program[4096];
  const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof program) {
    const std::string path(program, static_cast<std::size_t>(length));
    folder = path.substr(0, path.rfind('/') + 1) + EMLDATEFIX_LOCALE_FROM_PROGRAM;
  }
  ::bindtextdomain(kDomain, folder.c_str());
  ::bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Translated(const char* text) { return ::dgettext(kDomain, text); }

#endif

std::string Translated(const char* format, std::string_view argument) {
  std::string text = Translated(format);
  if (const std::size_t at = text.find("%s"); at != std::string::npos) {
    text.replace(at, 2, argument);
  }
  return text;
}

}  // namespace emldatefix::cli

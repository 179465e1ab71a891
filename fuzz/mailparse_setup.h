#pragma once
// The one-time set-up of the mail parser, shared by its fuzz targets.

#include <locale.h>

#include <cstdlib>

#include "mailparse/mailparse.h"

namespace fuzz {

/// Hands the "C" locale to the date parser and opens the character-set
/// converters, as the archiver does before it confines itself. Call once,
/// from LLVMFuzzerInitialize; the locale lives until the process ends.
inline void init_mailparse() {
  const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (c_locale == nullptr) std::abort();
  mailparse_set_locale(c_locale);
  open_charset_converters();
}

}  // namespace fuzz

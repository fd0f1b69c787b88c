// What a locale's name says of its character set, for when the system does
// not know the locale.
#pragma once

#include <string_view>

namespace tarvomex {

// True when the name's character-set part (after the '.', before any '@';
// the whole name when it has no '.') is UTF-8, compared without regard to
// case, '-' or '_': "en_US.UTF-8", "de_DE.utf8@euro" and "UTF-8" are.
bool LocaleNameSaysUtf8(std::string_view name);

}  // namespace tarvomex

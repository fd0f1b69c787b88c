// The character set a name stands for: the one the system gives a locale
// it knows, or the character-set part of a locale's name where it does not.
#pragma once

#include <string_view>

#include "console/character_sets.h"

namespace tarvomex {

// The set a name stands for, compared without regard to case, '-' or '_':
// "UTF-8", "KOI8-R", "koi8u", "CP1251", "windows-1251", "ISO-8859-5",
// "iso88595". Any other name, code page 866's own among them, is
// CharacterSet::Other.
CharacterSet CharacterSetNamed(std::string_view name);

// The set of a locale's name: its part after the '.' and before any '@', or
// the whole name when it has no '.'. "en_US.UTF-8", "de_DE.utf8@euro" and
// "UTF-8" name UTF-8; "ru_RU.KOI8-R" names KOI8-R.
CharacterSet LocaleNameCharacterSet(std::string_view name);

// The set of the locale in effect, named by the first of LC_ALL, LC_CTYPE
// and LANG that `getenv` finds set and not empty. Where the system knows
// that locale, `knownLocale` is the name it gives it and `knownCodeset` its
// character set, which decides; where it does not (null: the locale was
// never generated, or there is no locale data at all), the name does. A
// locale that says nothing of its set (none named, or the plain "C" or
// "POSIX", whose set is ASCII) stands for UTF-8, which terminals speak unless
// they are told otherwise.
CharacterSet LocaleCharacterSet(const char* knownLocale, const char* knownCodeset,
                                char* (*getenv)(const char* variable));

}  // namespace tarvomex

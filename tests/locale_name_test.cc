/*
 * Checks which character set is recognised in a full locale name and in a bare codeset name. Each
 * table row is one expectation, and a mismatch prints its name while the loop goes on to the rest.
 * The first test covers finding the set within the name as well as its spelling; the second passes
 * the codeset alone.
 */
#include "console/locale_name.h"

#include <gtest/gtest.h>

namespace tarvomex::testing {
namespace {

// The set is expected after the dot and before any '@', or as the whole name when there is no dot:
// "sr_RS.UTF_8@latin" gives UTF_8, but "en_US@UTF-8" gives Other. Case, hyphens and underscores do
// not matter, yet the rest must match in full, so "UTF-88" and "CP125" are Other.
TEST(LocaleName, CharacterSetPartDecides) {
  constexpr CharacterSet utf8 = CharacterSet::Utf8, other = CharacterSet::Other;
  const struct {
    const char* name;
    CharacterSet set;
  } cases[] = {
      {"en_US.UTF-8", utf8},        {"ru_RU.UTF-8", utf8},      {"xx_XX.UTF-8", utf8},
      {"de_DE.UTF-8@euro", utf8},   {"C.utf8", utf8},           {"en_GB.utf-8", utf8},
      {"sr_RS.UTF_8@latin", utf8},  {"UTF-8", utf8},            {"utf8", utf8},
      {"UTF8", utf8},               {".UTF-8", utf8},           {"C", other},
      {"POSIX", other},             {"", other},                {"en_US", other},
      {"de_DE.ISO-8859-15@euro", other},                        {"ru_RU", other},
      {"en_US@UTF-8", other},       {"en_US.UTF-16", other},    {"en_US.UTF-88", other},
      {"en_US.UTF", other},         {"en_US.UTF-8.x", other},   {"C.", other},
      {"ru_RU.KOI8-R", CharacterSet::Koi8R},        {"ru_RU.koi8r", CharacterSet::Koi8R},
      {"KOI8-R", CharacterSet::Koi8R},              {"uk_UA.KOI8-U", CharacterSet::Koi8U},
      {"uk_UA.koi8_u@x", CharacterSet::Koi8U},      {"ru_RU.CP1251", CharacterSet::Windows1251},
      {"be_BY.windows-1251", CharacterSet::Windows1251},
      {"ru_RU.Windows_1251", CharacterSet::Windows1251},
      {"ru_RU.ISO-8859-5", CharacterSet::Iso8859_5}, {"ru_RU.iso88595", CharacterSet::Iso8859_5},
      {"ISO_8859-5", CharacterSet::Iso8859_5},      {"ru_RU.CP866", other},
      {"ru_RU.IBM866", other},        {"ru_RU.ibm-866", other},
      {"ru_RU.KOI8-RU", other},     {"ru_RU.KOI8", other},      {"ru_RU.CP125", other},
      {"ru_RU.CP12511", other},     {"ru_RU.ISO-8859-15", other}, {"ru_RU.windows-1252", other},
      {"ru_RU.866", other},
  };
  // The quotes keep the empty name visible in a failure message.
  for (const auto& c : cases)
    EXPECT_EQ(LocaleNameCharacterSet(c.name), c.set) << '"' << c.name << '"';
}

// What nl_langinfo(CODESET) gives for each locale that a system generates.
TEST(LocaleName, SystemCodesetNames) {
  // KOI8-T and ISO-8859-1 would catch a match on the beginning of a name alone.
  const struct {
    const char* codeset;
    CharacterSet set;
  } cases[] = {
      {"UTF-8", CharacterSet::Utf8},          {"KOI8-R", CharacterSet::Koi8R},
      {"KOI8-U", CharacterSet::Koi8U},        {"CP1251", CharacterSet::Windows1251},
      {"ISO-8859-5", CharacterSet::Iso8859_5}, {"IBM866", CharacterSet::Other},
      {"ANSI_X3.4-1968", CharacterSet::Other}, {"ISO-8859-1", CharacterSet::Other},
      {"KOI8-T", CharacterSet::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(CharacterSetNamed(c.codeset), c.set) << c.codeset;
}

}  // namespace
}  // namespace tarvomex::testing

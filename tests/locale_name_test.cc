#include "console/locale_name.h"

#include <gtest/gtest.h>

namespace tarvomex::testing {
namespace {

TEST(LocaleName, CharacterSetPartDecides) {
  const struct {
    const char* name;
    bool utf8;
  } cases[] = {
      {"en_US.UTF-8", true},        {"ru_RU.UTF-8", true},      {"xx_XX.UTF-8", true},
      {"de_DE.UTF-8@euro", true},   {"C.utf8", true},           {"en_GB.utf-8", true},
      {"sr_RS.UTF_8@latin", true},  {"UTF-8", true},            {"utf8", true},
      {"UTF8", true},               {".UTF-8", true},           {"C", false},
      {"POSIX", false},             {"", false},                {"en_US", false},
      {"ru_RU.KOI8-R", false},      {"ru_RU.CP866", false},     {"de_DE.ISO-8859-15@euro", false},
      {"en_US@UTF-8", false},       {"en_US.UTF-16", false},    {"en_US.UTF-88", false},
      {"en_US.UTF", false},         {"en_US.UTF-8.x", false},   {"C.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LocaleNameSaysUtf8(c.name), c.utf8) << '"' << c.name << '"';
}

}  // namespace
}  // namespace tarvomex::testing

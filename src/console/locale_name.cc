#include "console/locale_name.h"

namespace tarvomex {

namespace {

// True when `name` spells `folded` (lower case, no '-' or '_').
bool SpellsFolded(std::string_view name, std::string_view folded) {
  std::size_t matched = 0;
  for (const char character : name) {
    if (character == '-' || character == '_') continue;
    const char lower = character >= 'A' && character <= 'Z' ? static_cast<char>(character + 32)
                                                            : character;
    if (matched == folded.size() || lower != folded[matched]) return false;
    ++matched;
  }
  return matched == folded.size();
}

}  // namespace

CharacterSet CharacterSetNamed(std::string_view name) {
  constexpr struct {
    std::string_view folded;
    CharacterSet set;
  } names[] = {
      {"utf8", CharacterSet::Utf8},          {"koi8r", CharacterSet::Koi8R},
      {"koi8u", CharacterSet::Koi8U},        {"cp1251", CharacterSet::Windows1251},
      {"windows1251", CharacterSet::Windows1251}, {"iso88595", CharacterSet::Iso8859_5},
  };
  for (const auto& known : names)
    if (SpellsFolded(name, known.folded)) return known.set;
  return CharacterSet::Other;
}

CharacterSet LocaleNameCharacterSet(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string_view charset = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return CharacterSetNamed(charset.substr(0, charset.find('@')));
}

CharacterSet LocaleCharacterSet(const char* knownCodeset, char* (*getenv)(const char* variable)) {
  if (knownCodeset != nullptr) return CharacterSetNamed(knownCodeset);
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = getenv(variable);
    if (name != nullptr && *name != '\0') return LocaleNameCharacterSet(name);
  }
  return CharacterSet::Other;
}

}  // namespace tarvomex

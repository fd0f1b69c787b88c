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

bool IsPlainLocale(std::string_view name) { return name == "C" || name == "POSIX"; }

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty, or null.
const char* LocaleNamed(char* (*getenv)(const char* variable)) {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = getenv(variable);
    if (name != nullptr && *name != '\0') return name;
  }
  return nullptr;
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
  // Trimmed in place: substr's range check would link the C++ runtime's
  // exception helpers, and through them a C library symbol that older
  // systems lack.
  std::string_view charset = name;
  if (const std::size_t dot = charset.find('.'); dot != std::string_view::npos)
    charset.remove_prefix(dot + 1);
  if (const std::size_t at = charset.find('@'); at != std::string_view::npos)
    charset.remove_suffix(charset.size() - at);
  return CharacterSetNamed(charset);
}

CharacterSet LocaleCharacterSet(const char* knownLocale, const char* knownCodeset,
                                char* (*getenv)(const char* variable)) {
  const char* name = knownLocale != nullptr ? knownLocale : LocaleNamed(getenv);
  if (name == nullptr || IsPlainLocale(name)) return CharacterSet::Utf8;
  return knownLocale != nullptr ? CharacterSetNamed(knownCodeset) : LocaleNameCharacterSet(name);
}

}  // namespace tarvomex

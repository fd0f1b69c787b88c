#include "console/locale_name.h"

namespace tarvomex {

bool LocaleNameSaysUtf8(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string_view charset = dot == std::string_view::npos ? name : name.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  constexpr std::string_view utf8 = "utf8";
  std::size_t matched = 0;
  for (const char character : charset) {
    if (character == '-' || character == '_') continue;
    const char lower = character >= 'A' && character <= 'Z' ? static_cast<char>(character + 32)
                                                            : character;
    if (matched == utf8.size() || lower != utf8[matched]) return false;
    ++matched;
  }
  return matched == utf8.size();
}

}  // namespace tarvomex

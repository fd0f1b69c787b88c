# The players' README of the archives: the Russian text first, then the
# English one. Each is written once for both systems: a part between a line
# "<!-- linux -->" or "<!-- windows -->" and a line "<!-- end -->" is kept
# for that system only.
# Notepad shows Markdown's marks as they are: the text keeps its words and
# indented commands, and loses the marks of emphasis and code; a heading is
# its words underlined, with "=" for the title and "-" for a section.
function(plain_text_for_notepad variable)
  set(text "\n${${variable}}")
  string(REPLACE "**" "" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REGEX REPLACE "\n\\*([^*\n]+)\\*\n" "\n\\1\n" text "${text}")
  # UTF-8 continuation bytes left out, the length counts characters.
  string(ASCII 128 first_continuation_byte)
  string(ASCII 191 last_continuation_byte)
  string(REGEX MATCHALL "\n#+ [^\n]*" headings "${text}")
  foreach(heading ${headings})
    string(REGEX REPLACE "^\n(#+) (.*)$" "\\1" marks "${heading}")
    string(REGEX REPLACE "^\n(#+) (.*)$" "\\2" words "${heading}")
    string(REGEX REPLACE "[${first_continuation_byte}-${last_continuation_byte}]" "" counted
           "${words}")
    string(LENGTH "${counted}" width)
    if(marks STREQUAL "#")
      string(REPEAT "=" ${width} underline)
    else()
      string(REPEAT "-" ${width} underline)
    endif()
    string(REPLACE "${heading}\n" "\n${words}\n${underline}\n" text "${text}")
  endforeach()
  string(SUBSTRING "${text}" 1 -1 text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(write_player_readme system output)
  if(system STREQUAL "windows")
    set(other_system linux)
  else()
    set(other_system windows)
  endif()
  set(sources ${PROJECT_SOURCE_DIR}/packaging/player_readme.ru.md
              ${PROJECT_SOURCE_DIR}/packaging/player_readme.md)
  set(readme "")
  foreach(source ${sources})
    file(READ ${source} text)
    string(REGEX REPLACE "<!-- ${other_system} -->\n([^<]|<[^!])*<!-- end -->\n" "" text "${text}")
    string(REGEX REPLACE "<!-- (${system}|end) -->\n" "" text "${text}")
    if(NOT readme STREQUAL "")
      string(APPEND readme "\n---\n\n")
    endif()
    string(APPEND readme "${text}")
  endforeach()
  if(system STREQUAL "windows")
    plain_text_for_notepad(readme)
    # Windows readers expect CR LF line ends, and Notepad before Windows 10
    # reads a text without a byte-order mark in the ANSI code page.
    string(REPLACE "\n" "\r\n" readme "${readme}")
    string(ASCII 239 187 191 byte_order_mark)
    string(PREPEND readme "${byte_order_mark}")
  endif()
  file(WRITE ${output} "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
endfunction()

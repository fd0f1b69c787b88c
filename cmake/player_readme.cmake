# The players' README of the archives: the Russian text first, then the
# English one. Each is written once for both systems: a part between a line
# "<!-- linux -->" or "<!-- windows -->" and a line "<!-- end -->" is kept
# for that system only.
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
    # Windows readers expect CR LF line ends, and Notepad before Windows 10
    # reads a text without a byte-order mark in the ANSI code page.
    string(REPLACE "\n" "\r\n" readme "${readme}")
    string(ASCII 239 187 191 byte_order_mark)
    string(PREPEND readme "${byte_order_mark}")
  endif()
  file(WRITE ${output} "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
endfunction()

# Compiles code page 866 literals and checks that each bad one fails with its
# reason and the good one compiles. Run with -DCXX=... -DSOURCE=... -DWORK=...
# A case is a literal and, after a "|", the reason it must fail with.
set(cases
  "Купи слона!"
  "\\xC0\\xAF|ill-formed UTF-8"
  "\\xD0\\x41|ill-formed UTF-8"
  "\\xED\\xA0\\x80|ill-formed UTF-8"
  "ab\\xE2\\x82|UTF-8 cut short"
  "€|no such character in code page 866")
file(MAKE_DIRECTORY ${WORK})
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 literal)
  list(LENGTH parts count)
  set(reason "")
  if(count GREATER 1)
    list(GET parts 1 reason)
  endif()
  file(WRITE ${WORK}/literal.cc "#include \"console/code_page_866.h\"\n"
       "constexpr auto text = tarvomex::Cp866(u8\"${literal}\");\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE}/src ${WORK}/literal.cc
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(reason STREQUAL "")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "u8\"${literal}\" should compile:\n${output}")
    endif()
  elseif(status EQUAL 0 OR NOT output MATCHES "${reason}")
    message(FATAL_ERROR "u8\"${literal}\" should fail with '${reason}':\n${output}")
  endif()
endforeach()

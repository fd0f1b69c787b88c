# Copies what the page loads into SITE, leaving out source maps.
file(REMOVE_RECURSE ${SITE})
file(MAKE_DIRECTORY ${SITE})
get_filename_component(program_folder ${PROGRAM} DIRECTORY)
foreach(file ${SOURCE}/web/index.html ${SOURCE}/web/page.js ${SOURCE}/web/page.css
             ${PROGRAM} ${program_folder}/tarvomex.wasm
             ${MODULES}/@xterm/xterm/lib/xterm.js ${MODULES}/@xterm/xterm/css/xterm.css
             ${MODULES}/@xterm/addon-fit/lib/addon-fit.js)
  get_filename_component(name ${file} NAME)
  if(name MATCHES "\\.js$")
    file(READ ${file} text)
    string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "" text "${text}")
    file(WRITE ${SITE}/${name} "${text}")
  else()
    file(COPY ${file} DESTINATION ${SITE})
  endif()
endforeach()

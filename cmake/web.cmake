# The web page: the program compiled to WebAssembly, the terminal from npm
# (pinned by web/package-lock.json) and the page's own files, assembled into
# a static site in site/.
target_link_options(tarvomex PRIVATE
  -fexceptions
  -sASYNCIFY -sASYNCIFY_IMPORTS=["tarvomex_read","tarvomex_exit"]
  -sMODULARIZE -sEXPORT_NAME=createTarvomex -sENVIRONMENT=web
  # A fixed ceiling, so that a huge line ends in the out-of-memory report.
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=32MB
  # Code locations for the failure report.
  -sUSE_OFFSET_CONVERTER
  --js-library ${PROJECT_SOURCE_DIR}/src/console/platform_web.js)
set_property(TARGET tarvomex APPEND PROPERTY LINK_DEPENDS
             ${PROJECT_SOURCE_DIR}/src/console/platform_web.js)

set(npm_folder ${PROJECT_BINARY_DIR}/npm)
set(npm_stamp ${npm_folder}/node_modules/.package-lock.json)
add_custom_command(OUTPUT ${npm_stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_folder}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/package.json
          ${PROJECT_SOURCE_DIR}/web/package-lock.json ${npm_folder}
  COMMAND npm ci --prefix ${npm_folder} --no-audit --no-fund --loglevel=error
  DEPENDS web/package.json web/package-lock.json
  COMMENT "Installing the page's npm packages")

set(site_sources web/index.html web/page.js web/page.css)
add_custom_target(site ALL
  COMMAND ${CMAKE_COMMAND} -DSITE=${PROJECT_BINARY_DIR}/site -DSOURCE=${PROJECT_SOURCE_DIR}
          -DMODULES=${npm_folder}/node_modules -DPROGRAM=$<TARGET_FILE:tarvomex>
          -P ${PROJECT_SOURCE_DIR}/cmake/assemble_site.cmake
  DEPENDS tarvomex ${npm_stamp} ${site_sources} cmake/assemble_site.cmake
  COMMENT "Assembling the site in site/")

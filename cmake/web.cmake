# The web page: the program compiled to WebAssembly and the page's own files,
# assembled into one file, site/index.html.

# Only the functions that can be on the stack when the program sleeps are
# made able to unwind, which takes a third off the module; this Emscripten
# does not follow calls through pointers from the names given, so every
# function on such a stack is named. It sleeps in a read (RunConversation
# called through a pointer, the platform's virtual Read) and at its exit (StopProgram after the dialogue, after a
# failure report from the trap, or for a run-time error before the hooks are
# up, which at start-up takes the allocation of the out-of-memory object).
# The link fails when a name matches no function (a rename, or a function
# now inlined), and the browser tests play the read, the normal exit and the
# report's exit.
set(asyncify_functions
  main dynCall_* tarvomex::RunConversation* tarvomex::ReadLineText* tarvomex::SkipLine*
  tarvomex::*Refill* tarvomex::*WebPlatform::Read* tarvomex::*WebPlatform::Exit*
  tarvomex::StopProgram* tarvomex::*TopLevelTrap* tarvomex::*ReportAndStop*
  tarvomex::StopForRunError* tarvomex::RaiseRunError* tarvomex::StartRuntime*
  tarvomex::*InitializeLibraryLayer* tarvomex::*MakeObject* tarvomex::*EOutOfMemory*
  tarvomex::Exception::Exception* tarvomex::ByteString::* tarvomex::ResizeBlock*)
list(TRANSFORM asyncify_functions PREPEND "\"" OUTPUT_VARIABLE quoted)
list(TRANSFORM quoted APPEND "\"")
list(JOIN quoted "," asyncify_list)
find_program(NODE node REQUIRED)
set_property(TARGET tarvomex PROPERTY CXX_LINKER_LAUNCHER
             ${NODE} ${PROJECT_SOURCE_DIR}/web/asyncify_checked_link.cjs)
target_link_options(tarvomex PRIVATE
  -fexceptions -Oz
  -sMODULARIZE -sEXPORT_NAME=createTarvomex -sENVIRONMENT=web
  -sASYNCIFY -sASYNCIFY_IMPORTS=["tarvomex_wait_for_input","tarvomex_exit","invoke_*"]
  -sASYNCIFY_IGNORE_INDIRECT
  "-sASYNCIFY_ADD=[${asyncify_list}]"
  -sMALLOC=emmalloc -sFILESYSTEM=0 -sTEXTDECODER=2 -sDYNAMIC_EXECUTION=0
  # The page passes the module it compiled; the program reads no other setting.
  -sINCOMING_MODULE_JS_API=[instantiateWasm]
  # A fixed ceiling, so that a huge line ends in the out-of-memory report.
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=32MB
  # Code locations for the failure report.
  -sUSE_OFFSET_CONVERTER 
  --js-library ${PROJECT_SOURCE_DIR}/src/console/platform_web.js
  --pre-js ${PROJECT_SOURCE_DIR}/web/offset_data.js)
set_property(TARGET tarvomex APPEND PROPERTY LINK_DEPENDS
             ${PROJECT_SOURCE_DIR}/web/asyncify_checked_link.cjs
             ${PROJECT_SOURCE_DIR}/src/console/platform_web.js
             ${PROJECT_SOURCE_DIR}/web/offset_data.js)

set(site ${PROJECT_BINARY_DIR}/site)
add_custom_command(OUTPUT ${site}/index.html ${site}/SHA256SUMS
  COMMAND ${NODE} ${PROJECT_SOURCE_DIR}/web/assemble.cjs --page ${PROJECT_SOURCE_DIR}/web
          --program $<TARGET_FILE:tarvomex> --site ${site}
  DEPENDS tarvomex web/assemble.cjs web/index.html web/page.css web/page.js
  COMMENT "Assembling site/index.html")
add_custom_target(site ALL DEPENDS ${site}/index.html)

# The flags a distribution builds its packages with, for the project's own
# release builds: a packager's build brings its own (dpkg-buildflags).
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Fortified calls need an optimized build type. The level is undefined first,
# as the compiler or the caller may have set another.
add_compile_options(-fstack-protector-strong -fstack-clash-protection -U_FORTIFY_SOURCE
                    -D_FORTIFY_SOURCE=2)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  add_compile_options(-mbranch-protection=standard)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

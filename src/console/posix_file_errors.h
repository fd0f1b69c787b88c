// The errno values of the file conditions that have a text of their own, for
// every platform that reports errno values.
#pragma once

#include <cerrno>

#include "console/platform.h"

namespace tarvomex {

// errno values collide with the runtime's own codes 100, 101 and 106.
inline constexpr FileErrorCodes PosixFileErrors{ENOENT, ENAMETOOLONG, EMFILE, EACCES, false};

}  // namespace tarvomex

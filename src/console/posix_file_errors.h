// The errno values of the file conditions that have a text of their own, for
// every platform that reports errno values.
#pragma once

#include <cerrno>

#include "console/platform.h"

namespace tarvomex {

inline constexpr FileErrorCodes PosixFileErrors{ENOENT, ENAMETOOLONG, EMFILE, EACCES};

}  // namespace tarvomex

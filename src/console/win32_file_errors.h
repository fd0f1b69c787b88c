// The Win32 error codes of the file conditions that have a text of their
// own: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES
// and ERROR_ACCESS_DENIED, by number, so that no header of the system is
// needed to name them.
#pragma once

#include "console/platform.h"

namespace tarvomex {

inline constexpr FileErrorCodes Win32FileErrors{2, 3, 4, 5};

}  // namespace tarvomex

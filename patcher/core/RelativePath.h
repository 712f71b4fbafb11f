// The one test that keeps what the patch server names inside the
// installation folder: lists and URLs come over plain HTTP, so a name from
// them is used only when it stays below the working directory.
#pragma once

#include <string_view>

// True when path is a non-empty relative path of "/"-separated names: no
// leading "/", no backslash (a separator on Windows that would bypass these
// checks), no ":" (a drive letter or a stream name on Windows), no ".."
// segment, no NUL, and no segment that Windows takes for a device (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$; any case, any extension).
bool isSafeRelativePath(std::string_view path);

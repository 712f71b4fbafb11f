// The one test that keeps what the patch server names inside the
// installation folder: lists and URLs come over plain HTTP, so a name from
// them is used only when it stays below the working directory.
#pragma once

#include <string_view>

// True when path is a non-empty relative path of "/"-separated names: no
// leading "/", no backslash (a separator on Windows that would bypass these
// checks), no ":" (a drive letter or a stream name on Windows), no ".."
// segment, no NUL, no other character that Windows refuses in a file name
// (< > " | ? * and the control characters 1-31: such a file would be
// fetched on every run and never saved), and no segment that Windows takes
// for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$; any
// case, any extension).
bool isSafeRelativePath(std::string_view path);

// True when a name along relativePath (a folder on the way or the last name
// itself) exists and is a symbolic link, a junction or another reparse point,
// or cannot be examined. Tarnwick runs as administrator while anyone may
// create a link inside the installation folder: creating folders or writing
// files through one would land wherever the link points. Names that do not
// exist yet are no link. Relative to the working directory.
bool pathPassesThroughLink(std::string_view relativePath);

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
// case, any extension), and no segment that Windows may take for another
// name (isWindowsAliasName).
bool isSafeRelativePath(std::string_view path);

// True when Windows may open another file than the one this name says:
// - a name ending in "." or " ": Windows drops those, so "x.pak." and
//   "x.pak " open x.pak;
// - a name in the form of a short name that Windows generates for a long one
//   ("TARNWI~1" for tarnwick-partial, "GAMEDA~2.PAK"): a base of at most
//   eight characters that ends in "~" and one or more digits, then
//   optionally "." and at most three characters without a further dot.
//   Letters in any case: lookups ignore it. Such a name reaches whichever long name Windows gave
//   that short name, so a list could name one file under two paths, or the
//   patcher's own files under a name that its own-name test does not know.
//   A longer name with "~" and digits ("save~1backup.dat") is never a short
//   name and stays allowed.
// "." and ".." are not names at all and are judged elsewhere.
bool isWindowsAliasName(std::string_view name);

// True when a name along relativePath (a folder on the way or the last name
// itself) exists and is a symbolic link, a junction or another reparse point,
// or cannot be examined. Tarnwick runs as administrator while anyone may
// create a link inside the installation folder: creating folders or writing
// files through one would land wherever the link points. Names that do not
// exist yet are no link. Relative to the working directory.
bool pathPassesThroughLink(std::string_view relativePath);

// A Windows program started by its full path alone: CreateProcessW gets the
// path as its application name, so Windows searches no folder for it.
#pragma once

#ifdef _WIN32
#include <string>

// Starts applicationPath detached (its handles are closed at once), in
// workingFolder, with commandLine as its whole command line. False, with
// Windows' error code in *error, when it did not start.
bool startDetachedByFullPath(const std::wstring& applicationPath, std::wstring commandLine,
                             const std::wstring& workingFolder, unsigned long* error);
#endif

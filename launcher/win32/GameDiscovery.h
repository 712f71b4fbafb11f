// Works out, from the launcher's own path, the game to start, the launcher's
// folder and the executable hosting the anti-cheat client.
#pragma once

#include "core/LauncherError.h"

#include <string>

struct GameTarget {
    std::wstring gamePath;        // "<prefix>.exe", else "<prefix>.bin"
    std::wstring launcherFolder;  // the launcher's path up to its last backslash
    std::wstring clientHostPath;  // the game itself when it qualifies, else the first find
};

// Success, InvalidExecutableName, TargetNotFound or NoValidTarget; target is
// filled only on success.
LauncherError DiscoverGameTarget(GameTarget& target);

// The same for a given launcher path (DiscoverGameTarget passes its own).
LauncherError DiscoverGameTargetFor(const std::wstring& launcherPath, GameTarget& target);

// True when the file is a PE32 or PE32+ image whose only imported library is
// VUVozero.dll (any letter case). Unreadable files do not qualify.
bool HasSoleClientImport(const std::wstring& path);

// Depth-first search in enumeration order for the first .exe, .bin or .dll
// (any case) that qualifies; reparse points are never entered. On true,
// found holds its full path; on false it is untouched.
bool FindClientHost(const std::wstring& folder, std::wstring& found);

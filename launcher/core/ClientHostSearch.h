// The launcher's search for the executable that hosts the anti-cheat client,
// over any file system: the launcher lists folders with FindFirstFileW, the
// operator tools with the standard library, and both walk them alike.
#pragma once

#include <functional>
#include <string>

struct FolderEntry {
    std::wstring name;
    bool directory = false;
    bool reparsePoint = false;  // junctions and directory links: never entered
};

class ClientHostFileSystem {
public:
    virtual ~ClientHostFileSystem() = default;

    // Calls visit for each entry of folder except "." and "..", in the order
    // the file system lists them, and stops at the first visit that returns
    // true. Returns whether one did; false too for a folder that cannot be
    // listed.
    virtual bool anyEntry(const std::wstring& folder, const std::function<bool(const FolderEntry&)>& visit) = 0;
    // See HasSoleClientImportIn.
    virtual bool hasSoleClientImport(const std::wstring& path) = 0;
    // The path of name inside folder; by default the launcher's form,
    // JoinLauncherPath.
    virtual std::wstring join(const std::wstring& folder, const std::wstring& name) const;
};

// folder, a backslash unless folder is empty or already ends in one, name.
std::wstring JoinLauncherPath(const std::wstring& folder, const std::wstring& name);

// ".exe", ".bin" or ".dll" in any letter case, taken from the last dot that
// comes after the last "\" or "/".
bool HasClientHostExtension(const std::wstring& path);

// Depth first in listing order: the first file with a client host extension
// whose only import is VUVozero.dll. On true, found holds its path; on false
// it is untouched.
bool FindClientHostIn(ClientHostFileSystem& files, const std::wstring& folder, std::wstring& found);

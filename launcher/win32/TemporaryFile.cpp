/*
 * Owns at most one file at a time: an old one is deleted only once its replacement exists, so a
 * failed Create leaves it in place.
 */
#include "win32/TemporaryFile.h"

#include <windows.h>

TemporaryFile::~TemporaryFile()
{
    if (!path_.empty())
        ::DeleteFileW(path_.c_str());
}

bool TemporaryFile::Create(const std::wstring& folder, const wchar_t* prefix)
{
    wchar_t created[MAX_PATH];
    if (::GetTempFileNameW(folder.c_str(), prefix, 0, created) == 0)
        return false;
    if (!path_.empty())
        ::DeleteFileW(path_.c_str());
    path_ = created;
    return true;
}

// Names from the patch lists as the local file system takes them. The lists
// name files in UTF-8, and the download queue saves a file under its name
// decoded as UTF-8; the check must look for the same name. On Windows that
// means the wide file API: the narrow one would read the bytes in the
// player's ANSI code page and name another file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The path that UTF-8 bytes name, relative ones against the working
// directory. Nothing on Windows when the bytes are not valid UTF-8 (no name
// there is made of them); elsewhere the bytes are the name as they are.
std::optional<std::filesystem::path> localPath(std::string_view utf8);

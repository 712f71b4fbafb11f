// Whether a download is something Windows would load in the place it is to
// take: the launcher's successor a program for this computer's processor,
// VUVozero.dll a library for the processor of the program that imports it.
// A file that passes its digests but fails here would leave the player with
// a launcher that cannot start, or a game that cannot load its library.
#pragma once

#include "win32/HeldDownload.h"

#include <string>

// A PE program (not a library) for the processor this launcher was built
// for or the computer's own, read through the download's held handle.
bool IsProgramForThisComputer(const HeldDownload& download);

// A PE library for the processor of the program at programPath (a 32-bit
// game loads a 32-bit library), read through the download's held handle.
// False too when that program's headers cannot be read.
bool IsLibraryForProgram(const HeldDownload& download, const std::wstring& programPath);

// SHA-1 digests of files on disk: the whole file, or the raw bytes of an
// executable's code section. Every failure gives the all-zero digest.
#pragma once

#include "core/Sha1.h"

#include <windows.h>

#include <string>

// Missing, unreadable, or held open for writing by anyone: all zero.
Sha1Digest Sha1OfFile(const std::wstring& path);

// The whole file behind an open handle (with read access), from its first
// byte whatever its file pointer; all zero when it cannot be read.
Sha1Digest Sha1OfOpenFile(HANDLE file);

// The code section ("first .text", else first flagged as code) of a Windows
// executable; all zero when the file or its headers cannot be used.
Sha1Digest Sha1OfCodeSection(const std::wstring& path);

// SHA-1 digests of files on disk: the whole file, or the raw bytes of an
// executable's code section. Every failure gives the all-zero digest.
#pragma once

#include "core/Sha1.h"

#include <string>

// Missing, unreadable, or held open for writing by anyone: all zero.
Sha1Digest Sha1OfFile(const std::wstring& path);

// The code section ("first .text", else first flagged as code) of a Windows
// executable; all zero when the file or its headers cannot be used.
Sha1Digest Sha1OfCodeSection(const std::wstring& path);

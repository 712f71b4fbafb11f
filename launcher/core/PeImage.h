// Readers of Windows executables (and any other stream) over a ByteSource:
// whole-stream digests, the digest of an executable's code section, the
// import-table check that picks the anti-cheat client's host executable, and
// what kind of image a file is for the loader.
#pragma once

#include "core/ByteSource.h"
#include "core/Sha1.h"

#include <cstdint>
#include <optional>

// SHA-1 of the whole stream from offset 0, read through one zero-filled
// 65536-byte buffer; the all-zero digest on a read error.
Sha1Digest Sha1OfStream(ByteSource& source);
// The same, with nothing instead of the all-zero digest on a read error: for
// callers that must tell an unreadable file from any digest (the operator
// tools, which must never publish the digest of bytes they did not read).
std::optional<Sha1Digest> Sha1OfReadableStream(ByteSource& source);

// SHA-1 of the raw bytes of the code section: the first section named
// ".text", else the first flagged as code. The all-zero digest when the
// headers are damaged, no section qualifies or a read fails; a section cut
// short by the end of the stream gives the digest of the bytes present.
Sha1Digest Sha1OfCodeSectionIn(ByteSource& source);
// The same, with nothing where Sha1OfCodeSectionIn gives all zero.
std::optional<Sha1Digest> Sha1OfUsableCodeSectionIn(ByteSource& source);

// True exactly when the stream is a PE32 or PE32+ image whose import table
// lists "VUVozero.dll" (any letter case) as its first and only library.
bool HasSoleClientImportIn(ByteSource& source);

// What the Windows loader decides a file's use by: the processor its code
// is for (the COFF header's Machine, e.g. 0x8664 for x64) and whether it is
// a library (a DLL) or a program.
struct PeImageKind {
    std::uint16_t machine = 0;
    bool library = false;
};

// The kind of a PE image that the loader would map: "MZ", "PE\0\0", the
// executable-image flag set, and an optional header of the form its machine
// takes (PE32 for x86 and ARM, PE32+ for x64 and ARM64). Nothing for any
// other stream, a damaged or cut-short header, or another machine.
std::optional<PeImageKind> ReadPeImageKind(ByteSource& source);

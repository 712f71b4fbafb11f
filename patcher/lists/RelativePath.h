// The one test that keeps what the patch server names inside the
// installation folder: lists and URLs come over plain HTTP, so a name from
// them is used only when it stays below the working directory.
#pragma once

#include <string>
#include <string_view>

// Why a path is no safe relative path below the installation folder, or None.
// The patcher skips such a name from its lists and the publishing tool refuses
// to publish one, by this one rule.
enum class PathFault {
    None,
    Empty,
    // Starts with "/".
    Absolute,
    // A backslash (a separator on Windows that would bypass these checks),
    // ":" (a drive letter or a stream name on Windows), NUL, or another
    // character that Windows refuses in a file name (< > " | ? * and the
    // control characters 1-31: such a file would be fetched on every run and
    // never saved).
    RefusedCharacter,
    // An empty, "." or ".." segment ("a//b", "./x", "a/"): no list that the
    // publishing tool writes has one, and "./patchindex.state" would name a
    // file of the patcher's own under a spelling that its own-name test does
    // not know.
    NotAName,
    // A segment that Windows takes for a device in every folder, whatever
    // follows its first ".": CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT
    // with a digit 0-9 or a superscript digit 1-3 (UTF-8), in any case.
    WindowsDevice,
    // A segment ending in "." or " " (isWindowsAliasName), which Windows drops.
    DroppedEnding,
    // A segment in the form of a Windows short name (isWindowsAliasName).
    ShortName,
};

// The first fault of path, segment by segment from the left.
PathFault relativePathFault(std::string_view path);

// True when path is a non-empty relative path of "/"-separated names with no
// fault above.
bool isSafeRelativePath(std::string_view path);

// A folders.txt entry as the folder path it names: "\" and "/" both separate
// levels there, and an empty or "." level adds nothing ("data/ui/",
// "data\ui\", "./data/ui" and "data//ui" are all data/ui), as a folder list
// written by hand may well spell a folder. The result is judged like any
// listed path; ".." stays and is refused there.
std::string folderListPath(std::string_view entry);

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
// or cannot be examined. The installation folder is writable by
// administrators only, so no player's program can place a link there; this
// test is defence in depth for a patcher that runs as administrator, where
// creating folders or writing files through a link would land wherever it
// points. It looks by name, before the act: the writes themselves are checked
// again through the handles they act on (HeldFolder.h). Names that do not
// exist yet are no link. Relative to the working directory.
bool pathPassesThroughLink(std::string_view relativePath);

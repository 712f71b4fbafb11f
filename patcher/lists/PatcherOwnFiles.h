// What the patcher keeps in the installation folder for itself, beside the
// game files and the lists (PatchServerFiles.h): the record of its last
// check, the signed index's rollback state and the folder of downloads that
// were cut short. None is a game file: no patch list may name them, the
// check never looks at them, and the publishing tool refuses them.
#pragma once

#include <string_view>

// The record of the last check: each listed file's size, times, identity and
// digest, so that an unchanged file is not read again.
inline constexpr std::string_view checkRecordFileName = "tarnwick-check.record";

// The highest signed index version accepted, and the key that signed it
// (PatchIndexState.h).
inline constexpr std::string_view indexStateFileName = "patchindex.state";

// The one folder that holds what arrived of transfers that did not finish,
// to be resumed by a later attempt.
inline constexpr std::string_view partialDownloadFolderName = "tarnwick-partial";

// Whether a listed relative path ("/" separated) is one of the above or lies
// inside the folder. Letters compare without case, as on Windows, where
// "Tarnwick-Partial/x" would land in the same folder.
bool isPatcherOwnPath(std::string_view relativePath);

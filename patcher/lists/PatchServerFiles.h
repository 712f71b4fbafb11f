// The files that the patch server serves at its root beside the game files:
// the three lists and the signed index with its signature. The patcher saves
// the lists under the same names in the installation folder; the publishing
// tool writes all five and refuses a game file of any of these names.
#pragma once

#include <array>
#include <string_view>

inline constexpr std::string_view patchListFileName = "patchlist.txt";
inline constexpr std::string_view folderListFileName = "folders.txt";
inline constexpr std::string_view exceptionListFileName = "exceptions.txt";

// The three lists in the order in which they are fetched, read and described
// by the signed index.
inline constexpr std::array<std::string_view, 3> listFileNames = {patchListFileName, folderListFileName,
                                                                  exceptionListFileName};

inline constexpr std::string_view patchIndexFileName = "patchindex.txt";
inline constexpr std::string_view patchIndexSignatureFileName = "patchindex.txt.minisig";

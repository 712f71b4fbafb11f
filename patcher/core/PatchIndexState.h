// What Tarnwick remembers of the signed indexes it accepted: the highest
// version and the key that signed it, in "patchindex.state" in the
// installation folder. It keeps a replayed older index from rolling the game
// back, across a change of keys too. Read defensively (a missing, broken or
// foreign file is first use), written whole or not at all.
#pragma once

#include "common/Minisign.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct PatchIndexState {
    std::int64_t version = 0; // 0: no index accepted yet
    MinisignKeyId keyId{};
};

// "tarnwick-patchindex-state 1\nversion N\nkey <16 hex digits>\n".
std::string formatPatchIndexState(const PatchIndexState& state);
std::optional<PatchIndexState> parsePatchIndexState(std::string_view text);

// The file's name (PatcherOwnFiles.h), relative to the installation folder.
QString patchIndexStateFileName();

// The state in the file, or first use (version 0) when the file is missing,
// not a plain file, larger than a state can be or not a state. The version
// holds whichever key signed it: the operator's count goes on across a key
// change, and a build that dropped the old key must not take an old index
// signed with the new one again. The key id only names the signer.
PatchIndexState loadPatchIndexState(const QString& fileName);

// Replaces the file whole or leaves it as it was; false with a reason then.
bool savePatchIndexState(const QString& fileName, const PatchIndexState& state, QString* error);

// The rollback state: one small text file, replaced whole.
#include "core/PatchIndexState.h"

#include "common/CanonicalDecimal.h"
#include "common/Hex.h"
#include "core/QtStdText.h"
#include "core/ReplacementFile.h"
#include "lists/PatcherOwnFiles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr std::string_view kHeader = "tarnwick-patchindex-state 1";
// A state is under a hundred bytes; a larger file is not one.
constexpr qint64 kMaxStateSize = 4096;

} // namespace

std::string formatPatchIndexState(const PatchIndexState& state)
{
    return std::string(kHeader) + "\nversion " + std::to_string(state.version) + "\nkey " +
           minisignKeyIdText(state.keyId) + "\n";
}

std::optional<PatchIndexState> parsePatchIndexState(std::string_view text)
{
    // With position 0, substr clamps instead of throwing, so a text shorter than the header just
    // compares unequal. The line end is part of the comparison: a first line ending in "state 10"
    // is refused, and the prefix removed next is known to be there.
    if (text.substr(0, kHeader.size() + 1) != std::string(kHeader) + "\n")
        return std::nullopt;
    text.remove_prefix(kHeader.size() + 1);
    if (text.substr(0, 8) != "version ")
        return std::nullopt;
    text.remove_prefix(8);
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    const auto version = parseCanonicalDecimal(text.substr(0, end));
    // What remains must be the key line and nothing else: 4 + 16 + 1 = 21 bytes. The size is
    // tested before text[20] is read, and a version of 0 is refused because it stands for first
    // use.
    text.remove_prefix(end + 1);
    // "key " + 16 upper-case hex digits as minisign prints a key id + LF.
    if (!version || *version < 1 || text.size() != 21 || text.substr(0, 4) != "key " || text[20] != '\n')
        return std::nullopt;
    PatchIndexState state;
    state.version = *version;
    if (!parseHex(text.substr(4, 16), HexCase::Upper, state.keyId.data(), state.keyId.size()))
        return std::nullopt;
    // Printed as a little-endian number: the last byte comes first.
    std::reverse(state.keyId.begin(), state.keyId.end());
    return state;
}

QString patchIndexStateFileName()
{
    return textOf(indexStateFileName);
}

PatchIndexState loadPatchIndexState(const QString& fileName)
{
    // isFile() follows a symbolic link to its target, so links are ruled out separately.
    const QFileInfo info(fileName);
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxStateSize)
        return {};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The read has its own bound, since the file may have grown after its size was taken.
    const QByteArray text = file.read(kMaxStateSize + 1);
    const auto state = parsePatchIndexState(viewOf(text));
    return state ? *state : PatchIndexState{};
}

bool savePatchIndexState(const QString& fileName, const PatchIndexState& state, QString* error)
{
    const std::string text = formatPatchIndexState(state);
    ReplacementFile file;
    // The first step that fails skips the rest, so commit() runs only after a complete write. The
    // error pointer is written without a test and must not be null.
    if (!file.open(fileName) || !file.write(text.data(), qint64(text.size())) || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

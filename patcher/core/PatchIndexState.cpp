// The rollback state: one small text file, replaced whole.
#include "core/PatchIndexState.h"

#include "core/PatchIndex.h"
#include "core/ReplacementFile.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr std::string_view kHeader = "tarnwick-patchindex-state 1";
// A state is under a hundred bytes; a larger file is not one.
constexpr qint64 kMaxStateSize = 4096;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string formatPatchIndexState(const PatchIndexState& state)
{
    return std::string(kHeader) + "\nversion " + std::to_string(state.version) + "\nkey " +
           minisignKeyIdText(state.keyId) + "\n";
}

std::optional<PatchIndexState> parsePatchIndexState(std::string_view text)
{
    if (text.substr(0, kHeader.size() + 1) != std::string(kHeader) + "\n")
        return std::nullopt;
    text.remove_prefix(kHeader.size() + 1);
    if (text.substr(0, 8) != "version ")
        return std::nullopt;
    text.remove_prefix(8);
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    const auto version = parsePatchIndexNumber(text.substr(0, end));
    text.remove_prefix(end + 1);
    // "key " + 16 upper-case hex digits as minisign prints a key id + LF.
    if (!version || *version < 1 || text.size() != 21 || text.substr(0, 4) != "key " || text[20] != '\n')
        return std::nullopt;
    PatchIndexState state;
    state.version = *version;
    for (std::size_t i = 0; i < state.keyId.size(); ++i) {
        // Printed as a little-endian number: the last byte comes first.
        const int high = hexValue(text[4 + 2 * i]);
        const int low = hexValue(text[5 + 2 * i]);
        if (high < 0 || low < 0)
            return std::nullopt;
        state.keyId[state.keyId.size() - 1 - i] = std::uint8_t(high * 16 + low);
    }
    return state;
}

QString patchIndexStateFileName()
{
    return QStringLiteral("patchindex.state");
}

PatchIndexState loadPatchIndexState(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxStateSize)
        return {};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.read(kMaxStateSize + 1);
    const auto state = parsePatchIndexState(std::string_view(text.constData(), size_t(text.size())));
    return state ? *state : PatchIndexState{};
}

bool savePatchIndexState(const QString& fileName, const PatchIndexState& state, QString* error)
{
    const std::string text = formatPatchIndexState(state);
    ReplacementFile file;
    if (!file.open(fileName) || !file.write(text.data(), qint64(text.size())) || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

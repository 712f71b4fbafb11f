// The conversions between Qt's byte and text types and the standard
// library's strings that the patcher's Qt code needs where it meets its
// Qt-free code (lists, digests, index, paths): byte strings and UTF-8 text.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

// A view of the bytes, valid while the QByteArray lives and is not changed.
inline std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A copy of the bytes.
inline QByteArray bytesOf(std::string_view bytes)
{
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

// The bytes read as UTF-8 (which ASCII names are too).
inline QString textOf(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

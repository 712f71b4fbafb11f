/*
 * Writes a report line's bytes unchanged and flushes them, the Qt overload first converting its
 * text to UTF-8 and passing it on.
 */
#include "core/LogLine.h"

#include <QByteArray>
#include <QString>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

void writeLogLine(std::FILE* stream, std::string_view line)
{
#ifdef _WIN32
    // A static's initialiser runs once, so only the first line switches the modes.
    static const bool binaryStreams = [] {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        return true;
    }();
    (void)binaryStreams;
#endif
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void writeLogLine(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    writeLogLine(stream, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

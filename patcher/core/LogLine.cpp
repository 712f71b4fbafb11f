#include "core/LogLine.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

void writeLogLine(std::FILE* stream, std::string_view line)
{
#ifdef _WIN32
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

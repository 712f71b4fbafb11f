// The patcher's report lines on its standard output and error streams, all
// in UTF-8 on every platform: the paths in them are UTF-8 already (the lists
// name them so), and one encoding keeps a redirected log readable as one
// text whichever part of the patcher wrote a line. A local 8-bit code page
// would also turn every character it lacks into '?'.
#pragma once

#include <cstdio>
#include <string_view>

class QString;

// Writes the bytes of one line (its "\n" included) and flushes at once, so
// that lines on the two streams keep their order when both go to one place.
// On Windows the streams are switched to binary first: a line ends in "\n"
// there too, not in the "\r\n" of text mode.
void writeLogLine(std::FILE* stream, std::string_view line);

// The same for a line held as a Qt string: written as its UTF-8 bytes.
void writeLogLine(std::FILE* stream, const QString& line);

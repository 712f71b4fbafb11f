// The patcher's report lines on its standard output and error streams.
#pragma once

#include <cstdio>
#include <string_view>

// Writes the bytes of one line (its "\n" included) and flushes at once, so
// that lines on the two streams keep their order when both go to one place.
// On Windows the streams are switched to binary first: a line ends in "\n"
// there too, not in the "\r\n" of text mode.
void writeLogLine(std::FILE* stream, std::string_view line);

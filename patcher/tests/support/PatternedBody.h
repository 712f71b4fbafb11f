// Bodies for the download tests: bytes that are not all alike, so that a
// piece in the wrong place or a byte lost shows in the digest.
#pragma once

#include <QByteArray>

// size bytes of a repeating pattern of 23 letters.
QByteArray patternedBody(int size);

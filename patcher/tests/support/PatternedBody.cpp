/*
 * Builds test bodies whose bytes follow from their position.
 */
#include "support/PatternedBody.h"

QByteArray patternedBody(int size)
{
    QByteArray body(size, Qt::Uninitialized);
    // 4096 % 23 is 2, so the second 4096-byte block starts with 'c', not 'a'.
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 23);
    return body;
}

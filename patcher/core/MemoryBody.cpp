// A transfer's body kept in memory.
#include "core/MemoryBody.h"

bool MemoryBody::write(const char* data, qint64 size)
{
    bytes.append(data, int(size));
    return true;
}

bool MemoryBody::restart()
{
    // Without this, the bytes of the new attempt would be appended to those of the one before it.
    bytes.clear();
    return true;
}

bool MemoryBody::putInPlace(const QString&)
{
    return true;
}

void MemoryBody::keep(const QByteArray&)
{
    discard();
}

void MemoryBody::discard()
{
    bytes.clear();
}

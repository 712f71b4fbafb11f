// A lowered file size limit of this process for one test (POSIX only): writes
// beyond it then fail with EFBIG instead of killing the process.
#pragma once

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <sys/resource.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return applied; }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
    bool applied = false;
};
#endif

/*
 * Lowers the process's soft file size limit with SIGXFSZ ignored, and puts both back on
 * destruction.
 */
#include "support/FileSizeLimit.h"

#ifndef Q_OS_WIN
#include <csignal>

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &saved);
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    lowered.rlim_cur = bytes;
    applied = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes back first: a large write under the old handler could otherwise end the
    // process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
}
#endif

// Descriptor-level capture of stdout and stderr into unlinked temporary files.
#include "support/StreamCapture.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// The name is removed at once and the open descriptor alone keeps the file, so nothing stays on
// disk. Gives -1 on failure.
int unlinkedTempFile()
{
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/stream-capture-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0)
        unlink(pattern.constData());
    return fd;
}

QByteArray readAllFrom(int fd)
{
    QByteArray text;
    // The offset is shared with the duplicated stream and stands behind the last byte written.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<int>(n));
    close(fd);
    return text;
}

} // namespace

StreamCapture::StreamCapture(Mode captureMode)
    : mode(captureMode)
{
    // Text buffered before the capture belongs to the real streams; unflushed, it would land in
    // the files.
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut = dup(STDOUT_FILENO);
    savedErr = dup(STDERR_FILENO);
    outFile = unlinkedTempFile();
    // One shared descriptor means one offset, so neither stream overwrites the other.
    errFile = mode == Mode::Combined ? outFile : unlinkedTempFile();
    if (savedOut < 0 || savedErr < 0 || outFile < 0 || errFile < 0)
        std::abort();
    dup2(outFile, STDOUT_FILENO);
    dup2(errFile, STDERR_FILENO);
    running = true;
}

StreamCapture::~StreamCapture()
{
    if (!running)
        return;
    // This restores stderr first, so the replay below reaches the real stream.
    stop();
    std::fwrite(outText.constData(), 1, static_cast<size_t>(outText.size()), stderr);
    std::fwrite(errText.constData(), 1, static_cast<size_t>(errText.size()), stderr);
    std::fflush(stderr);
}

void StreamCapture::stop()
{
    if (!running)
        return;
    running = false;
    // Flushed while the descriptors still lead to the files, or the last lines would miss the
    // capture.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    outText = readAllFrom(outFile);
    // In Combined mode errFile is the descriptor that the read above has already closed.
    if (mode == Mode::Separate)
        errText = readAllFrom(errFile);
}

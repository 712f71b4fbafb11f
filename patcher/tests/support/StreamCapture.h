// Captures what the process writes to its standard output and error streams,
// at the descriptor level, so that lines printed with C stdio are seen exactly.
#pragma once

#include <QByteArray>

class StreamCapture
{
public:
    enum class Mode {
        Separate, // stdout and stderr each to its own file
        Combined, // both to one file, to see how their lines interleave
    };

    explicit StreamCapture(Mode mode = Mode::Separate);
    // A capture still running (a failed check left early) is replayed to the
    // real stderr so that the failure message is not lost.
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Restores the streams; afterwards out() and err() hold what was written.
    void stop();
    // With Mode::Combined, out() holds both streams and err() is empty.
    QByteArray out() const { return outText; }
    QByteArray err() const { return errText; }

private:
    Mode mode;
    bool running = false;
    int savedOut = -1;
    int savedErr = -1;
    int outFile = -1;
    int errFile = -1;
    QByteArray outText;
    QByteArray errText;
};

// The patch check worker: on its own thread it reads the patch lists from the
// installation folder (the working directory), creates the listed folders and
// reports the URLs of the files that are missing or differ.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QThread>

#include <string>
#include <vector>

class firstThread : public QThread
{
    Q_OBJECT

public:
    explicit firstThread(QObject* parent);

    // Creates every folder with the levels above it; "/" and "\" both separate
    // levels. A folder that would leave the installation folder, or that
    // cannot be created, is passed over; so is one whose way passes through a
    // link or reparse point, with a line on the standard error stream.
    void createFolders(std::vector<std::string> folders);

    // The listed digest of every URL of the last afterFirstThread, keyed by
    // the URL's text; read it once that signal has arrived.
    QHash<QString, QByteArray> expectedDigests() const { return digestByUrl; }

signals:
    void afterFirstThread(QStringList urls);
    void updateTotalProgressMaximumValue(int count);
    // In place of the two signals above: a list is missing, cut short, not a
    // list at all (an error page) or too large for memory. Nothing was
    // created, checked or put on a list.
    void listsUnusable();

protected:
    // Emits updateTotalProgressMaximumValue, then afterFirstThread, once each,
    // or listsUnusable alone. After requestInterruption() it returns as soon
    // as it notices (between files and between reads of one file) and emits
    // nothing.
    void run() override;

private:
    QHash<QString, QByteArray> digestByUrl;
};

// The order of a download queue's signals as one list of words, for the
// tests that check what the window is told and when.
#pragma once

#include <QStringList>

class DownloadQueue;

// Appends a word to *log for each signal: "label:<name>", "finished", and
// for the game file queue "total:<count>" and "activate". Progress reports of
// a transfer vary in number and are left out; the end-of-queue report (empty
// speed text) is kept as "progress:<received>/<total>".
void recordSignals(DownloadQueue* queue, QStringList* log);

// The words the game file queue ends with.
extern const QStringList endOfManagerQueue;

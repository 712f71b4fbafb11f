// What a folder holds, for the tests' "nothing else was left behind" checks.
#pragma once

#include <QString>
#include <QStringList>

// Every name below the folder (files, folders, links; links not followed),
// relative to it and sorted: a temporary file left behind shows here. The
// check record at the folder's top is the patcher's own state that the check
// and the game file queue keep on purpose; it is left out (its temporary
// files are not).
QStringList entriesBelow(const QString& folder);

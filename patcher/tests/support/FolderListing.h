// What a folder holds, for the tests' "nothing else was left behind" checks.
#pragma once

#include <QString>
#include <QStringList>

// Every name below the folder (files, folders, links; links not followed),
// relative to it and sorted: a temporary file left behind shows here.
QStringList entriesBelow(const QString& folder);

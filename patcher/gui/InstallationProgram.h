// The installation's own programs that the window starts (the launcher, the
// game's configuration program): each by its full path in the installation
// folder, never by a search, since the patcher runs as administrator.
#pragma once

#include <QString>
#include <QStringList>

enum class ProgramStart { Started, Missing, Failed };

// Starts <installation folder>/<programName> detached, in the installation
// folder (the working directory), with these arguments. Missing: no regular
// file of that name is there, and nothing was started; nothing else is
// tried in its place (no search of the system folders or of PATH).
ProgramStart startInstallationProgram(const QString& programName, const QStringList& arguments);

// What the window's status and the standard error stream say when the
// program was not started: "Cannot start <role>: <programName> is not in the
// installation folder." when it is missing, "Cannot start <role>:
// <programName> could not be started." when Windows refused to start it.
QString programNotStartedMessage(const QString& role, const QString& programName, ProgramStart outcome);

// Full path, one start, no search.
#include "gui/InstallationProgram.h"

#include "gui/DetachedStart.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

#ifdef _WIN32
// The command line QProcess made for the same start, kept as it was: the
// program's bare name (quoted when it holds a blank), a blank, and each
// argument after a blank of its own. The launcher's only argument is "--"
// and the token (letters and digits, a build setting), which needs no
// quoting; an empty one or one with a blank, tab or quote would be put in
// double quotes, its quotes escaped.
std::wstring commandLineOf(const QString& programName, const QStringList& arguments)
{
    QString line = programName.contains(QLatin1Char(' ')) ? QLatin1Char('"') + programName + QLatin1Char('"')
                                                          : programName;
    line += QLatin1Char(' ');
    for (QString argument : arguments) {
        if (argument.isEmpty() || argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('\t'))
            || argument.contains(QLatin1Char('"'))) {
            argument.replace(QLatin1Char('"'), QStringLiteral("\\\""));
            argument = QLatin1Char('"') + argument + QLatin1Char('"');
        }
        line += QLatin1Char(' ') + argument;
    }
    return line.toStdWString();
}
#endif

} // namespace

ProgramStart startInstallationProgram(const QString& programName, const QStringList& arguments)
{
    const QString folder = QDir::currentPath();
    const QString path = folder + QLatin1Char('/') + programName;
    if (!QFileInfo(path).isFile())
        return ProgramStart::Missing;
#ifdef _WIN32
    unsigned long error = 0;
    if (!startDetachedByFullPath(QDir::toNativeSeparators(path).toStdWString(), commandLineOf(programName, arguments),
                                 QDir::toNativeSeparators(folder).toStdWString(), &error))
        return ProgramStart::Failed;
    return ProgramStart::Started;
#else
    // An absolute path: QProcess searches no folder for it.
    return QProcess::startDetached(path, arguments, folder) ? ProgramStart::Started : ProgramStart::Failed;
#endif
}

QString programNotStartedMessage(const QString& role, const QString& programName, ProgramStart outcome)
{
    const QString what = outcome == ProgramStart::Missing ? QStringLiteral("is not in the installation folder")
                                                          : QStringLiteral("could not be started");
    return QStringLiteral("Cannot start %1: %2 %3.").arg(role, programName, what);
}

/*
 * Switches starting at login on and off by writing or removing a desktop entry in the user's
 * autostart folder. The file itself is the only state: isEnabled() looks for it at the path fixed
 * at construction, and setEnabled() creates or deletes it there. The text written comes from
 * desktopEntry(), whose Exec line is the quoted program followed by --hidden.
 */
#include "platform/autostart/autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelvio {

namespace {

// The quoting rules of desktop entry Exec lines: an argument with reserved characters goes in
// double quotes, where '"', '`', '$' and '\' take a backslash.
QString quotedExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

QString defaultProgram()
{
    const QString running = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // A program running under another file name, or no application object at all, gives the bare
    // name, which the desktop looks up in PATH.
    if (QFileInfo(running).fileName() == QStringLiteral("zelvio"))
        return running;
    return QStringLiteral("zelvio");
}

} // namespace

AutostartEntry::AutostartEntry(QString path, QString program)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
    , m_program(program.isEmpty() ? defaultProgram() : std::move(program))
{
}

QString AutostartEntry::defaultPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path would depend on the working directory, so it is ignored as if unset.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/zelvio.desktop");
}

QString AutostartEntry::execLine() const
{
    // '%' starts a field code in an Exec line; a literal one is doubled.
    QString program = quotedExecArgument(m_program);
    // Doubling comes after quoting and needs no quotes of its own: /opt/50% off/zelvio becomes
    // "/opt/50%% off/zelvio".
    program.replace(u'%', QStringLiteral("%%"));
    return program + QStringLiteral(" --hidden");
}

QByteArray AutostartEntry::desktopEntry() const
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Zelvio\n"
                                  "Comment=Drive coding agents by voice\n"
                                  "Exec=%1\n"
                                  "Icon=zelvio\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(execLine());
    return text.toUtf8();
}

bool AutostartEntry::isEnabled() const
{
    // Only existence counts; the contents are not read, so an entry edited by hand still reads as
    // enabled.
    return QFileInfo::exists(m_path);
}

Result<Ok, QString> AutostartEntry::setEnabled(bool enabled) const
{
    if (!enabled) {
        QFile file(m_path);
        // A file already gone counts as success, so switching off twice is harmless.
        if (file.exists() && !file.remove())
            return Failure(QStringLiteral("Cannot remove %1: %2").arg(m_path, file.errorString()));
        return Ok {};
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return Failure(QStringLiteral("Cannot create %1").arg(folder));
    // Writes to a temporary file that replaces the entry only on commit, so a failure leaves the
    // earlier entry whole. commit() also fails after a failed write, which is why the result of
    // write() is not checked.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString()));
    file.write(desktopEntry());
    if (!file.commit())
        return Failure(QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString()));
    return Ok {};
}

} // namespace zelvio

/*
 * Prepares what a child program needs before it starts: its environment, its host name and the
 * path of its executable. currentHostName() supplies the name that childEnvironment() stores as
 * HOSTNAME, and the PATH of the finished map is what PTYManager::start() hands to
 * programForExecutable().
 */
#include "sessions/pty/child_environment.h"

#include <QFile>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

namespace zelvio {

EnvironmentMap childEnvironment(const std::optional<EnvironmentMap>& given,
                                const EnvironmentMap& ownEnvironment,
                                const std::optional<QString>& hostName)
{
    EnvironmentMap environment = given ? *given : ownEnvironment;
    // TERM and COLORTERM replace even values from a given map, whereas LANG and HOSTNAME below
    // only fill a gap. A key present with an empty value counts as set and is kept.
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    if (!environment.contains(QStringLiteral("LANG")))
        environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    if (hostName && !environment.contains(QStringLiteral("HOSTNAME")))
        environment.insert(QStringLiteral("HOSTNAME"), *hostName);
    return environment;
}

EnvironmentMap processEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    EnvironmentMap result;
    for (const QString& key : system.keys())
        result.insert(key, system.value(key));
    return result;
}

std::optional<QString> hostNameForChild(const std::optional<QString>& systemName,
                                        const std::function<std::optional<QString>()>& localHostName)
{
    if (!systemName)
        return std::nullopt;
    // A rough test: a leading digit plus a dot anywhere. "build.local" and "4u" pass as names,
    // while "4u.local" is treated as an address.
    const bool looksLikeAddress = systemName->contains(QLatin1Char('.')) && !systemName->isEmpty()
        && systemName->at(0).isDigit();
    if (!looksLikeAddress)
        return systemName;
    // The fallback is called only on this path, so /etc/hostname is not read while the system name
    // is usable.
    return localHostName ? localHostName() : std::nullopt;
}

namespace {

std::optional<QString> systemHostName()
{
    // One byte is held back from gethostname(), so the zeroed buffer stays terminated even when a
    // name fills the rest.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(buffer);
}

// The static host name the machine was configured with, which DHCP does not overwrite.
std::optional<QString> configuredHostName()
{
    QFile file(QStringLiteral("/etc/hostname"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString name = QString::fromLocal8Bit(file.readLine()).trimmed();
    // Repeats the address test because hostNameForChild() returns the fallback's answer without
    // checking it again.
    if (name.isEmpty() || (name.contains(QLatin1Char('.')) && name.at(0).isDigit()))
        return std::nullopt;
    return name;
}

} // namespace

std::optional<QString> currentHostName()
{
    return hostNameForChild(systemHostName(), configuredHostName);
}

std::optional<QString> programForExecutable(const QString& executable, const QString& searchPath)
{
    if (executable.isEmpty())
        return std::nullopt;
    // A path is returned without a look at the disk, so a missing file shows up only when the
    // child tries to run it.
    if (executable.contains(QLatin1Char('/')))
        return executable;
    // An empty entry or one like "." or "bin" means a folder relative to where the child
    // starts: the session's folder, which is not ours to trust.
    for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QString candidate = folder + QLatin1Char('/') + executable;
        const QByteArray encoded = QFile::encodeName(candidate);
        struct stat info {};
        // The regular-file test matters because X_OK also succeeds on a folder that can be
        // searched. stat() follows symbolic links, so a link to a program is accepted.
        if (::stat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(encoded.constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace zelvio

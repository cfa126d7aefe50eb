#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace zelvio {

using EnvironmentMap = QMap<QString, QString>;

// The environment a child program gets: the given map, or else the application's own
// environment (never the two merged), with the terminal's type and colour support always
// set, a UTF-8 locale when none is given and the host name when the map lacks one.
EnvironmentMap childEnvironment(const std::optional<EnvironmentMap>& given,
                                const EnvironmentMap& ownEnvironment,
                                const std::optional<QString>& hostName);

// The application's own process environment as a map.
EnvironmentMap processEnvironment();

// The name to give children as HOSTNAME: the system's host name, unless that looks like an
// IP address (some networks hand one out), in which case the machine's configured local
// name from `localHostName`, or none.
std::optional<QString> hostNameForChild(const std::optional<QString>& systemName,
                                        const std::function<std::optional<QString>()>& localHostName);

// hostNameForChild() with gethostname() and /etc/hostname.
std::optional<QString> currentHostName();

// The program a child runs for `executable`: a path (anything with a slash) as it is; a bare
// name only where the PATH value `searchPath` finds it as an executable file, in absolute
// folders alone. A bare name is never tried in the working folder: a file of that name in a
// checked-out repository would otherwise run instead of the real program. Nothing when the
// name is not found.
std::optional<QString> programForExecutable(const QString& executable, const QString& searchPath);

} // namespace zelvio

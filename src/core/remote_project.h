#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <optional>

namespace zelvio {

// A project as the application state lists it and the companion protocol carries it.
struct RemoteProject {
    QUuid id {};
    QString name {};
    QString color {};
    QString icon {};
    std::optional<QByteArray> customIconData {};

    bool operator==(const RemoteProject&) const = default;

    // Reads the companion form ("id", "name", "color", "icon", "custom_icon" as Base64).
    // Never fails: a missing or unusable value falls back on its own (a new random id,
    // "", "blue", "folder.fill", no custom icon).
    static RemoteProject fromDictionary(const QVariantMap& dictionary);
};

} // namespace zelvio

/*
 * Converts projects, with their colours and icons, to and from JSON objects, and picks a colour
 * for a new project. Constant tables pair enum values with texts, and one table serves both
 * directions of a conversion, so toJson() and fromJson() agree on the spelling. Reading goes
 * through a JsonReader whose state is checked after the required fields and again after the last
 * optional one. The first problem found ends the reading with an error text and no project.
 */
#include "sessions/project.h"

#include "core/json_reader.h"
#include "core/uuid_text.h"

#include <QJsonValue>
#include <QRandomGenerator>
#include <QSet>

namespace zelvio {

namespace {

// These texts are the stored form: after a change here, a record saved with the old text fails in
// fromJson() as an unknown color.
constexpr detail::EnumTextTable<ProjectColor, 9> colorTexts {{
    { ProjectColor::Blue, "blue" },
    { ProjectColor::Purple, "purple" },
    { ProjectColor::Pink, "pink" },
    { ProjectColor::Red, "red" },
    { ProjectColor::Orange, "orange" },
    { ProjectColor::Yellow, "yellow" },
    { ProjectColor::Green, "green" },
    { ProjectColor::Teal, "teal" },
    { ProjectColor::Gray, "gray" },
}};

// Used for display only and never written by toJson(), so a shade can change without touching
// stored records.
constexpr detail::EnumTextTable<ProjectColor, 9> colorHexes {{
    { ProjectColor::Blue, "#007AFF" },
    { ProjectColor::Purple, "#AF52DE" },
    { ProjectColor::Pink, "#FF2D55" },
    { ProjectColor::Red, "#FF3B30" },
    { ProjectColor::Orange, "#FF9500" },
    { ProjectColor::Yellow, "#FFCC00" },
    { ProjectColor::Green, "#34C759" },
    { ProjectColor::Teal, "#5AC8FA" },
    { ProjectColor::Gray, "#8E8E93" },
}};

// Stored texts like those in colorTexts, so the same care applies to renaming one.
constexpr detail::EnumTextTable<ProjectIcon, 20> iconTexts {{
    { ProjectIcon::Folder, "folder.fill" },
    { ProjectIcon::Code, "chevron.left.forwardslash.chevron.right" },
    { ProjectIcon::Terminal, "terminal.fill" },
    { ProjectIcon::App, "app.fill" },
    { ProjectIcon::Gear, "gearshape.fill" },
    { ProjectIcon::Star, "star.fill" },
    { ProjectIcon::Heart, "heart.fill" },
    { ProjectIcon::Bookmark, "bookmark.fill" },
    { ProjectIcon::Flag, "flag.fill" },
    { ProjectIcon::Bolt, "bolt.fill" },
    { ProjectIcon::Leaf, "leaf.fill" },
    { ProjectIcon::Globe, "globe" },
    { ProjectIcon::Cloud, "cloud.fill" },
    { ProjectIcon::Server, "server.rack" },
    { ProjectIcon::Cpu, "cpu.fill" },
    { ProjectIcon::Doc, "doc.fill" },
    { ProjectIcon::Cube, "cube.fill" },
    { ProjectIcon::Gamecontroller, "gamecontroller.fill" },
    { ProjectIcon::Music, "music.note" },
    { ProjectIcon::Photo, "photo.fill" },
}};

} // namespace

QString toString(ProjectColor color)
{
    return detail::enumText(colorTexts, color);
}

template<>
std::optional<ProjectColor> fromString<ProjectColor>(QStringView text)
{
    return detail::enumFromText(colorTexts, text);
}

QString displayColorHex(ProjectColor color)
{
    return detail::enumText(colorHexes, color);
}

ProjectColor nextAvailableProjectColor(const QList<ProjectColor>& used)
{
    // The set drops duplicates, so only which colours occur matters, not how often. With Blue,
    // Blue and Pink in use, the loop passes Blue and returns Purple.
    const QSet<ProjectColor> taken(used.begin(), used.end());
    for (const ProjectColor color : allProjectColors) {
        if (!taken.contains(color))
            return color;
    }
    // bounded() excludes its upper limit, so the index runs from 0 to 8 and stays inside the
    // array.
    return allProjectColors[QRandomGenerator::global()->bounded(int(allProjectColors.size()))];
}

QString toString(ProjectIcon icon)
{
    return detail::enumText(iconTexts, icon);
}

template<>
std::optional<ProjectIcon> fromString<ProjectIcon>(QStringView text)
{
    return detail::enumFromText(iconTexts, text);
}

QJsonObject Project::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1String("id"), upperUuidText(id));
    object.insert(QLatin1String("name"), name);
    object.insert(QLatin1String("createdAt"), createdAt.referenceSeconds());
    // An unset order is left out rather than written as null; fromJson() reads both as unset.
    if (sortOrder)
        object.insert(QLatin1String("sortOrder"), *sortOrder);
    object.insert(QLatin1String("color"), toString(color));
    object.insert(QLatin1String("icon"), toString(icon));
    insertIfPresent(object, QLatin1String("customIconPath"), customIconPath);
    return object;
}

std::optional<Project> Project::fromJson(const QJsonObject& object, QString* error)
{
    // Every failure leaves through here, so the caller's error text is written only on failure and
    // only when a pointer was given.
    const auto failWith = [error](const QString& text) -> std::optional<Project> {
        if (error)
            *error = text;
        return std::nullopt;
    };

    JsonReader reader(object);
    Project project;
    const QString idText = reader.string(QLatin1String("id"));
    project.name = reader.string(QLatin1String("name"));
    project.createdAt = TaskDate::fromReferenceSeconds(reader.number(QLatin1String("createdAt")));
    // Checked before the id text is parsed, so that a missing id is reported as missing and not as
    // a malformed one.
    if (!reader.ok())
        return failWith(QStringLiteral("Project: missing or invalid id, name or createdAt"));
    const auto id = uuidFromText(idText);
    if (!id)
        return failWith(QStringLiteral("Project: invalid id ") + idText);
    project.id = *id;

    // A missing or null order stays unset, but any other value has to convert exactly or the whole
    // record is refused.
    if (const QJsonValue order = object.value(QLatin1String("sortOrder")); !order.isUndefined() && !order.isNull()) {
        const auto exact = exactJsonInteger(order);
        if (!exact)
            return failWith(QStringLiteral("Project: invalid sortOrder"));
        project.sortOrder = *exact;
    }
    // Only a missing key keeps the default color. A null is not undefined, so it comes in here and
    // fails the isString() test, unlike a null sortOrder.
    if (const QJsonValue color = object.value(QLatin1String("color")); !color.isUndefined()) {
        const auto parsed = fromString<ProjectColor>(color.toString());
        if (!color.isString() || !parsed)
            return failWith(QStringLiteral("Project: unknown color ") + color.toString());
        project.color = *parsed;
    }
    // Same rule as for color: absent keeps Folder, while null, a non-string or an unknown name
    // refuses the record.
    if (const QJsonValue icon = object.value(QLatin1String("icon")); !icon.isUndefined()) {
        const auto parsed = fromString<ProjectIcon>(icon.toString());
        if (!icon.isString() || !parsed)
            return failWith(QStringLiteral("Project: unknown icon ") + icon.toString());
        project.icon = *parsed;
    }
    project.customIconPath = reader.optionalString(QLatin1String("customIconPath"));
    // The required fields already passed the first check, so a failure at this point can only come
    // from customIconPath.
    if (!reader.ok())
        return failWith(QStringLiteral("Project: invalid customIconPath"));
    return project;
}

} // namespace zelvio

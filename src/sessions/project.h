#pragma once

#include "core/enum_text.h"
#include "sessions/tasks/task_date.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <array>
#include <optional>

namespace zelvio {

// The colour a project is drawn in; stored as its case name.
enum class ProjectColor { Blue, Purple, Pink, Red, Orange, Yellow, Green, Teal, Gray };

inline constexpr std::array<ProjectColor, 9> allProjectColors {
    ProjectColor::Blue, ProjectColor::Purple, ProjectColor::Pink, ProjectColor::Red, ProjectColor::Orange,
    ProjectColor::Yellow, ProjectColor::Green, ProjectColor::Teal, ProjectColor::Gray,
};

QString toString(ProjectColor color);
template<>
std::optional<ProjectColor> fromString<ProjectColor>(QStringView text);
// "#RRGGBB".
QString displayColorHex(ProjectColor color);

// A colour for a new project: the first in declaration order that none of `used` has, or a
// random one of the nine when every colour is taken.
ProjectColor nextAvailableProjectColor(const QList<ProjectColor>& used);

// The symbol a project shows; stored as the symbol's name ("folder.fill").
enum class ProjectIcon {
    Folder, Code, Terminal, App, Gear, Star, Heart, Bookmark, Flag, Bolt,
    Leaf, Globe, Cloud, Server, Cpu, Doc, Cube, Gamecontroller, Music, Photo,
};

inline constexpr std::array<ProjectIcon, 20> allProjectIcons {
    ProjectIcon::Folder, ProjectIcon::Code, ProjectIcon::Terminal, ProjectIcon::App, ProjectIcon::Gear,
    ProjectIcon::Star, ProjectIcon::Heart, ProjectIcon::Bookmark, ProjectIcon::Flag, ProjectIcon::Bolt,
    ProjectIcon::Leaf, ProjectIcon::Globe, ProjectIcon::Cloud, ProjectIcon::Server, ProjectIcon::Cpu,
    ProjectIcon::Doc, ProjectIcon::Cube, ProjectIcon::Gamecontroller, ProjectIcon::Music, ProjectIcon::Photo,
};

QString toString(ProjectIcon icon);
template<>
std::optional<ProjectIcon> fromString<ProjectIcon>(QStringView text);

// A named group of sessions. Dates are kept as seconds since 2001, the stored form, so a
// record read and written again keeps its numbers exactly.
struct Project {
    QUuid id {};
    QString name {};
    TaskDate createdAt {};
    std::optional<qint64> sortOrder {};
    ProjectColor color = ProjectColor::Blue;
    ProjectIcon icon = ProjectIcon::Folder;
    std::optional<QString> customIconPath {};

    bool operator==(const Project&) const = default;

    QJsonObject toJson() const;
    // The error text says what was wrong.
    static std::optional<Project> fromJson(const QJsonObject& object, QString* error = nullptr);
};

} // namespace zelvio

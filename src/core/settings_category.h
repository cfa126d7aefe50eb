#pragma once

#include "core/enum_text.h"

#include <array>

namespace zelvio {

// The pages of the settings area; the text is also the page's identity.
enum class SettingsCategory { General, Conversation, Devices, Agent, Advanced };

inline constexpr std::array<SettingsCategory, 5> allSettingsCategories {
    SettingsCategory::General,
    SettingsCategory::Conversation,
    SettingsCategory::Devices,
    SettingsCategory::Agent,
    SettingsCategory::Advanced,
};

// Every page is shown.
inline constexpr std::array<SettingsCategory, 5> visibleSettingsCategories = allSettingsCategories;

QString toString(SettingsCategory category);
template<>
std::optional<SettingsCategory> fromString<SettingsCategory>(QStringView text);

// The page's title in the user's language (also its display name).
QString settingsCategoryTitle(SettingsCategory category);
// The page's symbol name.
QString settingsCategoryIcon(SettingsCategory category);

} // namespace zelvio

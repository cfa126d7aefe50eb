/*
 * Gives each settings category its identifier, title and icon name. Identifiers and icons come
 * from constant tables, while titles come from the L10n catalog, so only the titles can depend on
 * the language. A new category needs a row in both tables and a case in the title switch.
 */
#include "core/settings_category.h"

#include "l10n/l10n.h"

namespace zelvio {

namespace {

// Serves both toString() and fromString(), which keeps the two directions in step.
constexpr detail::EnumTextTable<SettingsCategory, 5> texts {{
    { SettingsCategory::General, "general" },
    { SettingsCategory::Conversation, "conversation" },
    { SettingsCategory::Devices, "devices" },
    { SettingsCategory::Agent, "agent" },
    { SettingsCategory::Advanced, "advanced" },
}};

constexpr detail::EnumTextTable<SettingsCategory, 5> icons {{
    { SettingsCategory::General, "gearshape" },
    { SettingsCategory::Conversation, "bubble.left.and.bubble.right" },
    { SettingsCategory::Devices, "iphone" },
    { SettingsCategory::Agent, "sparkles" },
    { SettingsCategory::Advanced, "gearshape.2" },
}};

} // namespace

QString toString(SettingsCategory category)
{
    return detail::enumText(texts, category);
}

template<>
std::optional<SettingsCategory> fromString<SettingsCategory>(QStringView text)
{
    return detail::enumFromText(texts, text);
}

QString settingsCategoryTitle(SettingsCategory category)
{
    // There is no default case, so a compiler that checks enum switches can point out a new
    // category. Advanced leaves the switch and shares the final return, which also covers a value
    // outside the enumerators.
    switch (category) {
    case SettingsCategory::General:
        return L10n::settingsGeneral();
    case SettingsCategory::Conversation:
        return L10n::settingsConversation();
    case SettingsCategory::Devices:
        return L10n::settingsDevices();
    case SettingsCategory::Agent:
        return L10n::settingsAgent();
    case SettingsCategory::Advanced:
        break;
    }
    return L10n::settingsAdvanced();
}

QString settingsCategoryIcon(SettingsCategory category)
{
    return detail::enumText(icons, category);
}

} // namespace zelvio

/*
 * Fixes the stored texts of several enumerations, and the labels, icons and titles of session tabs
 * and settings pages. enumCase turns a typed list of cases into an EnumCase without the enum type,
 * so one loop can check them all. Expected values are matched by position, which makes the order
 * of the shared case arrays part of what is tested.
 */
#include "qt_printers.h"
#include "core/agent_diff_data.h"
#include "core/agent_permission_mode.h"
#include "core/agent_provider_type.h"
#include "core/agent_session_info.h"
#include "core/message_source.h"
#include "core/session_tab.h"
#include "core/settings_category.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

using namespace zelvio;

namespace {

// Every case of an enumeration with its stored text, and texts that must not convert.
struct EnumCase {
    const char* name;
    std::vector<QString> texts;            // toString of each case, in declaration order
    // Hides the enum type behind a function on text; true when the text converts to a case whose
    // stored text is that same text.
    std::function<bool(const QString&)> convertsBackToItself;
    // Near misses, such as other capitals, another word style or an empty text.
    QStringList rejected;
};

// N is deduced, so the shared arrays and a std::array written in place both fit. The texts come
// out in the order of the cases passed in.
template<typename E, std::size_t N>
EnumCase enumCase(const char* name, const std::array<E, N>& cases, QStringList rejected)
{
    std::vector<QString> texts;
    for (E value : cases)
        texts.push_back(toString(value));
    return EnumCase { name, texts,
                      [](const QString& text) {
                          // The type must be named, as it cannot be deduced from the text
                          // argument. The test of value comes first, so an empty result is not
                          // dereferenced.
                          const std::optional<E> value = fromString<E>(text);
                          return value && toString(*value) == text;
                      },
                      rejected };
}

} // namespace

TEST(EnumText, StoredTextsAreExactAndCaseSensitive)
{
    using LineType = AgentDiffLine::LineType;
    // Each row sets the converted cases beside literal texts. Converting there and back would
    // still succeed after a consistent renaming; only the literals notice it. A text need not
    // follow its enumerator: Desktop is stored as "macos".
    const std::pair<EnumCase, QStringList> cases[] = {
        { enumCase("AgentProviderType", allAgentProviderTypes, { "opencode", "claudeCode", "" }),
          { "claude_code", "open_code" } },
        { enumCase("AgentPermissionMode", allAgentPermissionModes, { "Default", "accept_edits" }),
          { "default", "acceptEdits", "bypassPermissions" } },
        { enumCase("AgentSessionStatus",
                   std::array { AgentSessionStatus::Idle, AgentSessionStatus::Processing,
                                AgentSessionStatus::WaitingPermission, AgentSessionStatus::Compacting,
                                AgentSessionStatus::Error },
                   { "waiting_permission", "Idle" }),
          { "idle", "processing", "waitingPermission", "compacting", "error" } },
        { enumCase("MessageSource", std::array { MessageSource::Ios, MessageSource::Desktop }, { "iOS", "linux" }),
          { "ios", "macos" } },
        { enumCase("MessageAckStatus", std::array { MessageAckStatus::Received, MessageAckStatus::Processing },
                   { "Received" }),
          { "received", "processing" } },
        { enumCase("LineType", std::array { LineType::Addition, LineType::Deletion, LineType::Context }, { "add", "+" }),
          { "addition", "deletion", "context" } },
        { enumCase("SessionTab", allSessionTabs, { "Git", "terminal" }), { "agent", "shell", "tasks", "git" } },
        { enumCase("SettingsCategory", allSettingsCategories, { "General" }),
          { "general", "conversation", "devices", "agent", "advanced" } },
    };
    for (const auto& [c, expectedTexts] : cases) {
        SCOPED_TRACE(c.name);
        // Stops before the loop if a case was added or removed, which also keeps the index into
        // expectedTexts in range.
        ASSERT_EQ(c.texts.size(), size_t(expectedTexts.size()));
        for (size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(c.texts[i], expectedTexts[qsizetype(i)]);
            EXPECT_TRUE(c.convertsBackToItself(c.texts[i])) << c.texts[i].toStdString();
        }
        for (const QString& text : c.rejected)
            EXPECT_FALSE(c.convertsBackToItself(text)) << text.toStdString();
    }
}

TEST(EnumText, TabAndSettingsPageAttributes)
{
    // Entry i of both lists belongs to tab i of allSessionTabs, so a new or moved tab needs the
    // same change here.
    const QStringList labels { "Agent", "Shell", "Tasks", "Git" };
    const QStringList tabIcons { "sparkles", "apple.terminal", "checklist", "arrow.triangle.branch" };
    for (size_t i = 0; i < allSessionTabs.size(); ++i) {
        EXPECT_EQ(sessionTabLabel(allSessionTabs[i]), labels[qsizetype(i)]);
        EXPECT_EQ(sessionTabIcon(allSessionTabs[i]), tabIcons[qsizetype(i)]);
    }
    // Same categories in the same order, so hiding one from the visible list means changing this
    // check too.
    EXPECT_EQ(visibleSettingsCategories, allSettingsCategories);
    const QStringList pageIcons { "gearshape", "bubble.left.and.bubble.right", "iphone", "sparkles", "gearshape.2" };
    const QStringList titleKeys { "settings_general", "settings_conversation", "settings_devices", "settings_agent",
                                  "settings_advanced" };
    for (size_t i = 0; i < allSettingsCategories.size(); ++i) {
        EXPECT_EQ(settingsCategoryIcon(allSettingsCategories[i]), pageIcons[qsizetype(i)]);
        // The wording is left open; the title only has to be present and differ from its key.
        const QString title = settingsCategoryTitle(allSettingsCategories[i]);
        // A catalog text, not the key it is stored under.
        EXPECT_FALSE(title.isEmpty());
        EXPECT_NE(title, titleKeys[qsizetype(i)]);
    }
}

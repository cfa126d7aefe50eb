#include "claude_home.h"

#include "shell/zelvio_app.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace zelvio::test {

QString scriptedApiKey()
{
    return QStringLiteral("sk-ant-scripted-0000000000000000");
}

void writeClaudeHome(const QString& home, const QString& project)
{
    const QJsonObject settings {
        { QStringLiteral("hasCompletedOnboarding"), true },
        { QStringLiteral("lastOnboardingVersion"), QStringLiteral("2.1.351") },
        { QStringLiteral("customApiKeyResponses"),
          QJsonObject { { QStringLiteral("approved"), QJsonArray { scriptedApiKey().right(20) } },
                        { QStringLiteral("rejected"), QJsonArray() } } },
        { QStringLiteral("projects"),
          QJsonObject { { project, QJsonObject { { QStringLiteral("hasTrustDialogAccepted"), true } } } } },
    };
    QFile file(home + QStringLiteral("/.claude.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(settings).toJson());
}

void setClaudeEnvironment(std::vector<std::unique_ptr<ScopedEnvironment>>& environment, const QString& baseUrl)
{
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, QString>> {
             { "SHELL", QStringLiteral("/bin/bash") },
             { "ANTHROPIC_BASE_URL", baseUrl },
             { "ANTHROPIC_API_KEY", scriptedApiKey() },
             { "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", QStringLiteral("1") },
             { "DISABLE_AUTOUPDATER", QStringLiteral("1") },
             { "DISABLE_TELEMETRY", QStringLiteral("1") },
             { "DISABLE_ERROR_REPORTING", QStringLiteral("1") },
         })
        environment.push_back(std::make_unique<ScopedEnvironment>(name, value.toLocal8Bit()));
}

void quitApp(std::unique_ptr<ZelvioApp>& app, const QList<int>& exitCodes)
{
    if (app && !app->isQuitting()) {
        app->requestQuit();
        waitFor([&] { return !exitCodes.isEmpty(); }, 15000);
    }
    app.reset();
}

} // namespace zelvio::test

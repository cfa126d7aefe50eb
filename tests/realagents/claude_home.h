#pragma once

#include "../shell/shell_fixture.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace zelvio {
class ZelvioApp;
}

namespace zelvio::test {

// The key the scripted Messages API takes.
QString scriptedApiKey();

// Claude Code on a private home as after a user's first run: onboarding done, the scripted
// key approved and the project trusted.
void writeClaudeHome(const QString& home, const QString& project);

// Points Claude Code at the scripted service and keeps it off the network otherwise; the
// variables hold as long as `environment` does.
void setClaudeEnvironment(std::vector<std::unique_ptr<ScopedEnvironment>>& environment, const QString& baseUrl);

// Ends the application as the user's Quit does, waits for its exit and drops it.
void quitApp(std::unique_ptr<ZelvioApp>& app, const QList<int>& exitCodes);

} // namespace zelvio::test

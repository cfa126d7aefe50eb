// Draws the sidebar over a few projects and sessions, and the new-session sheet, and saves
// them as sidebar.png, sidebar-project.png and new-session.png in the folder given (for
// scripts/screenshots). Everything it saves lives under a private temporary HOME.
#include "agents/agent_detector.h"
#include "sessions/session_manager.h"
#include "state/app_state.h"
#include "ui/sheets/new_session_view.h"
#include "ui/sidebar/session_list_view.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace zelvio;

namespace {

// Makes at most 500 rounds with a sleep of 10 ms in each, so it gives up after 5 seconds or
// somewhat more. It does not report a timeout; the caller goes on either way.
void waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

bool save(QWidget& widget, const QString& path)
{
    // Handles pending layout and update events first, so that the picture shows the state just
    // set.
    QCoreApplication::processEvents();
    return widget.grab().save(path);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // The variables are set before QApplication and the stores exist, so that paths looked up from
    // them fall inside the temporary folder. Being declared first, home is destroyed last and
    // removes that folder after its users are gone.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zelvio_sidebar_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const QString work = home.path() + "/src/zelvio-web";
    QDir().mkpath(work);
    const QString bin = home.path() + "/bin";
    QDir().mkpath(bin);
    QFile agent(bin + "/claude");
    agent.open(QIODevice::WriteOnly);
    // This script answers each call with one version line. It needs the execute permission set
    // below to count as a program.
    agent.write("#!/bin/sh\necho '2.1.0 (Claude Code)'\n");
    agent.close();
    agent.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    AppState state;
    SessionManager manager(SessionStore(home.path() + "/settings.conf"));
    manager.setAppState(&state);
    const Project web = manager.createProject("Website");
    const Project api = manager.createProject("Payments API", ProjectColor::Purple);
    int order = 0;
    // Sessions get sortOrder 0 to 3 in the order of these calls. They are written to the store
    // alone; the manager's list is filled from there by setSavedSessions afterwards.
    auto addSession = [&](const QString& name, std::optional<QUuid> projectId) {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = name;
        config.workingDirectory = SessionConfig::directoryUrl(work);
        config.agentProvider = AgentProviderType::ClaudeCode;
        config.projectId = projectId;
        config.sortOrder = order++;
        manager.store().saveSession(config);
        return config;
    };
    const SessionConfig landing = addSession("Landing page", web.id);
    addSession("Blog redesign", web.id);
    addSession("Refunds", api.id);
    addSession("Scratch shell", std::nullopt);
    manager.setSavedSessions(manager.store().loadSessions());
    // One session gets a live state, running and processing; the others exist just as saved
    // configurations.
    SessionSnapshot busy(landing.id);
    busy.isRunning = true;
    busy.isSessionReady = true;
    busy.isProcessing = true;
    state.setSessions({ { landing.id, busy } });

    AgentDetectorConfig detectorConfig;
    detectorConfig.homeDir = home.path();
    // With no system folders and a single path folder, the search is set to the script's folder,
    // whatever the machine has installed.
    detectorConfig.systemFolders = {};
    detectorConfig.pathFolders = QStringList { bin };
    AgentDetector detector(detectorConfig);

    sidebar::SessionListView sidebar(&manager, &detector);
    sidebar.resize(260, 520);
    sidebar.show();
    bool ok = save(sidebar, out + "/sidebar.png");
    sidebar.selectRow(web.id);
    // The save stands to the left of &&, so this picture is still written when the earlier one
    // failed, while ok keeps the failure for the exit code.
    ok = save(sidebar, out + "/sidebar-project.png") && ok;

    NewSessionView sheet(&detector, web.id, [](const SessionConfig&) { });
    sheet.open();
    // A provider may be selected only after events have run, so the picture waits for it. After a
    // timeout the sheet is drawn as it is.
    waitUntil([&] { return sheet.selectedProvider().has_value(); });
    sheet.setSelectedDirectory(work);
    ok = save(sheet, out + "/new-session.png") && ok;
    return ok ? 0 : 1;
}

// Project and session records through a real settings file: the stored form, the older
// "claude" type, the sort rule, and records that cannot be read surviving a save.

#include "sessions/session_store.h"

#include "core/uuid_text.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// GoogleTest builds a new fixture object for each test, so every test asks for its own directory
// and opens its own store. settingsPath has to be declared before store: members are initialised
// in declaration order, and the store is constructed from that path.
class SessionStoreTest : public ::testing::Test {
protected:
    QString settingsPath = test::makeTempDir(QStringLiteral("store")) + QStringLiteral("/Zelvio.conf");
    SessionStore store { settingsPath };

    // Plants bytes under a key without going through the store, so a test can start from data the
    // store's own save would not produce. The local QSettings is destroyed on return, which
    // flushes the value to the file.
    void storeRaw(const char* key, const QByteArray& json)
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QLatin1String(key), json);
    }
    // Reads what was really stored, past the store's own decoding. An absent key or text that is
    // not a JSON array comes back as an empty array, so callers check the size before they index
    // into it.
    QJsonArray storedArray(const char* key) const
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        return QJsonDocument::fromJson(settings.value(QLatin1String(key)).toByteArray()).array();
    }
};

// Each call draws a new id, so two sessions with the same name are still different records. The
// creation time ends in .25, which a double holds exactly. The provider fields and the last
// activity time stay at their defaults.
SessionConfig sessionNamed(const QString& name, std::optional<qint64> sortOrder = std::nullopt,
                           std::optional<QUuid> projectId = std::nullopt)
{
    SessionConfig config;
    config.id = QUuid::createUuid();
    config.name = name;
    config.workingDirectory = SessionConfig::directoryUrl(QStringLiteral("/home/dev/") + name);
    config.createdAt = TaskDate::fromReferenceSeconds(700000000.25);
    config.sortOrder = sortOrder;
    config.projectId = projectId;
    return config;
}

QStringList namesOf(const QList<SessionConfig>& sessions)
{
    QStringList names;
    for (const SessionConfig& session : sessions)
        names << session.name;
    return names;
}

// Follows four stored records, one of them unreadable: three load, saving those three still leaves
// four stored, and adding one more gives five stored and four loadable.
TEST_F(SessionStoreTest, StoredListsLoadInOrderWithTheOlderTypeAndKeepAnUnreadableRecordAcrossSaves)
{
    storeRaw(SessionStore::sessionsKey, test::readFixture(QStringLiteral("sessions/saved-sessions.json")));

    const QList<SessionConfig> loaded = store.loadSessions();
    // Sorted by sortOrder (absent last); the record with an unknown type is left out.
    ASSERT_EQ(namesOf(loaded), (QStringList { QStringLiteral("Shell"), QStringLiteral("Web"), QStringLiteral("Open") }));
    // The indexes below rely on the assertion above having stopped the test unless exactly these
    // three names came back in this order.
    const SessionConfig& web = loaded[1];
    EXPECT_EQ(web.type, SessionType::Agent);
    EXPECT_EQ(web.workingDirectoryPath(), QStringLiteral("/home/dev/my web"));
    // Exact equality is meant here. The literal has more digits than a double holds, but the
    // parsed value must round to the same nearest double as the compiler's.
    EXPECT_EQ(web.createdAt.referenceSeconds(), 787654321.123456789);
    EXPECT_EQ(web.providerSessionId, QStringLiteral("0a1b2c3d-aaaa-bbbb-cccc-1234567890ab"));
    EXPECT_FALSE(web.agentProvider.has_value());
    EXPECT_EQ(loaded[2].agentProvider, AgentProviderType::OpenCode);
    EXPECT_EQ(loaded[0].projectId, uuidFromText(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")));

    // Only the three readable sessions are passed in, so the fourth record can survive only if the
    // store itself carries it over from the old data.
    store.saveSessions(loaded);

    const QJsonArray stored = storedArray(SessionStore::sessionsKey);
    // Three sessions from the list plus the one carried over. The carried record comes after the
    // others, which is why it is looked up at index 3 and Web at index 1.
    ASSERT_EQ(stored.size(), 4);
    const QJsonObject webStored = stored[1].toObject();
    EXPECT_EQ(webStored.value(QLatin1String("type")).toString(), QStringLiteral("agent"));
    EXPECT_EQ(webStored.value(QLatin1String("id")).toString(), QStringLiteral("6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D"));
    // The stored form is a directory URL with a trailing slash and the space escaped, while
    // workingDirectoryPath() above gives the plain path "/home/dev/my web".
    EXPECT_EQ(webStored.value(QLatin1String("workingDirectory")).toString(), QStringLiteral("file:///home/dev/my%20web/"));
    // A provider that was absent on load stays absent on save; no default is written in its place.
    EXPECT_FALSE(webStored.contains(QLatin1String("agentProvider")));
    EXPECT_DOUBLE_EQ(webStored.value(QLatin1String("createdAt")).toDouble(), 787654321.123456789);
    // The record we could not read is written back as it was found.
    const QJsonObject broken = stored[3].toObject();
    EXPECT_EQ(broken.value(QLatin1String("name")).toString(), QStringLiteral("Broken"));
    EXPECT_EQ(broken.value(QLatin1String("type")).toString(), QStringLiteral("terminal"));

    // And a single-record save keeps it too.
    store.saveSession(sessionNamed(QStringLiteral("New")));
    EXPECT_EQ(storedArray(SessionStore::sessionsKey).size(), 5);
    EXPECT_EQ(store.loadSessions().size(), 4);
}

TEST_F(SessionStoreTest, RecordsRoundTripThroughTheSettingsFileUnchanged)
{
    // The largest qint64 shows that the sort order stays an integer all the way: as a double it
    // would round up to 9223372036854775808, which no longer fits the type.
    SessionConfig full = sessionNamed(QStringLiteral("it's \"odd\" ñ"), std::numeric_limits<qint64>::max(), QUuid::createUuid());
    // In a URL a bare "#" starts the fragment, so this path comes back whole only if it is escaped
    // when the URL is built.
    full.workingDirectory = SessionConfig::directoryUrl(QStringLiteral("/tmp/a b/c'd#e"));
    // Doubles of this size lie about 0.0000001 apart, so the final microsecond is kept only if the
    // number is written with at least 15 significant digits.
    full.lastActivityAt = TaskDate::fromReferenceSeconds(788000000.000001);
    full.agentProvider = AgentProviderType::OpenCode;
    full.providerSessionId = QStringLiteral("ses_abc");
    const SessionConfig bare = sessionNamed(QStringLiteral("bare"));
    store.saveSessions({ full, bare });

    // A second store on the same path does the reading, so the result cannot come from anything
    // the first one holds. The bare session has no sort order and therefore follows the full one.
    const QList<SessionConfig> loaded = SessionStore(settingsPath).loadSessions();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0], full);
    EXPECT_EQ(loaded[1], bare);
    EXPECT_EQ(loaded[0].workingDirectoryPath(), QStringLiteral("/tmp/a b/c'd#e"));

    Project project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Apps");
    project.createdAt = TaskDate::fromReferenceSeconds(1.5);
    project.color = ProjectColor::Teal;
    project.icon = ProjectIcon::Gamecontroller;
    project.customIconPath = QStringLiteral("/tmp/icon.png");
    store.saveProject(project);
    ASSERT_EQ(store.loadProjects().size(), 1);
    EXPECT_EQ(store.loadProjects().first(), project);
    const QJsonObject storedProject = storedArray(SessionStore::projectsKey).first().toObject();
    EXPECT_EQ(storedProject.value(QLatin1String("id")).toString(), upperUuidText(project.id));
    EXPECT_EQ(storedProject.value(QLatin1String("icon")).toString(), QStringLiteral("gamecontroller.fill"));
    EXPECT_FALSE(storedProject.contains(QLatin1String("sortOrder")));
}

TEST(SessionRecords, DecodingRulesOfBothRecords)
{
    // One row of either table. An empty errorStart means that the message is not checked.
    struct Case {
        const char* json;
        bool decodes;
        const char* errorStart;
    };
    // The rejected rows each break one thing in an otherwise complete record: an unknown type, no
    // creation time, a malformed id, an unknown provider, a fractional sort order. The accepted
    // row shows that a lower-case id is fine.
    const Case sessionCases[] = {
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","name":"a","workingDirectory":"file:///a","type":"terminal","createdAt":1})",
          false, "Unknown SessionType: terminal" },
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","name":"a","workingDirectory":"file:///a","type":"agent"})", false, "" },
        { R"({"id":"not-a-uuid","name":"a","workingDirectory":"file:///a","type":"agent","createdAt":1})", false, "" },
        { R"({"id":"6b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d","name":"a","workingDirectory":"file:///a","type":"shell","createdAt":1})", true, "" },
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","name":"a","workingDirectory":"file:///a","type":"agent","createdAt":1,"agentProvider":"codex"})",
          false, "" },
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","name":"a","workingDirectory":"file:///a","type":"agent","createdAt":1,"sortOrder":1.5})",
          false, "" },
    };
    for (const Case& c : sessionCases) {
        QString error;
        const auto decoded = SessionConfig::fromJson(QJsonDocument::fromJson(c.json).object(), &error);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.json;
        if (*c.errorStart) {
            EXPECT_TRUE(error.startsWith(QLatin1String(c.errorStart))) << c.json << " " << qPrintable(error);
        }
    }

    // Id, name and creation time are enough for a project. An icon or colour that is present but
    // unknown rejects the record instead of falling back to the default, and "folder" is not the
    // stored spelling of the Folder icon.
    const Case projectCases[] = {
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","name":"p","createdAt":0})", true, "" },
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","name":"p","createdAt":0,"icon":"folder"})", false, "" },
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","name":"p","createdAt":0,"color":"cyan"})", false, "" },
        { R"({"id":"6B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D","createdAt":0})", false, "" },
    };
    for (const Case& c : projectCases)
        EXPECT_EQ(Project::fromJson(QJsonDocument::fromJson(c.json).object()).has_value(), c.decodes) << c.json;
    // Reuses the first row because it names neither colour nor icon; that row must stay first and
    // stay without them.
    const auto defaults = Project::fromJson(QJsonDocument::fromJson(projectCases[0].json).object());
    EXPECT_EQ(defaults->color, ProjectColor::Blue);
    EXPECT_EQ(defaults->icon, ProjectIcon::Folder);
}

TEST(SessionRecords, SortKeepsStoredOrderForEqualAndAbsentOrders)
{
    // An absent order counts as the largest qint64, so a, c and e tie, and b and d tie at 3. Ties
    // keep their input order, giving b, d, a, c, e; an unstable sort could swap them.
    QList<SessionConfig> sessions { sessionNamed(QStringLiteral("a")), sessionNamed(QStringLiteral("b"), 3),
                                    sessionNamed(QStringLiteral("c"), std::numeric_limits<qint64>::max()),
                                    sessionNamed(QStringLiteral("d"), 3), sessionNamed(QStringLiteral("e")) };
    sortBySortOrder(sessions);
    EXPECT_EQ(namesOf(sessions), (QStringList { QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a"),
                                               QStringLiteral("c"), QStringLiteral("e") }));
}

TEST(SessionRecords, NextProjectColorTakesTheFirstUnused)
{
    EXPECT_EQ(nextAvailableProjectColor({}), ProjectColor::Blue);
    EXPECT_EQ(nextAvailableProjectColor({ ProjectColor::Blue, ProjectColor::Pink }), ProjectColor::Purple);
    const QList<ProjectColor> all(allProjectColors.begin(), allProjectColors.end());
    // With every colour taken the choice is left open, so the test only asks for a member of the
    // palette.
    const ProjectColor any = nextAvailableProjectColor(all);
    EXPECT_TRUE(all.contains(any));
}

TEST_F(SessionStoreTest, DeletingAProjectDeletesOrDetachesOnlyItsSessions)
{
    const QUuid project = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    store.saveSessions({ sessionNamed(QStringLiteral("mine1"), 0, project), sessionNamed(QStringLiteral("free"), 1),
                         sessionNamed(QStringLiteral("theirs"), 2, other), sessionNamed(QStringLiteral("mine2"), 3, project) });

    // With false the sessions stay and lose their project id. The orders 0 to 3 given above keep
    // the list in a fixed sequence after reloading.
    store.deleteProject(project, false);
    QList<SessionConfig> kept = store.loadSessions();
    EXPECT_EQ(namesOf(kept), (QStringList { QStringLiteral("mine1"), QStringLiteral("free"), QStringLiteral("theirs"),
                                           QStringLiteral("mine2") }));
    EXPECT_FALSE(kept[0].projectId.has_value());
    EXPECT_EQ(kept[2].projectId, other);

    // Saving a list replaces the readable sessions stored before, so the four from the first half
    // are gone and only "free" can remain after the delete.
    store.saveSessions({ sessionNamed(QStringLiteral("mine"), 0, project), sessionNamed(QStringLiteral("free"), 1) });
    store.deleteProject(project, true);
    EXPECT_EQ(namesOf(store.loadSessions()), QStringList { QStringLiteral("free") });
}

TEST_F(SessionStoreTest, DataThatIsNoListIsKeptAsideBeforeTheFirstSave)
{
    EXPECT_TRUE(store.loadSessions().isEmpty());
    storeRaw(SessionStore::sessionsKey, "{not json");
    EXPECT_TRUE(store.loadSessions().isEmpty());

    // The first save after unreadable data would overwrite it, so the old bytes are first copied
    // to a key of their own, where the check below finds them unchanged.
    store.saveSession(sessionNamed(QStringLiteral("fresh")));

    QSettings settings(settingsPath, QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("savedSessionsUnreadable")).toByteArray(), QByteArray("{not json"));
    EXPECT_EQ(namesOf(store.loadSessions()), QStringList { QStringLiteral("fresh") });
}

TEST(SessionRecords, DefaultStoreWritesTheApplicationSettingsFile)
{
    SessionStore store;
    store.saveSessions({ sessionNamed(QStringLiteral("default")) });
    const QString path = QSettings().fileName();
    EXPECT_TRUE(path.endsWith(QLatin1String("/Zelvio/Zelvio.conf"))) << qPrintable(path);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(namesOf(SessionStore().loadSessions()), QStringList { QStringLiteral("default") });
    // This test writes to the application-wide settings file, not a temporary one, so the key is
    // removed to keep the record from later tests. The checks above are EXPECTs, which do not end
    // the test, so a failed one still reaches this line.
    QSettings().remove(QLatin1String(SessionStore::sessionsKey));
}

} // namespace

/*
 * Compares the summaries that ToolDetailData builds from tool payloads with expected ones.
 * Recorded payloads come from two JSON fixtures, one per source format; each entry carries its
 * input and an expected summary, which expectedSummary turns into a ToolDetailData, using
 * catalogText for translated texts. Fixtures name catalog keys and not finished sentences, so a
 * change of wording in L10n does not break them. The remaining tests build by hand what the
 * fixtures cannot hold or what sits on a boundary: non-finite numbers, byte sizes and folder
 * names.
 */
#include "qt_printers.h"
#include "core/tool_detail_data.h"

#include "l10n/l10n.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zelvio::L10n;
using zelvio::ToolDetailData;

namespace {

// A catalog text named in a fixture: {"key": "toolLinesOf", "args": [20, 300]}, or a
// {"literal": "1 KB"} for texts that do not come from the catalog.
QString catalogText(const QJsonObject& spec)
{
    // A literal wins over a key, so a spec that holds both never reaches the catalog.
    if (spec.contains(QLatin1String("literal")))
        return spec.value(QLatin1String("literal")).toString();
    const QString key = spec.value(QLatin1String("key")).toString();
    const QJsonArray args = spec.value(QLatin1String("args")).toArray();
    // An index past the end yields an undefined value, which reads as 0. A fixture with too few
    // arguments therefore shows up as a wrong number in the comparison, not as a crash.
    const auto n = [&](int i) { return args.at(i).toInteger(); };
    if (key == QLatin1String("toolLinesOf"))
        return L10n::toolLinesOf(n(0), n(1));
    if (key == QLatin1String("toolLinesFromOf"))
        return L10n::toolLinesFromOf(n(0), n(1), n(2));
    if (key == QLatin1String("toolLineCount"))
        return L10n::toolLineCount(n(0));
    if (key == QLatin1String("toolFileCount"))
        return L10n::toolFileCount(n(0));
    if (key == QLatin1String("toolFileCountTruncated"))
        return L10n::toolFileCountTruncated(n(0));
    if (key == QLatin1String("toolResultCount"))
        return L10n::toolResultCount(n(0));
    if (key == QLatin1String("toolInPath"))
        return L10n::toolInPath(args.at(0).toString());
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value still has
    // to be returned. A new catalog text used in a fixture needs its own branch above.
    ADD_FAILURE() << "unknown catalog key in fixture: " << key.toStdString();
    return QString();
}

// A JSON null means that no summary is expected. An entry that lacks "expected" altogether is
// undefined and not null, so it goes on to catalogText with an empty key and fails there instead
// of passing as "no summary".
std::optional<ToolDetailData> expectedSummary(const QJsonValue& expected)
{
    if (expected.isNull())
        return std::nullopt;
    const QJsonObject object = expected.toObject();
    ToolDetailData detail;
    detail.toolName = object.value(QLatin1String("toolName")).toString();
    detail.primaryInfo = object.value(QLatin1String("primaryInfo")).toString();
    // The field stays unset when the fixture leaves it out, because an absent secondary text and
    // an empty one compare as different.
    if (object.contains(QLatin1String("secondaryInfo")))
        detail.secondaryInfo = catalogText(object.value(QLatin1String("secondaryInfo")).toObject());
    detail.resultInfo = catalogText(object.value(QLatin1String("result")).toObject());
    return detail;
}

// Gives failure messages compact JSON on one line, so that the actual and the expected summary can
// be compared by eye.
std::string describe(const std::optional<ToolDetailData>& detail)
{
    if (!detail)
        return "no summary";
    return QJsonDocument(detail->toJson()).toJson(QJsonDocument::Compact).toStdString();
}

// Uses EXPECT because ASSERT macros only work in functions that return void. A fixture that is
// missing or malformed gives an empty array here, and the callers stop on that with
// ASSERT_FALSE(cases.isEmpty()); without that check their loops would pass without testing
// anything.
QJsonArray fixtureCases(const char* name)
{
    const QJsonDocument document = QJsonDocument::fromJson(zelvio::test::readFixture(QLatin1String(name)));
    EXPECT_TRUE(document.isArray()) << name;
    return document.array();
}

// What the hook event processor hands over: the tool input and response only when they
// are objects.
std::optional<QJsonObject> objectOrNothing(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

} // namespace

TEST(ToolDetailSummaries, RecordedHookPayloads)
{
    const QJsonArray cases = fixtureCases("core/hook_tool_payloads.json");
    ASSERT_FALSE(cases.isEmpty());
    for (const QJsonValue& entry : cases) {
        const QJsonObject testCase = entry.toObject();
        const QJsonObject event = testCase.value(QLatin1String("event")).toObject();
        // Input and response are passed separately, and either may be absent. The name in the
        // failure text below is the only hint at which fixture entry went wrong, since all entries
        // share this one test.
        const auto actual = ToolDetailData::fromHookPayload(event.value(QLatin1String("tool_name")).toString(),
                                                            objectOrNothing(event.value(QLatin1String("tool_input"))),
                                                            objectOrNothing(event.value(QLatin1String("tool_response"))));
        const auto expected = expectedSummary(testCase.value(QLatin1String("expected")));
        EXPECT_EQ(actual, expected) << testCase.value(QLatin1String("name")).toString().toStdString()
                                    << "\n  actual:   " << describe(actual) << "\n  expected: " << describe(expected);
    }
}

TEST(ToolDetailSummaries, RecordedOpenCodeToolStates)
{
    const QJsonArray cases = fixtureCases("core/opencode_tool_states.json");
    ASSERT_FALSE(cases.isEmpty());
    for (const QJsonValue& entry : cases) {
        const QJsonObject testCase = entry.toObject();
        // Here the whole state object goes in as one argument; a state that is missing or is not
        // an object arrives as an empty object.
        const auto actual = ToolDetailData::fromOpenCodePayload(testCase.value(QLatin1String("tool")).toString(),
                                                                testCase.value(QLatin1String("state")).toObject());
        const auto expected = expectedSummary(testCase.value(QLatin1String("expected")));
        EXPECT_EQ(actual, expected) << testCase.value(QLatin1String("name")).toString().toStdString()
                                    << "\n  actual:   " << describe(actual) << "\n  expected: " << describe(expected);
    }
}

// Values that JSON text cannot hold but a JSON object built in code can: they must read as
// missing, not be converted to an integer.
TEST(ToolDetailSummaries, NonFiniteHookNumbersCountAsMissing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const QJsonObject file {
        { QLatin1String("filePath"), QLatin1String("/p/a.txt") },
        { QLatin1String("numLines"), nan },
        { QLatin1String("totalLines"), infinity },
        { QLatin1String("startLine"), -infinity },
    };
    // All three numbers are unusable, so the result has to equal the text for 0 of 0 lines. The
    // start line of minus infinity must not select the "from" form of the text either.
    const auto detail = ToolDetailData::fromHookPayload(QStringLiteral("Read"), std::nullopt,
                                                        QJsonObject { { QLatin1String("file"), file } });
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->resultInfo, L10n::toolLinesOf(0, 0));

    // The same rule for a size: a NaN byte count reads as 0 and gives "0 B".
    const auto fetch = ToolDetailData::fromHookPayload(
        QStringLiteral("WebFetch"), QJsonObject { { QLatin1String("url"), QLatin1String("https://a.example/") } },
        QJsonObject { { QLatin1String("bytes"), nan } });
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->resultInfo, QStringLiteral("0 B"));
}

TEST(ToolDetailSummaries, WebFetchSizeBoundaries)
{
    // Sizes switch to KB only above 1024 bytes, and the division cuts the fraction: 2047 / 1024
    // gives 1. There is no larger unit, so 10485760 bytes read as 10240 KB.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        { 0, "0 B" }, { 1024, "1024 B" }, { 1025, "1 KB" }, { 2047, "1 KB" }, { 4096, "4 KB" }, { 10485760, "10240 KB" },
    };
    // German would group the digits as "10.240", so the last case fails if the default locale
    // leaks into the text. The checks in the loop are EXPECTs, which do not return early, so the
    // restore below is reached even after a mismatch.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto& c : cases)
        EXPECT_EQ(ToolDetailData::fromWebFetch(QStringLiteral("x"), c.bytes, 5).resultInfo, QLatin1String(c.text)) << c.bytes;
    QLocale::setDefault(previous);
}

TEST(ToolDetailSummaries, FolderOfTheRootOrAnEmptyPath)
{
    // An empty path gives no folder text at all. The root has no last component to show, so it is
    // shown as "/" itself.
    EXPECT_EQ(ToolDetailData::fromGrep(QStringLiteral("x"), QStringLiteral(""), 0, 0).secondaryInfo, std::nullopt);
    EXPECT_EQ(ToolDetailData::fromGlob(QStringLiteral("x"), QStringLiteral("/"), 0, false).secondaryInfo,
              L10n::toolInPath(QStringLiteral("/")));
}

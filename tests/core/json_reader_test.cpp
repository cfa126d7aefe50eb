/*
 * Checks two ways of reading JSON objects. JsonReader is read field by field and keeps the first
 * problem it meets, to be asked for afterwards through ok and error. The free member functions
 * keep no state and answer a missing or unsuitable member with an empty result.
 */
#include "core/json_reader.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Text that does not parse, or is not an object, gives an empty object, so a typo in a table shows
// up as missing keys.
QJsonObject parsed(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(JsonReader, FirstProblemIsNamedWithItsKey)
{
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        { R"({"id":"a","n":3})", "" },
        { R"({"n":3})", R"("id" is missing)" },
        { R"({"id":null,"n":3})", R"("id" is missing)" },
        { R"({"id":1,"n":3})", R"("id" is not text)" },
        { R"({"id":"a","n":3.5})", R"("n" is not an integer)" },
        { R"({"id":"a","n":3,"m":"3"})", R"("m" is not an integer)" },
        // Only the first problem is kept.
        { R"({"id":1,"n":"x"})", R"("id" is not text)" },
    };
    for (const Case& c : cases) {
        JsonReader reader(parsed(c.json));
        // The order of these reads decides which problem comes first: with both "id" and "n"
        // wrong, "id" is reported.
        reader.string(QLatin1StringView("id"));
        reader.integer(QLatin1StringView("n"));
        reader.optionalInteger(QLatin1StringView("m"));
        EXPECT_EQ(reader.ok(), *c.error == '\0') << c.json;
        EXPECT_EQ(reader.error().toStdString(), c.error) << c.json;
    }
}

TEST(JsonReader, OptionalIntegerIsExactAndAbsentWhenNull)
{
    // 2.0 is accepted as the integer 2, whereas 3.5 is refused above. Neither null nor an absent
    // key counts as an error.
    JsonReader reader(parsed(R"({"a":9007199254740993,"b":null,"c":2.0})"));
    EXPECT_EQ(reader.optionalInteger(QLatin1StringView("a")), Q_INT64_C(9007199254740993));
    EXPECT_EQ(reader.optionalInteger(QLatin1StringView("b")), std::nullopt);
    EXPECT_EQ(reader.optionalInteger(QLatin1StringView("c")), 2);
    EXPECT_EQ(reader.optionalInteger(QLatin1StringView("d")), std::nullopt);
    EXPECT_TRUE(reader.ok());
}

TEST(JsonReader, MemberReadersTreatAnotherKindAsMissing)
{
    const QJsonObject object = parsed(R"({"s":"x","o":{"k":1},"a":[1],"n":1})");
    EXPECT_EQ(jsonStringMember(object, QLatin1StringView("s")), QStringLiteral("x"));
    EXPECT_EQ(jsonStringMember(object, QLatin1StringView("n")), std::nullopt);
    EXPECT_TRUE(jsonObjectMember(object, QLatin1StringView("o")));
    EXPECT_FALSE(jsonObjectMember(object, QLatin1StringView("a")));
    EXPECT_TRUE(jsonArrayMember(object, QLatin1StringView("a")));
    EXPECT_FALSE(jsonArrayMember(object, QLatin1StringView("missing")));
}

/*
 * Runs admitConnection on a table of held connections and newcomers, with four slots in all and
 * two for each address. An expected result tells whether the newcomer gets in and which
 * connection, if any, makes way.
 */
#include "companion/connection_admission.h"

#include <gtest/gtest.h>

namespace zelvio {
namespace {

struct AdmissionCase {
    const char* name;
    QHash<ConnectionId, QString> held;
    QString address;
    Admission expected;
};

TEST(ConnectionAdmission, SlotsAreSharedFairlyBetweenAddresses)
{
    const QString a = QStringLiteral("10.0.0.1");
    const QString b = QStringLiteral("10.0.0.2");
    const QString c = QStringLiteral("10.0.0.3");
    // Four slots in all, two for each address.
    const std::vector<AdmissionCase> cases {
        { "room left", { { 1, a } }, b, { true, std::nullopt } },
        { "own share used: its own oldest goes", { { 1, b }, { 2, a }, { 3, a } }, a, { true, 2 } },
        { "full: the busiest address gives way", { { 1, a }, { 2, b }, { 3, b }, { 4, c } }, c, { true, 2 } },
        { "full, busiest tie: the longest waiting goes", { { 5, a }, { 6, a }, { 3, b }, { 4, b } }, c, { true, 3 } },
        { "full and nobody holds more than the newcomer", { { 1, a }, { 2, b }, { 3, c }, { 4, QStringLiteral("10.0.0.4") } }, c, {} },
    };
    // Lower ids count as older: when two addresses tie with connections 5, 6 and 3, 4, it is 3
    // that goes.
    for (const AdmissionCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(admitConnection(test.held, test.address, 4, 2), test.expected);
    }
}

} // namespace
} // namespace zelvio

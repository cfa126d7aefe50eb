#pragma once

#include <QStringList>

namespace zelvio::test {

// The answers a pending permission question listens for, plus option numbers: the phrase
// hints the recogniser gets for short spoken answers.
inline const QStringList& permissionAnswerHints()
{
    static const QStringList hints = {
        QStringLiteral("allow"), QStringLiteral("accept"), QStringLiteral("confirm"), QStringLiteral("proceed"),
        QStringLiteral("approve"), QStringLiteral("yes"), QStringLiteral("yeah"), QStringLiteral("yep"),
        QStringLiteral("okay"), QStringLiteral("ok"), QStringLiteral("sure"), QStringLiteral("cancel"),
        QStringLiteral("deny"), QStringLiteral("reject"), QStringLiteral("refuse"), QStringLiteral("no"),
        QStringLiteral("nope"), QStringLiteral("never"), QStringLiteral("stop"), QStringLiteral("don't"),
        QStringLiteral("always"), QStringLiteral("forever"), QStringLiteral("permanent"),
        QStringLiteral("permanently"), QStringLiteral("every time"), QStringLiteral("all the time"),
        QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
        QStringLiteral("five"),
    };
    return hints;
}

} // namespace zelvio::test

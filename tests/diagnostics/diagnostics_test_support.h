#pragma once

#include <QRegularExpression>
#include <QString>

namespace zelvio::test {

// Times of day ("[14:02:07.123]") vary from run to run; golden texts hold "[T]" instead.
inline QString withoutTimes(QString text)
{
    static const QRegularExpression time(QStringLiteral(R"(\[\d\d:\d\d:\d\d\.\d{3}\])"));
    return text.replace(time, QStringLiteral("[T]"));
}

} // namespace zelvio::test

/*
 * Reads structured patches held in QVariant values and turns them into hunks whose lines carry
 * file line numbers. detail::readPatchHunk() checks one map and extracts its header and texts;
 * ChatDiffHunk::hunks() calls it for the elements of a patch, then sorts the texts by their first
 * character while counting lines on the old and the new side. Malformed input shrinks the result
 * and is not reported.
 */
#include "chat/chat_diff_hunk.h"

#include <QVariantMap>
#include <cmath>
#include <limits>

namespace zelvio {

namespace detail {

namespace {

// Goes by the stored type and not by what QVariant could convert, so the text "12" is no number
// here.
std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong unsignedValue = value.toULongLong();
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // JSON numbers may arrive as doubles; only whole numbers in range count.
        const double number = value.toDouble();
        // The bound lies below the qint64 maximum of about 9.22e18, so the cast below cannot
        // overflow. 3.0 reads as 3, while 3.5, NaN and infinity give nothing.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e18)
            return std::nullopt;
        return qint64(number);
    }
    default:
        return std::nullopt;
    }
}

// One element that is not a text refuses the whole list: dropping just that element would shift
// the numbers of the lines after it.
std::optional<QStringList> textList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    const QVariantList list = value.toList();
    texts.reserve(list.size());
    for (const QVariant& element : list) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

} // namespace

std::optional<PatchHunkFields> readPatchHunk(const QVariant& hunk)
{
    if (hunk.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = hunk.toMap();
    auto lines = textList(map.value(QStringLiteral("lines")));
    if (!lines)
        return std::nullopt;
    PatchHunkFields fields;
    // A missing key yields an invalid QVariant, which integerValue() refuses, so absent and
    // unusable numbers take the same default.
    fields.oldStart = integerValue(map.value(QStringLiteral("oldStart"))).value_or(1);
    fields.oldLines = integerValue(map.value(QStringLiteral("oldLines"))).value_or(0);
    fields.newStart = integerValue(map.value(QStringLiteral("newStart"))).value_or(1);
    fields.newLines = integerValue(map.value(QStringLiteral("newLines"))).value_or(0);
    fields.lines = std::move(*lines);
    return fields;
}

} // namespace detail

QList<ChatDiffHunk> ChatDiffHunk::hunks(const QVariantList& structuredPatch)
{
    QList<ChatDiffHunk> result;
    for (const QVariant& element : structuredPatch) {
        const auto fields = detail::readPatchHunk(element);
        if (!fields)
            continue;
        ChatDiffHunk hunk;
        hunk.oldStart = fields->oldStart;
        hunk.oldLines = fields->oldLines;
        hunk.newStart = fields->newStart;
        hunk.newLines = fields->newLines;
        // With oldStart 10, newStart 12 and the texts " a", "-b", "+c", the context line gets 12,
        // the deletion 11 and the addition 13.
        qint64 oldLine = fields->oldStart;
        qint64 newLine = fields->newStart;
        for (const QString& text : fields->lines) {
            if (text.isEmpty())
                continue;
            ChatDiffLine line;
            const QChar marker = text.front();
            if (marker == u'+') {
                line.type = ChatDiffLine::LineType::Addition;
                line.content = text.mid(1);
                line.lineNumber = newLine++;
            } else if (marker == u'-') {
                line.type = ChatDiffLine::LineType::Deletion;
                line.content = text.mid(1);
                line.lineNumber = oldLine++;
            } else if (marker == u' ') {
                line.type = ChatDiffLine::LineType::Context;
                line.content = text.mid(1);
                line.lineNumber = newLine;
                ++oldLine;
                ++newLine;
            } else {
                // A text without a marker is kept whole and moves neither counter, so the lines
                // after it keep their numbers.
                line.type = ChatDiffLine::LineType::Context;
                line.content = text;
            }
            hunk.lines.append(std::move(line));
        }
        result.append(std::move(hunk));
    }
    return result;
}

} // namespace zelvio

/*
 * Turns the text of a git diff into files, hunks and numbered lines. parseDiffOutput looks for
 * section headers and hands each to parseFileDiff, which gathers paths and status and passes each
 * "@@" line to parseHunk. Both return a Step, whose next index tells the caller where to go on
 * even when no value came out. Paths may arrive plain or C-quoted, so every path line goes through
 * readQuoted when it opens with a quote. No state is kept between calls.
 */
#include "git/unified_diff_parser.h"

#include <QRegularExpression>

#include <limits>

namespace zelvio::UnifiedDiffParser {

namespace {

// Opens a file section and also ends the one before it, along with its last hunk.
const QLatin1String diffHeader("diff --git");

// Reads one C-quoted path starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<QString> readQuoted(const QString& text, qsizetype& pos)
{
    // Escapes are gathered as bytes and decoded only at the end, because one character may span
    // several of them: \303\251 is the bytes C3 A9, a single "é". On failure pos stays where it
    // was.
    QByteArray bytes;
    for (qsizetype i = pos + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            pos = i + 1;
            return QString::fromUtf8(bytes);
        }
        if (c != QLatin1Char('\\')) {
            bytes += QString(c).toUtf8();
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        const QChar escaped = text.at(i);
        switch (escaped.unicode()) {
        case 'a': bytes += '\a'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'v': bytes += '\v'; break;
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        default:
            // An octal escape has exactly three digits, and a first digit of at most 3 keeps it
            // within one byte (\377 is 255). i is left on the last digit, and the loop steps past
            // it.
            if (escaped >= QLatin1Char('0') && escaped <= QLatin1Char('3') && i + 2 < text.size()) {
                bool ok = false;
                const int value = text.mid(i, 3).toInt(&ok, 8);
                if (!ok)
                    return std::nullopt;
                bytes += char(value);
                i += 2;
                break;
            }
            return std::nullopt;
        }
    }
    // The text ended without a closing quote.
    return std::nullopt;
}

// Drops one prefix only, so "a/b/x" gives "b/x", a real folder named b.
QString withoutSidePrefix(const QString& path)
{
    if (path.startsWith(QLatin1String("a/")) || path.startsWith(QLatin1String("b/")))
        return path.mid(2);
    return path;
}

// The path of a "---" or "+++" line, or nothing for /dev/null.
std::optional<QString> markerPath(const QString& line)
{
    // Both markers, "--- " and "+++ ", are four characters long.
    QString name = line.mid(4);
    if (name.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        const std::optional<QString> unquoted = readQuoted(name, pos);
        if (!unquoted)
            return std::nullopt;
        name = *unquoted;
    } else if (name.endsWith(QLatin1Char('\t'))) {
        name.chop(1);   // git ends a name holding a blank with a tab
    }
    // Nothing tells parseFileDiff to keep the path it already has. That is how a deleted file,
    // whose new side is /dev/null, still gets its name from the header.
    if (name == QLatin1String("/dev/null") || name.isEmpty())
        return std::nullopt;
    return withoutSidePrefix(name);
}

// The two paths of "diff --git a/X b/Y". Names with blanks are not quoted, so an unquoted pair
// is split where both halves name the same file, the only case without rename lines.
std::pair<std::optional<QString>, QString> headerPaths(const QString& line)
{
    const QString rest = line.mid(diffHeader.size() + 1);
    if (rest.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        const std::optional<QString> first = readQuoted(rest, pos);
        // A quoted first path must be followed by a blank and then the second path, which may be
        // quoted or plain on its own account.
        if (!first || pos >= rest.size() || rest.at(pos) != QLatin1Char(' '))
            return { std::nullopt, QString() };
        ++pos;
        std::optional<QString> second;
        if (pos < rest.size() && rest.at(pos) == QLatin1Char('"'))
            second = readQuoted(rest, pos);
        else
            second = rest.mid(pos);
        if (!second)
            return { std::nullopt, QString() };
        return { withoutSidePrefix(*first), withoutSidePrefix(*second) };
    }
    // Equal halves with one blank between them make an odd length. "a/my file b/my file" has 19
    // characters, so half is 9: position 9 is the blank and both sides read "my file". The size
    // check rules out "a/ b/", which names nothing.
    if ((rest.size() - 1) % 2 == 0 && rest.size() > 5) {
        const qsizetype half = (rest.size() - 1) / 2;
        const QString a = rest.left(half);
        const QString b = rest.mid(half + 1);
        if (rest.at(half) == QLatin1Char(' ') && a.startsWith(QLatin1String("a/")) && b.startsWith(QLatin1String("b/"))
            && a.mid(2) == b.mid(2))
            return { a.mid(2), b.mid(2) };
    }
    if (rest.endsWith(QLatin1Char('"'))) {
        // A plain first path with a quoted second one. Quotes inside a quoted name follow a
        // backslash, so the last blank-and-quote pair is where the second path opens.
        const qsizetype open = rest.lastIndexOf(QLatin1String(" \""));
        if (open > 0) {
            qsizetype pos = open + 1;
            if (const std::optional<QString> second = readQuoted(rest, pos))
                return { withoutSidePrefix(rest.left(open)), withoutSidePrefix(*second) };
        }
    }
    // Last resort for two different plain names: fields 2 and 3 of the split line, less their
    // prefixes. If blanks make this split wrong, the rename or marker lines read later in the
    // section replace it.
    const QStringList fields = line.split(QLatin1Char(' '));
    if (fields.size() < 4)
        return { std::nullopt, QString() };
    return { fields[2].mid(2), fields[3].mid(2) };
}

// prefixLength includes the blank after the keyword. A value with a broken quote gives nothing,
// and the caller then keeps its earlier path.
std::optional<QString> lineValue(const QString& line, qsizetype prefixLength)
{
    QString value = line.mid(prefixLength);
    if (!value.startsWith(QLatin1Char('"')))
        return value;
    qsizetype pos = 0;
    return readQuoted(value, pos);
}

// The counter's value, then one more; a header near the largest number stops counting there.
qint64 takeLineNumber(qint64& counter)
{
    // Signed overflow is undefined in C++, so at the maximum the counter stays put and the
    // remaining lines repeat that number.
    const qint64 value = counter;
    if (counter < std::numeric_limits<qint64>::max())
        ++counter;
    return value;
}

// The fallback covers a group that matched no digits as well as a number too large for 64 bits.
qint64 group(const QRegularExpressionMatch& match, int index, qint64 fallback)
{
    bool ok = false;
    const qint64 value = match.captured(index).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

// A text that opens with a quote but cannot be unquoted comes back unchanged, so the caller always
// gets something to show or use.
QString unquotePath(const QString& text)
{
    if (!text.startsWith(QLatin1Char('"')))
        return text;
    qsizetype pos = 0;
    return readQuoted(text, pos).value_or(text);
}

QList<DiffFile> parseDiffOutput(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // The text's own final newline ends the last line; it opens no empty one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QList<DiffFile> files;
    qsizetype index = 0;
    while (index < lines.size()) {
        if (!lines[index].startsWith(diffHeader)) {
            ++index;
            continue;
        }
        Step<DiffFile> step = parseFileDiff(lines, index);
        // Moves on by at least one line whatever the section parser returned, so the loop must
        // end.
        index = std::max(step.next, index + 1);
        if (step.value)
            files.append(std::move(*step.value));
    }
    return files;
}

// Paths are taken from the weakest source to the strongest: the header first, then rename and
// marker lines overwrite it as they come. The header still matters, since a section may have no
// marker lines at all, as with binary files or mode changes.
Step<DiffFile> parseFileDiff(const QStringList& lines, qsizetype start)
{
    std::optional<QString> oldPath;
    QString path;
    DiffFile::FileStatus status = DiffFile::FileStatus::modified;
    QList<DiffHunk> hunks;
    qsizetype index = start;

    if (index < lines.size() && lines[index].startsWith(diffHeader)) {
        std::tie(oldPath, path) = headerPaths(lines[index]);
        ++index;
    }
    while (index < lines.size()) {
        const QString& line = lines[index];
        if (line.startsWith(diffHeader))
            break;
        if (line.startsWith(QLatin1String("new file mode"))) {
            status = DiffFile::FileStatus::added;
        } else if (line.startsWith(QLatin1String("deleted file mode"))) {
            status = DiffFile::FileStatus::deleted;
        } else if (line.startsWith(QLatin1String("rename from"))) {
            if (const std::optional<QString> value = lineValue(line, 12))
                oldPath = value;
            status = DiffFile::FileStatus::renamed;
        } else if (line.startsWith(QLatin1String("rename to"))) {
            if (const std::optional<QString> value = lineValue(line, 10))
                path = *value;
        } else if (line.startsWith(QLatin1String("--- "))) {
            if (const std::optional<QString> value = markerPath(line))
                oldPath = value;
        } else if (line.startsWith(QLatin1String("+++ "))) {
            if (const std::optional<QString> value = markerPath(line))
                path = *value;
        } else if (line.startsWith(QLatin1String("@@"))) {
            // parseHunk consumes the hunk's body, so a deleted line "-- x", printed as "--- x", is
            // not mistaken for a path marker here. An unreadable header consumes just itself.
            Step<DiffHunk> hunk = parseHunk(lines, index);
            index = std::max(hunk.next, index + 1);
            if (hunk.value)
                hunks.append(std::move(*hunk.value));
            continue;
        }
        ++index;
    }

    // The section is dropped, but its end is still reported so that the caller skips past it.
    if (path.isEmpty())
        return { index, std::nullopt };
    // oldPath is kept only when it differs from path; for a plain edit both header names are the
    // same.
    if (oldPath && *oldPath == path)
        oldPath.reset();
    DiffFile file;
    file.path = path;
    file.oldPath = oldPath;
    file.status = status;
    file.hunks = std::move(hunks);
    return { index, std::move(file) };
}

// start must be the index of an existing line; it is read without a check. The counts from the
// header are stored but do not bound the body, which runs to the next "@@" or file header.
Step<DiffHunk> parseHunk(const QStringList& lines, qsizetype start)
{
    static const QRegularExpression header(QStringLiteral(R"(@@\s*-([0-9]+),?([0-9]*)\s*\+([0-9]+),?([0-9]*)\s*@@)"));
    const QRegularExpressionMatch match = header.match(lines[start]);
    if (!match.hasMatch())
        return { start + 1, std::nullopt };

    DiffHunk hunk;
    hunk.header = lines[start];
    hunk.oldStart = group(match, 1, 0);
    // git leaves out a count of one: "@@ -5 +7 @@" means one line on each side.
    hunk.oldCount = group(match, 2, 1);
    hunk.newStart = group(match, 3, 0);
    hunk.newCount = group(match, 4, 1);
    qint64 oldLine = hunk.oldStart;
    qint64 newLine = hunk.newStart;

    qsizetype index = start + 1;
    for (; index < lines.size(); ++index) {
        const QString& text = lines[index];
        if (text.startsWith(QLatin1String("@@")) || text.startsWith(diffHeader))
            break;
        // "\ No newline at end of file" speaks of the line before it; it is no line itself.
        if (text.startsWith(QLatin1Char('\\')))
            continue;
        // Each line moves only the counters of the sides it exists on. After "@@ -10,3 +10,3 @@",
        // a context line is 10/10, a deletion is old 11, an addition is new 11, and the next
        // context line is 12/12.
        DiffLine line;
        if (text.startsWith(QLatin1Char('+'))) {
            line.type = DiffLine::LineType::addition;
            line.content = text.mid(1);
            line.newLineNumber = takeLineNumber(newLine);
        } else if (text.startsWith(QLatin1Char('-'))) {
            line.type = DiffLine::LineType::deletion;
            line.content = text.mid(1);
            line.oldLineNumber = takeLineNumber(oldLine);
        } else {
            line.type = DiffLine::LineType::context;
            // A line without the leading blank, such as an empty one, still counts as context and
            // keeps its whole text, so the numbering after it stays right.
            line.content = text.startsWith(QLatin1Char(' ')) ? text.mid(1) : text;
            line.oldLineNumber = takeLineNumber(oldLine);
            line.newLineNumber = takeLineNumber(newLine);
        }
        hunk.lines.append(std::move(line));
    }
    return { index, std::move(hunk) };
}

} // namespace zelvio::UnifiedDiffParser

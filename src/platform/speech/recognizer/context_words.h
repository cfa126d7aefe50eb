#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zelvio {

// Turns the names of the moment (the active project's files and folders, the sessions'
// names) into example sentences for a small language model, so that a word such as
// "scheduler" from "TaskScheduler.cpp" becomes likely while that project is open.
class ContextWords {
public:
    using KnownWord = std::function<bool(const QString& word)>;

    static constexpr int kMaxWords = 400;

    // The words of a name, lower case, in order: camelCase, snake_case, kebab-case, dots,
    // spaces and digits all separate words ("parseHTTPRequest_v2.cpp" -> parse, http,
    // request, cpp). Words of one letter are dropped.
    static QStringList splitName(const QString& name);

    // Example lines for the model: each known word alone and in a few phrases a speaker
    // uses for files ("open <word>", "the <word> file"), and each name as its known words
    // in order. At most kMaxWords different words; empty when no word is known.
    static QStringList corpusLines(const QStringList& names, const KnownWord& isKnown);
};

} // namespace zelvio

#pragma once

#include <QString>

// User-visible texts by key, from the catalog shipped in resources/l10n.
class L10n {
public:
    L10n() = delete;

    // The text of `key` in the application's language, or the key itself when the
    // catalog has no entry for it.
    static QString lookup(const QString& key);

    static QString appName();

    // Tool summaries of the chat.
    static QString toolLinesFromOf(qint64 shown, qint64 first, qint64 total);
    static QString toolLinesOf(qint64 shown, qint64 total);
    static QString toolLineCount(qint64 count);
    static QString toolFileCount(qint64 count);
    static QString toolResultCount(qint64 count);
    static QString toolFileCountTruncated(qint64 count);
    static QString toolInPath(const QString& folder);
};

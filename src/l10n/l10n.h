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
};

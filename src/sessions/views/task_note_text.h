#pragma once

#include <QString>

class QUrl;

namespace zelvio {

// Agents often write line breaks in notes as the two characters backslash and n; shown and
// edited as real line breaks. The stored notes change only when the user commits an edit.
QString notesForEditing(const QString& notes);

// The notes as display markup: the text itself, escaped, so nothing in a note is ever
// interpreted as markup; only http, https and mailto addresses become links.
QString notesDisplayHtml(const QString& notes);

// Whether a note link may be opened: http and https addresses with a host, mailto addresses.
bool isOpenableNoteLink(const QUrl& url);

} // namespace zelvio

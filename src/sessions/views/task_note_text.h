#pragma once

#include <QString>

class QUrl;

namespace zelvio {

// Agents often write line breaks in notes as the two characters backslash and n; shown and
// edited as real line breaks. The stored notes change only when the user commits an edit.
QString notesForEditing(const QString& notes);

// The notes as display markup: read as Markdown with inline syntax only (emphasis, code,
// links) and every line and blank kept; a line that would open a heading, list, quote or
// code block is shown as it was written. Nothing in it is active: HTML stays text, images
// show their address as text, and only http, https and mailto addresses are links (written
// as Markdown links or bare).
QString notesDisplayHtml(const QString& notes);

// Whether a note link may be opened: http and https addresses with a host, mailto addresses.
bool isOpenableNoteLink(const QUrl& url);

} // namespace zelvio

#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zelvio {

// Bug reports hold agent traffic and transcripts, so they live in a folder only the user can
// enter: "$XDG_RUNTIME_DIR/zelvio/bug-reports", else the same below the cache folder. Each
// level is created 0700 and must be a real folder (no link) owned by the user; the path, or
// nothing when that cannot be had.
std::optional<QString> privateBugReportFolder();

// Writes the report as UTF-8 to "<folder>/Zelvio-BugReport-<yyyyMMdd-HHmmss>.txt": into a new
// file created exclusively with mode 0600, then renamed over any report of the same name.
// The file's path, or nothing on any failure (the text is never logged).
std::optional<QString> writeBugReportFile(const QString& text, const QString& folder,
                                          const QDateTime& now = QDateTime::currentDateTime());

} // namespace zelvio

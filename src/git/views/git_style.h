#pragma once

#include "git/diff_model.h"
#include "ui_base/plain_text.h"
#include "ui_base/theme.h"

#include <QColor>
#include <QFont>
#include <QIcon>


namespace zelvio::gitviews {

// A lucide symbol of the git views ("plus"), drawn in `color`.
QIcon symbol(const QString& name, const QColor& color, int size = 16);

QColor statusColor(DiffFile::FileStatus status);
// The symbol a file's status shows with.
QString statusSymbol(DiffFile::FileStatus status);
QColor secondaryColor();
QColor withAlpha(QColor color, double opacity);
QFont monospaced(qreal pointSize, QFont::Weight weight = QFont::Normal);
QFont scaled(qreal factor, QFont::Weight weight = QFont::Normal);

// The catalog's text for a key, or the key itself.
QString text(const QString& key);
using ui_base::setPlainText;

// The changes panel's status colours: the palette's light values.
const QColor green = ui_base::Theme::systemColor(ui_base::Theme::SystemColor::green, false);
const QColor blue = ui_base::Theme::systemColor(ui_base::Theme::SystemColor::blue, false);
const QColor red = ui_base::Theme::systemColor(ui_base::Theme::SystemColor::red, false);
const QColor orange = ui_base::Theme::systemColor(ui_base::Theme::SystemColor::orange, false);
const QColor purple = ui_base::Theme::systemColor(ui_base::Theme::SystemColor::purple, false);
const QColor yellow = ui_base::Theme::systemColor(ui_base::Theme::SystemColor::yellow, false);

} // namespace zelvio::gitviews

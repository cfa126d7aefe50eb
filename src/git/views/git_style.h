#pragma once

#include "git/diff_model.h"

#include <QColor>
#include <QFont>
#include <QIcon>

class QLabel;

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
// Plain text (outside text never becomes markup) in an optional colour.
void setPlainText(QLabel* label, const QString& text, const QColor& color = QColor());

const QColor green(0x34, 0xc7, 0x59);
const QColor blue(0x00, 0x7a, 0xff);
const QColor red(0xff, 0x3b, 0x30);
const QColor orange(0xff, 0x95, 0x00);
const QColor purple(0xaf, 0x52, 0xde);
const QColor yellow(0xff, 0xcc, 0x00);

} // namespace zelvio::gitviews

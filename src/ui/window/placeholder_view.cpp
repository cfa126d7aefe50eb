#include "ui/window/placeholder_view.h"

#include "ui/style/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zelvio {

PlaceholderView::PlaceholderView(const QString& objectName, const QString& caption, QWidget* parent) : QWidget(parent)
{
    setObjectName(objectName);
    auto* column = new QVBoxLayout(this);
    auto* label = new QLabel(caption, this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::tertiary(palette()).name(QColor::HexArgb)));
    column->addWidget(label);
}

} // namespace zelvio

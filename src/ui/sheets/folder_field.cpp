/*
 * A line edit with two ways of painting, chosen by keyboard focus. With focus it draws only the
 * rounded frame and leaves text, cursor and selection to QLineEdit; at rest it paints everything
 * itself and never reaches the base class. The folder and the text are separate state: setFolder()
 * changes the first and leaves the text alone, so the owner has to keep the two in step.
 */
#include "ui/sheets/folder_field.h"

#include "core/path_text.h"
#include "ui_base/tinted_symbol.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace zelvio {

namespace {

constexpr int kHeight = 28;
constexpr int kPadding = 10;
constexpr int kSymbolSize = 16;
constexpr int kSymbolSpacing = 8;
constexpr qreal kCornerRadius = 6;

QColor withOpacity(QColor color, qreal opacity)
{
    // Scales the colour's own alpha instead of replacing it, so a half-transparent palette colour
    // at 0.5 ends at 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

} // namespace

FolderField::FolderField(QWidget* parent)
    : QLineEdit(parent)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The rounded frame is drawn here in both states; the text sits where the resting
    // label does (the line edit adds 2 pixels of its own to the padding).
    setFrame(false);
    setTextMargins(kPadding - 2, 0, kPadding - 2, 0);
    // The line edit fills its whole rectangle with the base colour, corners included: it
    // paints none, and the rounded frame takes the base colour of the sheet instead.
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
}

void FolderField::setFolder(const std::optional<QString>& path)
{
    m_folder = path;
    setToolTip(m_folder ? tildePath(*m_folder) : QString());
    update();
}

QColor FolderField::controlBackground() const
{
    // The field's own Base is transparent since the constructor, so the fill has to come from the
    // parent's palette, or from the application's when there is no parent.
    const QPalette& surrounding = parentWidget() ? parentWidget()->palette() : QGuiApplication::palette();
    return surrounding.color(QPalette::Base);
}

bool FolderField::isEditing() const
{
    return hasFocus();
}

bool FolderField::isShowingSymbol() const
{
    return !isEditing() && m_folder.has_value();
}

QRect FolderField::symbolRect() const
{
    // At the fixed height of 28 this is x 10, y 6, 16 by 16.
    return { kPadding, (height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize };
}

QRect FolderField::restingTextRect() const
{
    // QRect::right() is the last pixel inside, hence the + 1: with a symbol the text starts at 25
    // + 1 + 8 = 34, otherwise at 10. A field 200 wide then leaves 200 - 34 - 10 = 156 for the
    // name.
    const int left = isShowingSymbol() ? symbolRect().right() + 1 + kSymbolSpacing : kPadding;
    return { left, 0, std::max(0, width() - left - kPadding), height() };
}

QString FolderField::shownText() const
{
    if (isEditing())
        return text();
    const int width = restingTextRect().width();
    if (m_folder)
        return fontMetrics().elidedText(lastPathComponent(*m_folder), Qt::ElideMiddle, width);
    if (!text().isEmpty())
        return fontMetrics().elidedText(text(), Qt::ElideMiddle, width);
    return fontMetrics().elidedText(placeholderText(), Qt::ElideRight, width);
}

void FolderField::paintEvent(QPaintEvent* event)
{
    {
        // The enclosing block ends this painter before QLineEdit::paintEvent() opens its own, as a
        // widget can have only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres a 1-pixel pen on the outermost pixels, so the border is not
        // cut off at the edge.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(frame, kCornerRadius, kCornerRadius);
        painter.fillPath(path, controlBackground());
        if (isEditing())
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        else
            painter.setPen(QPen(withOpacity(primary(palette()), 0.12), 0.5));
        painter.drawPath(path);

        if (!isEditing()) {
            if (isShowingSymbol()) {
                // The image is rendered in device pixels and then tagged with the ratio: at 1.5 it
                // is 24 pixels wide and still covers 16 logical ones.
                const qreal ratio = devicePixelRatioF();
                QImage symbol = ui_base::tintedSymbolImage(QStringLiteral(":/sheets/icons/folder.svg"),
                                                           withOpacity(primary(palette()), 0.55),
                                                           qRound(kSymbolSize * ratio), ui_base::SymbolFill::filled);
                symbol.setDevicePixelRatio(ratio);
                painter.drawImage(symbolRect().topLeft(), symbol);
            }
            const bool placeholder = !m_folder && text().isEmpty();
            painter.setPen(placeholder ? withOpacity(primary(palette()), 0.3) : primary(palette()));
            painter.drawText(restingTextRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
            return;
        }
    }
    QLineEdit::paintEvent(event);
}

} // namespace zelvio

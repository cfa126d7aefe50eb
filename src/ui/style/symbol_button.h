#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace zelvio::ui {

// A plain button that draws one symbol centred in a fixed square on a filled shape (a
// rounded square or a circle), with an optional hover fill and an optional number badge
// at its bottom centre. The owner picks the colours; nothing is drawn by the style.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Shape { RoundedSquare, Circle };

    explicit SymbolButton(const QString& symbol, int frameSize, int symbolSize, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    void setSymbolSize(int size);
    void setShape(Shape shape, qreal cornerRadius = 8);
    QColor foreground() const { return m_foreground; }
    void setForeground(const QColor& color);
    QColor background() const { return m_background; }
    void setBackground(const QColor& color);
    // Drawn instead of the background while the pointer is over the button; invalid: none.
    void setHoverBackground(const QColor& color);
    // Thin outline around a circle; invalid: none.
    void setOutline(const QColor& color);
    bool isHovered() const { return m_isHovered; }
    // Empty: no badge.
    QString badgeText() const { return m_badge; }
    void setBadgeText(const QString& text);
    // The symbol drawn heavier (a selected tab).
    void setEmphasised(bool emphasised);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    int m_frame;
    int m_symbolSize;
    Shape m_shape = Shape::RoundedSquare;
    qreal m_radius = 8;
    QColor m_foreground;
    QColor m_background = Qt::transparent;
    QColor m_hoverBackground;
    QColor m_outline;
    QString m_badge;
    bool m_isHovered = false;
    bool m_emphasised = false;
};

} // namespace zelvio::ui

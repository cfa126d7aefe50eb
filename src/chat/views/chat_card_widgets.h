#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace zelvio {

// The frame the question and permission cards share: a translucent rounded panel (radius 16)
// with an orange outline and a soft shadow, at most 400 wide, its content stacked 12 apart.
class ChatCardFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 400;

    explicit ChatCardFrame(QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_layout; }

    // As wide as a card may be: a host that centres it gives it that much where it can, and
    // the wrapped texts inside are laid out for it.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};

// A capsule button: a title (and, when highlighted, a check mark before it) in its colour on
// the card's material, or on a fill of its own, outlined in that colour; a highlighted one is
// drawn 5% larger with a stronger outline.
class ChatCapsuleButton : public QAbstractButton {
    Q_OBJECT

public:
    ChatCapsuleButton(const QString& title, const QColor& color, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    // Outline colour, and title colour too unless one was set apart.
    void setColor(const QColor& color);
    // The colour of title and check mark; the button's colour unless set.
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    // A capsule filled with `fill` instead of the card's material (an invalid colour: the
    // material again).
    void setFill(const QColor& fill);
    QColor fill() const { return m_fill; }
    void setFontPixelSize(int pixels, QFont::Weight weight);
    void setVerticalPadding(int padding);
    void setOutlineOpacity(double normal, double highlighted);
    // Moves to the highlighted look (or back) over 0.2 seconds.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_isHighlighted; }
    // 0 for the plain look, 1 for the highlighted one, in between while it changes.
    double highlightProgress() const { return m_highlightProgress; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QColor m_textColor;
    QColor m_fill;
    int m_padding = 12;
    double m_outlineOpacity = 0.4;
    double m_highlightedOutlineOpacity = 0.6;
    bool m_isHighlighted = false;
    double m_highlightProgress = 0;
    QVariantAnimation* m_highlightAnimation;
    bool m_hasOwnTextColor = false;
};

// An answer of the question card: its label and, when given, up to two lines of description,
// on the material in a rounded rectangle outlined in blue; clickable all over.
class ChatOptionButton : public QAbstractButton {
    Q_OBJECT

public:
    ChatOptionButton(const QString& label, const std::optional<QString>& description, QWidget* parent = nullptr);

    QLabel* labelText() const { return m_label; }
    QLabel* descriptionText() const { return m_description; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    QLabel* m_description = nullptr;
};

// A label that shows outside text verbatim: plain text, control characters made visible, cut
// to `maxLength` with the whole text in its tooltip.
QLabel* makePlainLabel(const QString& text, qsizetype maxLength, QWidget* parent);
void setPlainLabelText(QLabel* label, const QString& text, qsizetype maxLength);

} // namespace zelvio

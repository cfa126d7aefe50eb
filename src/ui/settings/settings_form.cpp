/*
 * Provides the building blocks the settings pages share: page layout, titled sections, labels and
 * tinted symbols. A page calls pageLayout once, adds sections with addSection and fills each
 * through rows, which finds the section's inner layout by its object name. The label helpers build
 * on plainLabel, so their text is not read as markup. Widgets made without a parent get one when
 * their layout is attached to a widget.
 */
#include "ui/settings/settings_form.h"

#include "ui_base/tinted_symbol.h"

#include <QColor>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvio::settings_form {

// The layout installs itself on the page, which must not have one yet. Sections sit 16 apart.
QVBoxLayout* pageLayout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    return layout;
}

QIcon symbolIcon(const QString& symbol, const QColor& color, int size)
{
    // Design names of the settings pages and the outline drawing that stands for each.
    static const QHash<QString, QString> files {
        { QStringLiteral("rectangle.on.rectangle"), QStringLiteral("app-window") },
        { QStringLiteral("sun.max"), QStringLiteral("sun") },
        { QStringLiteral("moon"), QStringLiteral("moon") },
        { QStringLiteral("paintbrush"), QStringLiteral("paintbrush") },
        { QStringLiteral("gearshape"), QStringLiteral("settings") },
        { QStringLiteral("desktopcomputer"), QStringLiteral("monitor") },
        { QStringLiteral("globe"), QStringLiteral("globe") },
        { QStringLiteral("speaker.wave.2.fill"), QStringLiteral("volume-2") },
        { QStringLiteral("bell.badge"), QStringLiteral("bell-dot") },
        { QStringLiteral("waveform.badge.mic"), QStringLiteral("audio-waveform") },
        { QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("radio") },
        { QStringLiteral("iphone"), QStringLiteral("smartphone") },
        { QStringLiteral("sparkles"), QStringLiteral("sparkles") },
        { QStringLiteral("lock.shield"), QStringLiteral("shield") },
        { QStringLiteral("slider.horizontal.3"), QStringLiteral("sliders-horizontal") },
        { QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("refresh-cw") },
        { QStringLiteral("gear"), QStringLiteral("settings") },
    };
    // For example, sun.max gives sun and so :/settings/symbols/sun.svg, while gear and gearshape
    // both lead to settings.svg.
    const QString file = files.value(symbol);
    if (file.isEmpty())
        return {};
    return ui_base::tintedSymbol(QStringLiteral(":/settings/symbols/") + file + QStringLiteral(".svg"), color, size);
}

namespace {

// A section header's symbol, drawn again in the text colour when the palette changes.
class HeaderSymbol : public QLabel {
public:
    HeaderSymbol(QString symbol, QWidget* parent)
        : QLabel(parent)
        , m_symbol(std::move(symbol))
    {
        setObjectName(QStringLiteral("headerSymbol"));
        setProperty("symbol", m_symbol);
        draw();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            draw();
    }

private:
    void draw()
    {
        // The symbol is a square as high as a line of the label's font, so its size goes with the
        // text.
        const int size = fontMetrics().height();
        setPixmap(symbolIcon(m_symbol, palette().color(QPalette::WindowText), size).pixmap(size, size));
    }

    QString m_symbol;
};

} // namespace

// Stacks up to three parts in the box: the header row (only with a symbol), the rows layout, and
// the footer. Without a symbol the header is the box's own title; with one that title stays empty,
// so the text does not appear twice.
QGroupBox* addSection(QBoxLayout* layout, const QString& header, const QString& footer, const QString& objectName,
                      const QString& symbol)
{
    auto* section = new QGroupBox(symbol.isEmpty() ? header : QString());
    section->setObjectName(objectName);
    auto* sectionLayout = new QVBoxLayout(section);
    if (!symbol.isEmpty()) {
        // A group box title cannot hold a picture: the header is a row of its own.
        auto* headerRow = new QHBoxLayout;
        headerRow->setSpacing(6);
        headerRow->addWidget(new HeaderSymbol(symbol, section));
        QLabel* title = plainLabel(header, section);
        title->setObjectName(QStringLiteral("headerText"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        headerRow->addWidget(title);
        headerRow->addStretch();
        sectionLayout->addLayout(headerRow);
    }
    auto* body = new QVBoxLayout;
    // rows() searches for this name, so both must change together.
    body->setObjectName(QStringLiteral("rows"));
    sectionLayout->addLayout(body);
    if (!footer.isEmpty()) {
        QLabel* footerLabel = captionLabel(footer, section);
        footerLabel->setObjectName(QStringLiteral("footer"));
        sectionLayout->addWidget(footerLabel);
    }
    layout->addWidget(section);
    return section;
}

QVBoxLayout* rows(QGroupBox* section)
{
    // findChild also searches nested children, which is needed because this layout sits inside the
    // section's own layout. A box without such a layout gives null.
    return section->findChild<QVBoxLayout*>(QStringLiteral("rows"));
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses the format and would render text that looks like HTML as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    // Relative to the label's own size: 10 pt becomes 8.5 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    // A palette role, not a fixed colour, so the caption follows a palette change.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* headlineLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget* stackedLabel(const QString& title, const QString& description, QLabel** descriptionOut)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(headlineLabel(title));
    QLabel* caption = captionLabel(description);
    layout->addWidget(caption);
    // Lets a caller change the caption later, as GeneralSettingsView does for the sleep
    // description. The box still owns the label, so the pointer lasts only as long as the box.
    if (descriptionOut)
        *descriptionOut = caption;
    return box;
}

} // namespace zelvio::settings_form

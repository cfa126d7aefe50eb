/*
 * Shows the raw event log as a searchable list with a toolbar above and a status line below. The
 * source buttons and the search field set the filter of a RawEventsModel, whose row signals bring
 * the list and the count up to date. The delegate paints the rows from the model, and a click
 * flips a row's expanded state and opens or closes a persistent editor that holds its full
 * content. Recording, clearing and copying go to the logger, which may be null; those buttons then
 * have no log to act on and the list stays empty.
 */
#include "diagnostics/views/raw_events_view.h"

#include "diagnostics/views/diagnostic_style.h"
#include "diagnostics/views/raw_events_model.h"
#include "statemachines/text_prefix.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace diagnostics;

namespace {

// Shared by sizeHint, paint and updateEditorGeometry, which must agree on the row's layout or the
// editor would cover the header or leave the row.
constexpr int rowPadding = 4;
// The button-group id of "every source" (the others are the sources' own values).
constexpr int allSourcesId = 100;
// Limits the content part of an expanded row, in pixels; longer content scrolls inside the editor.
constexpr int maxExpandedHeight = 200;

QColor sourceColor(RawEvent::EventSource source)
{
    // There is no default case, so a compiler can point out a new source that has no colour; until
    // it gets one it is drawn gray.
    switch (source) {
    case RawEvent::EventSource::claudeCode:
        return systemColor(SystemColor::orange);
    case RawEvent::EventSource::openCode:
        return systemColor(SystemColor::blue);
    case RawEvent::EventSource::system:
        break;
    }
    return QColor(Qt::gray);
}

// Draws a row's header (time, source badge, type, chevron) and, collapsed, the one-line
// preview; an expanded row's full content sits in a read-only text editor below the header.
class EventRowDelegate : public QStyledItemDelegate {
public:
    // The model must be the one the list shows, because index rows are passed straight to eventAt
    // without any mapping through a proxy.
    explicit EventRowDelegate(RawEventsModel* model, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    int headerHeight() const { return QFontMetrics(captionFont(false, true)).height() + 4; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int previewHeight = QFontMetrics(caption2Font(false, true)).height();
        // Padding, header, a gap of 4, the preview, padding: with a header of 20 and a preview
        // line of 14 pixels the row is 4 + 20 + 4 + 14 + 4 = 46 high.
        int height = rowPadding + headerHeight() + 4 + previewHeight + rowPadding;
        if (m_model->isExpanded(index)) {
            const RawEvent* event = m_model->eventAt(index.row());
            const int lines = event ? int(event->content.count(QLatin1Char('\n'))) + 1 : 1;
            // Counts line breaks only, which suffices because the editor does not wrap. At 14
            // pixels a line, 3 lines need 3 * 14 + 20 = 62, while 13 lines would need 202 and are
            // held at 200.
            const int content = std::min(maxExpandedHeight, lines * previewHeight + 16 + 4);
            height = rowPadding + headerHeight() + 4 + content + rowPadding;
        }
        return QSize(option.rect.width(), height);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A row can outlive its record for a moment while the log changes; it is then left blank
        // instead of being read out of range.
        const RawEvent* event = m_model->eventAt(index.row());
        if (!event)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QRect line = option.rect.adjusted(6, rowPadding, -6, 0);
        line.setHeight(headerHeight());

        const QFont time = captionFont(false, true);
        painter->setFont(time);
        painter->setPen(secondaryColor());
        const QString timeText = localTimeOfDay(event->timestamp);
        const int timeWidth = QFontMetrics(time).horizontalAdvance(timeText);
        painter->drawText(line, Qt::AlignVCenter | Qt::AlignLeft, timeText);

        const QFont badgeFont = caption2Font(true);
        const QString source = RawEvent::toString(event->source);
        // The text's width plus 6 pixels on either side; the type's place is measured from the
        // badge's right edge, so the columns shift with the source's name.
        const QRect badge(line.left() + timeWidth + 8, line.top() + 1,
                          QFontMetrics(badgeFont).horizontalAdvance(source) + 12, line.height() - 2);
        QPainterPath path;
        path.addRoundedRect(badge, 4, 4);
        painter->fillPath(path, withAlpha(sourceColor(event->source), 0.2));
        painter->setFont(badgeFont);
        painter->setPen(sourceColor(event->source));
        painter->drawText(badge, Qt::AlignCenter, source);

        QFont typeFont = captionFont(false, true);
        typeFont.setWeight(QFont::Medium);
        painter->setFont(typeFont);
        painter->setPen(option.palette.color(QPalette::Text));
        // Starts 8 pixels after the badge and leaves room for the chevron: with the badge ending
        // at 120 and the line at 400, the type gets 250 pixels, 128 to 377, and the chevron begins
        // at 386.
        const QRect typeRect(badge.right() + 8, line.top(), line.right() - badge.right() - 30, line.height());
        painter->drawText(typeRect, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(typeFont).elidedText(event->type, Qt::ElideRight, typeRect.width()));

        const bool expanded = m_model->isExpanded(index);
        symbol(expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), secondaryColor(), 12)
            .paint(painter, QRect(line.right() - 14, line.center().y() - 6, 12, 12));

        // An expanded row paints no preview, since the editor lies over that area.
        if (!expanded) {
            const QFont previewFont = caption2Font(false, true);
            painter->setFont(previewFont);
            painter->setPen(secondaryColor());
            QString preview = RawEventsModel::preview(event->content);
            // The text is cut to 100 characters first, then its line breaks become spaces to keep
            // it on one line, and last it is elided to the width of the row.
            preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QRect previewRect(line.left(), line.bottom() + 4, line.width(), QFontMetrics(previewFont).height());
            painter->drawText(previewRect, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(previewFont).elidedText(preview, Qt::ElideRight, previewRect.width()));
        }
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new QPlainTextEdit(parent);
        editor->setObjectName(QStringLiteral("expandedContent"));
        editor->setReadOnly(true);
        editor->setLineWrapMode(QPlainTextEdit::NoWrap);
        editor->setFont(caption2Font(false, true));
        editor->setFrameShape(QFrame::NoFrame);
        // The content is copied into the editor once, here. The list opens this editor through
        // openPersistentEditor and not for editing, hence the read-only flag.
        if (const RawEvent* event = m_model->eventAt(index.row()))
            editor->setPlainText(event->content);
        return editor;
    }

    // Must stay empty: the base version would fill the editor from Qt::EditRole, for which the
    // model returns nothing, and so wipe the text that createEditor has set.
    void setEditorData(QWidget*, const QModelIndex&) const override { }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The same offsets as in sizeHint: below padding, header and gap, and up to the bottom
        // padding, which leaves the editor exactly the content height counted there.
        editor->setGeometry(option.rect.adjusted(6, rowPadding + headerHeight() + 4, -6, -rowPadding));
    }

private:
    RawEventsModel* m_model;
};

QToolButton* toolButton(const QString& symbolName, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbol(symbolName, secondaryColor(), 14));
    button->setToolTip(tip);
    return button;
}

} // namespace

RawEventsView::RawEventsView(RawEventLogger* logger, QWidget* parent)
    : QWidget(parent)
    , m_logger(logger)
    , m_model(new RawEventsModel(logger, this))
{
    setObjectName(QStringLiteral("rawEventsView"));
    setMinimumSize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 10, 12, 10);
    toolbar->setSpacing(12);
    m_sources = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // The system source has no segment; its records appear only while every source is shown.
    const QList<std::pair<QString, int>> choices {
        { catalogText(QStringLiteral("Todos")), allSourcesId },
        { QStringLiteral("Claude"), int(RawEvent::EventSource::claudeCode) },
        { QStringLiteral("OpenCode"), int(RawEvent::EventSource::openCode) },
    };
    for (const auto& [text, id] : choices) {
        auto* segment = new QPushButton(text, this);
        segment->setCheckable(true);
        segment->setChecked(id == allSourcesId);
        m_sources->addButton(segment, id);
        segments->addWidget(segment);
    }
    toolbar->addLayout(segments);
    toolbar->addStretch();
    auto* searchBox = new QHBoxLayout;
    searchBox->setSpacing(6);
    auto* magnifier = new QLabel(this);
    magnifier->setPixmap(symbol(QStringLiteral("search"), secondaryColor(), 14).pixmap(14, 14));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(catalogText(QStringLiteral("Buscar eventos...")));
    m_search->setFixedWidth(160);
    m_clearSearch = toolButton(QStringLiteral("circle-x"), QString(), this);
    m_clearSearch->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearSearch->hide();
    searchBox->addWidget(magnifier);
    searchBox->addWidget(m_search);
    searchBox->addWidget(m_clearSearch);
    toolbar->addLayout(searchBox);
    layout->addLayout(toolbar);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("eventList"));
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is also given as its parent and
    // deletes it.
    m_list->setItemDelegate(new EventRowDelegate(m_model, m_list));
    // Expanded and collapsed rows differ in height, so the list may not measure one row and use
    // its size for the rest.
    m_list->setUniformItemSizes(false);
    // An expanded row can be over 200 pixels high; scrolling by whole items would jump past it in
    // one step.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_list, 1);

    auto* status = new QHBoxLayout;
    status->setContentsMargins(12, 8, 12, 8);
    status->setSpacing(16);
    m_recording = new QToolButton(this);
    m_recording->setObjectName(QStringLiteral("recordingSwitch"));
    m_recording->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_recording->setAutoRaise(true);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_count->setFont(caption2Font());
    m_autoScroll = new QCheckBox(catalogText(QStringLiteral("Auto-scroll")), this);
    m_autoScroll->setObjectName(QStringLiteral("autoScrollSwitch"));
    m_autoScroll->setIcon(symbol(QStringLiteral("arrow-down-to-line"), secondaryColor(), 12));
    m_autoScroll->setChecked(true);
    auto* copy = toolButton(QStringLiteral("copy"), catalogText(QStringLiteral("Copiar al portapapeles")), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto* clear = toolButton(QStringLiteral("trash-2"), catalogText(QStringLiteral("Limpiar eventos")), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    status->addWidget(m_recording);
    status->addWidget(m_count);
    status->addStretch();
    status->addWidget(m_autoScroll);
    status->addWidget(copy);
    status->addWidget(clear);
    layout->addLayout(status);

    connect(m_sources, &QButtonGroup::idClicked, this, [this](int id) {
        // No value means no filter. The other ids were made from the enum's values in the list of
        // choices, which is why they can be cast back.
        m_model->setSourceFilter(id == allSourcesId ? std::nullopt : std::optional(RawEvent::EventSource(id)));
        for (QAbstractButton* button : m_sources->buttons())
            button->setChecked(m_sources->id(button) == id);
        refreshStatus();
    });
    // The one path for typed text, setSearchText and the clear button: each changes the field, and
    // its signal updates the filter and shows or hides the clear button.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setSearchText(text);
        m_clearSearch->setVisible(!text.isEmpty());
        refreshStatus();
    });
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // Toggle first, since the choice between opening and closing the editor reads the new
        // state. The index stays valid because toggling changes neither the number nor the order
        // of rows.
        m_model->toggleExpanded(index);
        if (m_model->isExpanded(index))
            m_list->openPersistentEditor(index);
        else
            m_list->closePersistentEditor(index);
        // The row's height has changed, so the list must ask sizeHint again and move the rows
        // below.
        m_list->doItemsLayout();
    });
    connect(m_recording, &QToolButton::clicked, this, [this] {
        if (m_logger)
            m_logger->setIsActive(!m_logger->isActive());
    });
    connect(copy, &QToolButton::clicked, this, &RawEventsView::copyToClipboard);
    connect(clear, &QToolButton::clicked, this, [this] {
        if (m_logger)
            m_logger->clear();
    });
    // Follows the size of the whole log and not the inserted rows, so that rows which reappear
    // when a filter is loosened do not by themselves scroll the list.
    connect(m_model, &RawEventsModel::logSizeChanged, this, &RawEventsView::scrollToNewest);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &RawEventsView::refreshStatus);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &RawEventsView::refreshStatus);
    connect(m_model, &QAbstractItemModel::modelReset, this, &RawEventsView::refreshStatus);
    // The switch changes its look through this signal and not in its click handler, so it also
    // follows a change made on the compact card.
    if (m_logger)
        connect(m_logger, &RawEventLogger::isActiveChanged, this, &RawEventsView::refreshStatus);
    refreshStatus();
}

bool RawEventsView::isAutoScrollOn() const
{
    return m_autoScroll->isChecked();
}

void RawEventsView::setAutoScroll(bool on)
{
    m_autoScroll->setChecked(on);
}

void RawEventsView::selectSource(std::optional<RawEvent::EventSource> source)
{
    // Clicks the button instead of setting the filter directly, because idClicked is only emitted
    // for a click and carries the model's update with it. A source without a button, such as
    // system, is ignored.
    if (QAbstractButton* button = m_sources->button(source ? int(*source) : allSourcesId))
        button->click();
}

void RawEventsView::setSearchText(const QString& text)
{
    m_search->setText(text);
}

QString RawEventsView::countText() const
{
    return m_count->text();
}

void RawEventsView::copyToClipboard()
{
    // The logger writes the export itself and is told nothing of the filter or search set here.
    // Without a logger the clipboard receives an empty text.
    QGuiApplication::clipboard()->setText(m_logger ? m_logger->exportText() : QString());
}

void RawEventsView::refreshStatus()
{
    const bool active = m_logger && m_logger->isActive();
    m_recording->setText(catalogText(active ? QStringLiteral("Grabando") : QStringLiteral("Pausado")));
    m_recording->setIcon(symbol(QStringLiteral("circle-dot"), active ? QColor(Qt::red) : withAlpha(Qt::gray, 0.5), 12));
    // Counts the rows that pass the filter, unlike the compact card, which counts the whole log.
    setPlainText(m_count, eventCountText(m_model->rowCount()), secondaryColor());
}

void RawEventsView::scrollToNewest()
{
    // An empty list has no last row to scroll to; this happens after a clear or when the filter
    // matches nothing.
    if (!isAutoScrollOn() || m_model->rowCount() == 0)
        return;
    m_list->scrollTo(m_model->index(m_model->rowCount() - 1), QAbstractItemView::PositionAtBottom);
}

} // namespace zelvio

/*
 * Draws the body shared by the state-machine cards and keeps it current. A subclass calls build()
 * once from its constructor; after that refresh() pulls the state, rows, last transition and
 * counts through the virtual methods and writes them into the existing widgets. Change notices go
 * through requestRefresh() to the FrameRefresh helper, which calls refresh() back, while a direct
 * refresh() redraws at once. The list button toggles the history popover, which refresh() also
 * keeps up to date while it is open.
 */
#include "diagnostics/views/state_machine_content_view.h"

#include "diagnostics/views/debug_card.h"
#include "diagnostics/views/diagnostic_style.h"
#include "ui_base/frame_refresh.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace diagnostics;

namespace {

// Has no Q_OBJECT macro, so setDotColor() recognises it with dynamic_cast and not with
// qobject_cast.
class Dot : public QWidget {
public:
    Dot(const QColor& color, int diameter, QWidget* parent)
        : QWidget(parent)
        , color(color)
    {
        setFixedSize(diameter, diameter);
    }

    // Writing this field does not repaint by itself; the writer must call update(), as
    // setDotColor() does.
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An outline would be cut off at the widget's edge, because the ellipse fills the whole
        // rect.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect());
    }
};

// The text goes in through setPlainText() and not through the QLabel constructor, whose default
// format detection could read text with tags as rich text.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    setPlainText(label, text, color);
    return label;
}

QToolButton* symbolButton(const QString& symbolName, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbol(symbolName, secondaryColor(), 14));
    button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QWidget* makeDot(const QColor& color, int diameter, QWidget* parent)
{
    return new Dot(color, diameter, parent);
}

// Accepts any widget pointer: one that makeDot() did not make, or null, fails the cast and is left
// alone.
void setDotColor(QWidget* dot, const QColor& color)
{
    if (auto* circle = dynamic_cast<Dot*>(dot)) {
        circle->color = color;
        circle->update();
    }
}

// One row's widgets, made once and then only updated: a card redrawn for every event of a
// flood must not make and destroy widgets each time.
struct StateMachineContentView::RowWidgets {
    // Decides which of value and dot is created. The other stays null, so show() has to branch on
    // the kind too.
    Row::Kind kind;
    QWidget* row;
    QLabel* label;
    QLabel* value;   // context rows
    QWidget* dot;    // indicator rows
    // The row last written. It is empty until the first show(), so that call writes even a row
    // whose fields are all defaults.
    std::optional<Row> shown;

    // The other widgets are children of row, so deleting row frees them all. Copying this struct
    // copies the pointers only, and its destruction deletes no widget.
    RowWidgets(Row::Kind kind, QWidget* parent)
        : kind(kind)
        , row(new QWidget(parent))
        , label(nullptr)
        , value(nullptr)
        , dot(nullptr)
    {
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        if (kind == Row::Kind::indicator) {
            dot = makeDot(Qt::gray, 6, row);
            layout->addWidget(dot);
            label = makeLabel(QString(), caption2Font(false, true), secondaryColor(), row);
            layout->addWidget(label);
            layout->addStretch();
            return;
        }
        label = makeLabel(QString(), caption2Font(false, true), secondaryColor(), row);
        layout->addWidget(label);
        value = makeLabel(QString(), caption2Font(false, true), row->palette().color(QPalette::WindowText), row);
        value->setObjectName(QStringLiteral("value"));
        value->setWordWrap(false);
        value->setMinimumWidth(0);
        // Ignored lets the layout make the value narrower than its text, so a long value is cut at
        // the edge and does not widen the card. The tooltip carries the whole value.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(value, 1);
    }

    void show(const Row& wanted)
    {
        // Row's equality compares all its fields, so a change in one is enough to rewrite the row,
        // while an unchanged row touches no widget.
        if (shown == wanted)
            return;
        if (kind == Row::Kind::indicator) {
            row->setProperty("isOn", wanted.isOn);
            setDotColor(dot, wanted.isOn ? systemColor(SystemColor::green) : withAlpha(Qt::gray, 0.3));
            setPlainText(label, wanted.label, wanted.isOn ? row->palette().color(QPalette::WindowText) : secondaryColor());
        } else {
            setPlainText(label, wanted.label + QLatin1Char(':'));
            setPlainText(value, wanted.value);
            // A tooltip detects its format from the text; escaping keeps an angle bracket in the
            // value from starting a tag.
            value->setToolTip(wanted.value.toHtmlEscaped());
        }
        shown = wanted;
    }
};

StateMachineContentView::StateMachineContentView(QWidget* parent)
    : QWidget(parent)
    , m_frameRefresh(new ui_base::FrameRefresh(this, [this] { refresh(); }))
{
}

// Defined here because destroying the list of RowWidgets needs the complete type, which the header
// only declares.
StateMachineContentView::~StateMachineContentView() = default;

void StateMachineContentView::requestRefresh()
{
    m_frameRefresh->request();
}

quint64 StateMachineContentView::redrawCount() const
{
    return m_frameRefresh->redrawCount();
}

// Matches rows to widgets by position, not by label. Going from three rows to two rewrites the
// first two and hides the third, whose widgets are used again when a third row returns.
void StateMachineContentView::updateRows(const QList<Row>& rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i < m_rowWidgets.size() && m_rowWidgets[i].kind != rows[i].kind) {
            // A row of another kind in this place (the subclasses keep one kind): remake it.
            delete m_rowWidgets[i].row;
            m_rowWidgets[i] = RowWidgets(rows[i].kind, this);
            // Deleting the old row removed it from the layout, so inserting at i fills the same
            // place. Hidden rows keep their layout items, which keeps the indexes of m_rows and
            // m_rowWidgets equal.
            m_rows->insertWidget(int(i), m_rowWidgets[i].row);
        }
        // i grows by one from zero, so an index past the end equals the size and a single append
        // is enough.
        if (i >= m_rowWidgets.size()) {
            m_rowWidgets.append(RowWidgets(rows[i].kind, this));
            m_rows->addWidget(m_rowWidgets.last().row);
        }
        m_rowWidgets[i].show(rows[i]);
        // A reused row may have been hidden by an earlier, shorter list, and RowWidgets::show()
        // changes content, not visibility.
        m_rowWidgets[i].row->setVisible(true);
    }
    // Rows no longer wanted (a tool that ended) stay, hidden, for the next time.
    for (qsizetype i = rows.size(); i < m_rowWidgets.size(); ++i)
        m_rowWidgets[i].row->setVisible(false);
}

void StateMachineContentView::build(const QString& bodyTitle, const QString& copyHelp, HistorySource history)
{
    const QColor orange = systemColor(SystemColor::orange);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_dot = makeDot(Qt::gray, 10, this);
    m_stateName = makeLabel(QString(), captionFont(true, true), palette().color(QPalette::WindowText), this);
    m_stateName->setObjectName(QStringLiteral("stateName"));
    auto* copy = symbolButton(QStringLiteral("clipboard-copy"), copyHelp, this);
    copy->setObjectName(QStringLiteral("copyDumpButton"));
    header->addWidget(m_dot);
    header->addWidget(m_stateName);
    header->addStretch();
    header->addWidget(copy);
    layout->addLayout(header);
    layout->addWidget(makeDivider(0.5, this));

    layout->addWidget(makeLabel(bodyTitle, caption2Font(true), secondaryColor(), this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    layout->addLayout(m_rows);

    // One wrapper widget lets refresh() hide the divider, the caption and both labels with a
    // single call; m_ignoredBadge does the same for its icon and number.
    m_lastBlock = new QWidget(this);
    auto* last = new QVBoxLayout(m_lastBlock);
    last->setContentsMargins(0, 0, 0, 0);
    last->setSpacing(4);
    last->addWidget(makeDivider(0.5, m_lastBlock));
    last->addWidget(makeLabel(QStringLiteral("Last Transition"), caption2Font(), secondaryColor(), m_lastBlock));
    m_lastStates = makeLabel(QString(), caption2Font(false, true), palette().color(QPalette::WindowText), m_lastBlock);
    m_lastStates->setObjectName(QStringLiteral("lastTransition"));
    m_lastEvent = makeLabel(QString(), caption2Font(false, true), orange, m_lastBlock);
    m_lastEvent->setObjectName(QStringLiteral("lastEvent"));
    last->addWidget(m_lastStates);
    last->addWidget(m_lastEvent);
    layout->addWidget(m_lastBlock);

    auto* footer = new QHBoxLayout;
    m_count = makeLabel(QString(), caption2Font(), secondaryColor(), this);
    m_count->setObjectName(QStringLiteral("transitionCount"));
    m_ignoredBadge = new QWidget(this);
    m_ignoredBadge->setObjectName(QStringLiteral("ignoredBadge"));
    m_ignoredBadge->setToolTip(QStringLiteral("Eventos ignorados (sin transición definida)"));
    auto* badge = new QHBoxLayout(m_ignoredBadge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(2);
    auto* warning = new QLabel(m_ignoredBadge);
    warning->setPixmap(symbol(QStringLiteral("triangle-alert"), orange, 10).pixmap(10, 10));
    m_ignoredNumber = makeLabel(QString(), caption2Font(), orange, m_ignoredBadge);
    badge->addWidget(warning);
    badge->addWidget(m_ignoredNumber);
    m_listButton = symbolButton(QStringLiteral("list"), QString(), this);
    m_listButton->setObjectName(QStringLiteral("listButton"));
    footer->addWidget(m_count);
    footer->addWidget(m_ignoredBadge);
    footer->addStretch();
    footer->addWidget(m_listButton);
    layout->addLayout(footer);

    // The popover takes over the callbacks, so history must not be used after this line. The
    // parent ties the popover's lifetime to the card.
    m_popover = new StateMachineHistoryPopover(std::move(history), this);
    m_popover->hide();

    connect(copy, &QToolButton::clicked, this, &StateMachineContentView::copyDump);
    connect(m_listButton, &QToolButton::clicked, this, &StateMachineContentView::toggleHistory);
    // Every widget that refresh() writes to exists by now. This first call fills the empty labels
    // without waiting for the controller to change.
    refresh();
}

bool StateMachineContentView::isShowingHistory() const
{
    // Before build() there is no popover, which counts as not showing.
    return m_popover && m_popover->isVisible();
}

void StateMachineContentView::toggleHistory()
{
    if (isShowingHistory()) {
        m_popover->hide();
        return;
    }
    // The order matters: a closed popover gets no updates from the card, so its rows are renewed
    // first, then it is sized to them, and only then placed.
    m_popover->refresh();
    m_popover->adjustSize();
    // The popover is a window of its own, so it needs global coordinates. Its right edge lines up
    // with the button's: an anchor at x 900 and a width of 300 put its left edge at 600.
    const QPoint anchor = m_listButton->mapToGlobal(QPoint(m_listButton->width(), m_listButton->height()));
    m_popover->move(anchor - QPoint(m_popover->width(), 0));
    m_popover->show();
}

void StateMachineContentView::copyDump()
{
    // The dump is made at the click, so it does not wait for a redraw that is still pending.
    QGuiApplication::clipboard()->setText(dumpText());
}

// Reads every value afresh from the subclass, so requests merged into one redraw lose nothing: the
// card ends with the latest state.
void StateMachineContentView::refresh()
{
    // A refresh before build() has run would otherwise reach widgets that do not exist yet.
    if (!m_stateName)
        return;
    setDotColor(m_dot, dotColor());
    setPlainText(m_stateName, stateName());
    updateRows(rows());

    const std::optional<LastTransition> last = lastTransition();
    // While hidden, the labels keep their old text; the call that shows the block again also
    // rewrites both.
    m_lastBlock->setVisible(last.has_value());
    if (last) {
        setPlainText(m_lastStates, last->fromState + QStringLiteral(" -> ") + last->toState);
        setPlainText(m_lastEvent, QStringLiteral("on: ") + last->event);
    }
    setPlainText(m_count, QStringLiteral("Transitions: %1").arg(transitionCount()));
    const int ignored = ignoredCount();
    m_ignoredBadge->setVisible(ignored > 0);
    setPlainText(m_ignoredNumber, QString::number(ignored));
    // The popover rebuilds all its rows on a refresh, so that work is skipped while it is closed;
    // toggleHistory() catches up on opening.
    if (isShowingHistory())
        m_popover->refresh();
}

} // namespace zelvio

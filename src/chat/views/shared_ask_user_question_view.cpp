/*
 * Builds the card for the current question out of child widgets, and discards and rebuilds them
 * when the question or the palette changes. setQuestionData() stores the data and calls rebuild(),
 * which first empties the content layout through clearContent() and then adds progress, header,
 * question, option buttons and cancel from top to bottom. Clicks go out through the two callbacks;
 * the card changes no state of its own on a click.
 */
#include "chat/views/shared_ask_user_question_view.h"

#include "chat/views/chat_style.h"
#include "chat/views/chat_symbols.h"
#include "chat/views/chat_text.h"
#include "l10n/l10n.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QVBoxLayout>

#include <limits>

namespace zelvio {

namespace {

constexpr qsizetype kWholeText = std::numeric_limits<qsizetype>::max();

} // namespace

SharedAskUserQuestionView::SharedAskUserQuestionView(QWidget* parent) : ChatCardFrame(parent)
{
    setObjectName(QStringLiteral("askUserQuestionCard"));
    rebuild();
}

void SharedAskUserQuestionView::setQuestionData(const AskUserQuestionData& data)
{
    // Compared before the assignment below overwrites the old data. When questions and index are
    // unchanged the data is stored but the widgets stay, so a repeated update does not replace a
    // button while it is being pressed.
    const bool sameQuestion = data.questions == m_data.questions && data.currentIndex == m_data.currentIndex;
    m_data = data;
    if (sameQuestion)
        return;
    rebuild();
}

void SharedAskUserQuestionView::changeEvent(QEvent* event)
{
    ChatCardFrame::changeEvent(event);
    // The colours are taken from the palette when the content is made: a theme switch makes it
    // again.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}

void SharedAskUserQuestionView::clearContent()
{
    // takeAt() hands over the item but leaves its widget alive as a child of the card, so widgets
    // need their own deletion. Going one layout deep is enough, as rebuild() puts only widgets and
    // stretches in the header row and the options column.
    QVBoxLayout* layout = contentLayout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deferred, because a click handler may lead back here through setQuestionData() while the
        // clicked button is still emitting its signal.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        if (QLayout* child = item->layout()) {
            while (QLayoutItem* inner = child->takeAt(0)) {
                if (QWidget* widget = inner->widget())
                    widget->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    // The accessors hand these out, so they must not outlive the widgets; without a current
    // question they stay null.
    m_progress = nullptr;
    m_header = nullptr;
    m_question = nullptr;
    m_options.clear();
    m_cancel = nullptr;
}

void SharedAskUserQuestionView::rebuild()
{
    clearContent();
    const std::optional<AskUserQuestionItem> current = m_data.currentQuestion();
    if (!current) {
        updateGeometry();
        return;
    }
    const ChatStyle style = ChatStyle::fromPalette(palette());
    QVBoxLayout* layout = contentLayout();

    if (m_data.questions.size() >= 2) {
        // The index counts from zero, so index 1 of 3 reads "2/3".
        const QString progress = L10n::lookup(QStringLiteral("%1/%2"))
                                     .arg(QLocale().toString(m_data.currentIndex + 1), QLocale().toString(qint64(m_data.questions.size())));
        m_progress = makePlainLabel(progress, 40, this);
        m_progress->setObjectName(QStringLiteral("progress"));
        m_progress->setFont(style.caption);
        QPalette secondary = m_progress->palette();
        secondary.setColor(QPalette::WindowText, style.secondary);
        m_progress->setPalette(secondary);
        layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    }

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setTextFormat(Qt::PlainText);
    const int symbolSize = QFontMetrics(style.headline).height();
    symbol->setPixmap(ChatSymbols::pixmap(QStringLiteral("questionmark.bubble"), style.orange, symbolSize, devicePixelRatioF()));
    // Header and question are shown whole, wrapped to the card's width.
    m_header = makePlainLabel(current->header.value_or(L10n::question()), kWholeText, this);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setFont(style.headline);
    m_header->setWordWrap(true);
    // Starts from the label's own text, so whatever makePlainLabel() did to it is kept.
    m_header->setText(breakableText(m_header->text()));
    headerRow->addStretch();
    headerRow->addWidget(symbol, 0, Qt::AlignVCenter);
    headerRow->addWidget(m_header, 0, Qt::AlignVCenter);
    headerRow->addStretch();
    layout->addLayout(headerRow);

    QFont questionFont = style.subheadline;
    questionFont.setWeight(QFont::DemiBold);
    m_question = makePlainLabel(current->question, kWholeText, this);
    m_question->setObjectName(QStringLiteral("question"));
    m_question->setFont(questionFont);
    m_question->setWordWrap(true);
    m_question->setText(breakableText(m_question->text()));
    m_question->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(m_question);

    auto* options = new QVBoxLayout;
    options->setSpacing(8);
    for (qsizetype position = 0; position < current->options.size(); ++position) {
        const AskUserQuestionOption& option = current->options[position];
        auto* button = new ChatOptionButton(option.label, option.description, this);
        button->setObjectName(QStringLiteral("option%1").arg(position));
        // The position is captured by value, since the loop is over when the click comes. The
        // callback is looked up at click time, so it may be set after the card is built.
        connect(button, &QAbstractButton::clicked, this, [this, position] {
            if (onSelectOption)
                onSelectOption(position);
        });
        options->addWidget(button);
        m_options.append(button);
    }
    layout->addLayout(options);

    m_cancel = new ChatCapsuleButton(L10n::cancel(), style.red, this);
    m_cancel->setTextColor(style.redTitle);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setFontPixelSize(14, QFont::Medium);
    m_cancel->setVerticalPadding(8);
    m_cancel->setOutlineOpacity(0.3, 0.3);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (onCancel)
            onCancel();
    });
    layout->addWidget(m_cancel);
    updateGeometry();
}

} // namespace zelvio

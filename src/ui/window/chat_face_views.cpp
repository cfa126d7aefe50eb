#include "ui/window/chat_face_views.h"

#include "ui/style/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// Until the chat subsystem's transcript and card views are plugged in here, these are plain
// stand-ins with the same inputs and actions: a list of the transcript's texts and two cards
// with one button per answer. Every text from the agent is shown as plain text.

namespace zelvio::ChatFaceViews {

namespace {

QString entryText(const ChatMessage& message)
{
    if (message.isUser())
        return QStringLiteral("\u25B8 ") + message.text;
    return message.text;
}

QFrame* makeCard(const QString& name, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    const QPalette pal = parent ? parent->palette() : QPalette();
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                            .arg(name, ui::Theme::controlBackground(pal).name(),
                                 ui::Theme::separator(pal).name(QColor::HexArgb)));
    card->setMaximumWidth(560);
    return card;
}

QLabel* plainLabel(const QString& text, QWidget* parent, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QPushButton* answerButton(const QString& name, const QString& text, std::function<void()> action, QWidget* parent)
{
    // A button reads '&' as a mnemonic marker: doubled, it shows as itself.
    auto* button = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    button->setObjectName(name);
    QObject::connect(button, &QPushButton::clicked, parent, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

} // namespace

QWidget* makeTranscript(const QList<ChatMessage>& messages, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("chatTranscript"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWordWrap(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    setTranscriptMessages(list, messages);
    return list;
}

void setTranscriptMessages(QWidget* transcript, const QList<ChatMessage>& messages)
{
    auto* list = qobject_cast<QListWidget*>(transcript);
    if (!list)
        return;
    list->clear();
    for (const ChatMessage& message : messages) {
        auto* item = new QListWidgetItem(entryText(message), list);
        if (message.isUser())
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    list->scrollToBottom();
}

QWidget* makePermissionCard(const PermissionCardInputs& inputs, QWidget* parent)
{
    QFrame* card = makeCard(QStringLiteral("permissionCard"), parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->addWidget(plainLabel(inputs.toolName, card, true));
    if (!inputs.message.isEmpty())
        column->addWidget(plainLabel(inputs.message, card));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(answerButton(QStringLiteral("denyButton"), QStringLiteral("Deny"), inputs.onDeny, card));
    if (inputs.allowAlways)
        buttons->addWidget(answerButton(QStringLiteral("alwaysButton"), QStringLiteral("Always"), inputs.onAlways, card));
    buttons->addWidget(answerButton(QStringLiteral("allowButton"), QStringLiteral("Allow"), inputs.onAllow, card));
    column->addLayout(buttons);
    return card;
}

QWidget* makeQuestionCard(const QuestionCardInputs& inputs, QWidget* parent)
{
    QFrame* card = makeCard(QStringLiteral("questionCard"), parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    const auto question = inputs.questionData.currentQuestion();
    if (question) {
        column->addWidget(plainLabel(question->question, card, true));
        for (qsizetype i = 0; i < question->options.size(); ++i) {
            auto onSelect = inputs.onSelectOption;
            column->addWidget(answerButton(QStringLiteral("option%1").arg(i), question->options.at(i).label,
                                           [onSelect, i] {
                                               if (onSelect)
                                                   onSelect(i);
                                           },
                                           card));
        }
    }
    column->addWidget(answerButton(QStringLiteral("cancelButton"), QStringLiteral("Cancel"), inputs.onCancel, card));
    return card;
}

} // namespace zelvio::ChatFaceViews

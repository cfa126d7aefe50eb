#include "chat/views/chat_session_view.h"

#include "chat/views/chat_card_widgets.h"
#include "chat/views/chat_prompt_card_host.h"
#include "chat/views/shared_chat_view.h"

#include <QVBoxLayout>

namespace zelvio {

ChatSessionView::ChatSessionView(AppState* state, std::function<void(const AppAction&)> dispatch,
                                 const QUuid& sessionId, QWidget* parent)
    : QWidget(parent)
    , m_sessionId(sessionId)
    , m_transcript(new SharedChatView(state, sessionId, this))
    , m_cards(new ChatPromptCardHost(state, std::move(dispatch), sessionId, this))
{
    setObjectName(QStringLiteral("chatSession"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_transcript);
    // The cards float above the transcript rather than taking room from it.
    m_cards->raise();
    connect(m_cards, &ChatPromptCardHost::cardChanged, this, &ChatSessionView::placeCards);
    placeCards();
}

void ChatSessionView::setSessionId(const QUuid& sessionId)
{
    m_sessionId = sessionId;
    m_transcript->setSessionId(sessionId);
    m_cards->setSessionId(sessionId);
}

void ChatSessionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

void ChatSessionView::placeCards()
{
    if (!m_cards->isShowingCard())
        return;
    // At most the card's width plus the host's shadow margins, with 16 free on each side.
    const QMargins margins = m_cards->contentsMargins();
    const int widest = ChatCardFrame::kMaxWidth + margins.left() + margins.right();
    // Never narrower than the card's buttons need, unless the view itself is.
    const int fitting = std::max(m_cards->minimumSizeHint().width(), std::min(widest, this->width() - 32));
    const int width = std::max(0, std::min(fitting, this->width()));
    const int height = m_cards->hasHeightForWidth() ? m_cards->heightForWidth(width) : m_cards->sizeHint().height();
    const int top = std::max(0, this->height() - kCardBottomMargin - height);
    m_cards->setGeometry((this->width() - width) / 2, top, width, height);
    m_cards->raise();
}

} // namespace zelvio

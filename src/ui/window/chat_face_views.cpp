/*
 * Builds the chat widgets behind plain QWidget pointers and later casts them back to change them,
 * so callers need only the header and none of the shared view classes.
 */
#include "ui/window/chat_face_views.h"

#include "chat/views/shared_ask_user_question_view.h"
#include "chat/views/shared_chat_view.h"
#include "chat/views/shared_permission_prompt_view.h"

namespace zelvio::ChatFaceViews {

QWidget* makeTranscript(AppState* state, QWidget* parent)
{
    // The view starts with a null session id; setTranscriptSession gives it a real one later.
    auto* view = new SharedChatView(state, QUuid(), parent);
    view->setObjectName(QStringLiteral("chatTranscript"));
    return view;
}

void setTranscriptSession(QWidget* transcript, const QUuid& sessionId)
{
    auto* view = qobject_cast<SharedChatView*>(transcript);
    // The cast yields null for a null pointer or another kind of widget, which is then left alone,
    // and an id already shown is not set again.
    if (view && view->sessionId() != sessionId)
        view->setSessionId(sessionId);
}

QWidget* makePermissionCard(const PermissionCardInputs& inputs, QWidget* parent)
{
    auto* card = new SharedPermissionPromptView(parent);
    card->setPermission(inputs.toolName, inputs.message);
    card->setAllowAlways(inputs.allowAlways);
    card->setVoiceSelection(inputs.voiceSelection);
    // Copied out of inputs, so the caller's struct need not outlive this call.
    card->onDeny = inputs.onDeny;
    card->onAllow = inputs.onAllow;
    card->onAlways = inputs.onAlways;
    return card;
}

QWidget* makeQuestionCard(const QuestionCardInputs& inputs, QWidget* parent)
{
    auto* card = new SharedAskUserQuestionView(parent);
    card->setQuestionData(inputs.questionData);
    card->onSelectOption = inputs.onSelectOption;
    card->onCancel = inputs.onCancel;
    return card;
}

void setPermissionVoiceSelection(QWidget* card, PermissionResponseSelection selection)
{
    if (auto* permission = qobject_cast<SharedPermissionPromptView*>(card))
        permission->setVoiceSelection(selection);
}

} // namespace zelvio::ChatFaceViews

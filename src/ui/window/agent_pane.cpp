#include "ui/window/agent_pane.h"

#include "chat/views/chat_card_widgets.h"
#include "core/uuid_text.h"
#include "dispatch/action_dispatcher.h"
#include "l10n/l10n.h"
#include "sessions/session_manager.h"
#include "sessions/terminal_provider.h"
#include "sessions/zelvio_session.h"
#include "state/app_state.h"
#include "ui/style/busy_spinner.h"
#include "ui/style/theme.h"
#include "ui/window/chat_face_views.h"
#include "ui/window/terminal_container_view.h"
#include "ui/window/window_navigation_state.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelvio {

namespace {

// The dimmed cover with a spinner and "loading_terminal" over the terminal face.
class LoadingCover : public QWidget {
public:
    explicit LoadingCover(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("terminalLoadingCover"));
        auto* column = new QVBoxLayout(this);
        column->setSpacing(16);
        column->addStretch(1);
        auto* spinner = new ui::BusySpinner(24, this);
        spinner->setColor(Qt::white);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* text = new QLabel(L10n::loadingTerminal(), this);
        QFont font = text->font();
        font.setPixelSize(qRound(ui::Theme::textStyleSize(QStringLiteral("subheadline"))));
        text->setFont(font);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::secondary(palette()).name(QColor::HexArgb)));
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.3f));
    }
};

// The card floats this far above the chat face's bottom edge; it enters from that edge.
constexpr int kCardBottomMargin = 60;
constexpr int kCardSideMargin = 16;
// Room around the card for its shadow, inside the holder that floats it.
constexpr QMargins kCardShadowRoom(kCardSideMargin, 8, kCardSideMargin, 12);
constexpr int kCardTransitionMs = 250;
constexpr char kCardProgress[] = "zelvioCardProgress";

// What a card is built from. The answer heard by voice is left out: it moves the highlight
// of the card shown, whose animation a new card would cut short.
QString cardKeyFor(const SessionSnapshot& snapshot)
{
    // The request's identity first: a card answers the request it was made for, so the next
    // request gets a card of its own even when it reads the same.
    QStringList parts { snapshot.pendingPermissionRequestId.value_or(QString()), snapshot.pendingPermissionTool.value_or(QString()),
                        snapshot.pendingPermissionMessage.value_or(QString()), QString::number(snapshot.pendingPermissionAllowAlways) };
    if (snapshot.pendingAskUserQuestion)
        parts << QString::fromUtf8(QJsonDocument(snapshot.pendingAskUserQuestion->toJson()).toJson(QJsonDocument::Compact));
    return parts.join(QChar(0x1f));
}

} // namespace

AgentPane::AgentPane(const ContentViewServices& services, WindowNavigationState* navigation, QWidget* parent)
    : QWidget(parent), m_services(services), m_navigation(navigation)
{
    setObjectName(QStringLiteral("agentPane"));
    m_faces = new QStackedLayout(this);

    m_terminalFace = new QWidget(this);
    m_terminalFace->setObjectName(QStringLiteral("terminalFace"));
    auto* terminalStack = new QStackedLayout(m_terminalFace);
    terminalStack->setStackingMode(QStackedLayout::StackAll);
    m_cover = new LoadingCover(m_terminalFace);
    m_cover->hide();
    m_faces->addWidget(m_terminalFace);

    m_chatFace = new QWidget(this);
    m_chatFace->setObjectName(QStringLiteral("chatFace"));
    m_chatFace->setAutoFillBackground(true);
    m_chatFace->setBackgroundRole(QPalette::Base);
    auto* chatColumn = new QVBoxLayout(m_chatFace);
    chatColumn->setContentsMargins(0, 0, 0, 0);
    chatColumn->setSpacing(0);
    m_ownScreenNotice = new QWidget(m_chatFace);
    m_ownScreenNotice->setObjectName(QStringLiteral("ownScreenNotice"));
    m_ownScreenNotice->setAutoFillBackground(true);
    m_ownScreenNotice->setBackgroundRole(QPalette::AlternateBase);
    auto* noticeRow = new QHBoxLayout(m_ownScreenNotice);
    noticeRow->setContentsMargins(16, 10, 16, 10);
    noticeRow->setSpacing(12);
    m_ownScreenText = new QLabel(L10n::lookup(QStringLiteral("agent_waits_in_terminal")), m_ownScreenNotice);
    m_ownScreenText->setTextFormat(Qt::PlainText);
    m_ownScreenText->setWordWrap(true);
    noticeRow->addWidget(m_ownScreenText, 1);
    auto* showTerminal = new QPushButton(L10n::lookup(QStringLiteral("show_agent_terminal")), m_ownScreenNotice);
    showTerminal->setObjectName(QStringLiteral("showAgentTerminalButton"));
    connect(showTerminal, &QPushButton::clicked, this, [this] {
        if (m_navigation)
            m_navigation->setShowingAgentChat(false);
    });
    noticeRow->addWidget(showTerminal);
    m_ownScreenNotice->hide();
    chatColumn->addWidget(m_ownScreenNotice);
    m_transcript = ChatFaceViews::makeTranscript(m_services.appState, m_chatFace);
    chatColumn->addWidget(m_transcript, 1);
    m_noSession = new QLabel(L10n::lookup(QStringLiteral("no_sessions")), m_chatFace);
    m_noSession->setAlignment(Qt::AlignCenter);
    m_noSession->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::secondary(palette()).name(QColor::HexArgb)));
    chatColumn->addWidget(m_noSession, 1);
    // The card floats outside the column's layout; the column's bottom margin keeps the
    // transcript above it.
    m_chatFace->installEventFilter(this);
    m_faces->addWidget(m_chatFace);

    if (m_services.sessionManager)
        connect(m_services.sessionManager, &SessionManager::runningSessionsChanged, this, &AgentPane::syncTerminals);
    if (m_services.appState) {
        connect(m_services.appState, &AppState::activeSessionIdChanged, this, [this] {
            refreshTerminals();
            watchTerminalOutput();
            refreshChat();
        });
        // Every store of a snapshot signals this, whole-map assignments too. A permission card
        // must come at once (the voice may answer it), and an unchanged card costs nothing.
        connect(m_services.appState, &AppState::sessionsChanged, this, &AgentPane::refreshChat);
    }
    if (m_navigation) {
        connect(m_navigation, &WindowNavigationState::changed, this, [this] {
            refreshTerminals();
            refreshCover();
            const bool chat = m_navigation->showingAgentChat();
            QWidget* face = chat ? m_chatFace : m_terminalFace;
            if (m_faces->currentWidget() != face) {
                m_faces->setCurrentWidget(face);
                fadeIn(face);
            }
            if (chat)
                refreshChat();
        });
    }
    syncTerminals();
    refreshChat();
    refreshCover();
    m_faces->setCurrentWidget(m_navigation && m_navigation->showingAgentChat() ? m_chatFace : m_terminalFace);
}

std::optional<QUuid> AgentPane::activeSessionId() const
{
    if (!m_services.sessionManager || !m_services.sessionManager->appState())
        return std::nullopt;
    return m_services.sessionManager->appState()->activeSessionId();
}

void AgentPane::fadeIn(QWidget* face)
{
    // The face that comes up fades in over 0.2 s; the effect goes again once it is opaque.
    auto* effect = new QGraphicsOpacityEffect(face);
    effect->setOpacity(0.0);
    face->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(200);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QPropertyAnimation::finished, face, [face] { face->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool AgentPane::isShowingChat() const
{
    return m_faces->currentWidget() == m_chatFace;
}

bool AgentPane::isCoverShown() const
{
    return !m_cover->isHidden();
}

void AgentPane::syncTerminals()
{
    watchTerminalOutput();
    QList<ZelvioSession*> running;
    if (m_services.sessionManager)
        running = m_services.sessionManager->runningSessions();
    QSet<QUuid> runningIds;
    for (ZelvioSession* session : running)
        runningIds.insert(session->id());
    // Hosts of sessions that stopped go; their terminals go back to their providers.
    for (auto it = m_terminals.begin(); it != m_terminals.end();) {
        if (!runningIds.contains(it.key())) {
            delete it.value();
            it = m_terminals.erase(it);
        } else {
            ++it;
        }
    }
    auto* stack = static_cast<QStackedLayout*>(m_terminalFace->layout());
    for (ZelvioSession* session : running) {
        if (m_terminals.contains(session->id()))
            continue;
        const bool focus = m_navigation && m_navigation->terminalFocusTrigger();
        auto* host = new TerminalContainerView(session, focus, false, m_terminalFace);
        host->hide();
        stack->addWidget(host);
        m_terminals.insert(session->id(), host);
    }
    refreshTerminals();
    refreshChat();
}

void AgentPane::refreshTerminals()
{
    const std::optional<QUuid> active = activeSessionId();
    const bool terminalShown = m_navigation && m_navigation->selectedSessionTab() == SessionTab::Agent
        && !m_navigation->showingAgentChat();
    const bool focus = m_navigation && m_navigation->terminalFocusTrigger();
    // Hide before showing, so two terminals are never visible at once.
    for (auto it = m_terminals.cbegin(); it != m_terminals.cend(); ++it) {
        if (active != it.key())
            it.value()->hide();
    }
    for (auto it = m_terminals.cbegin(); it != m_terminals.cend(); ++it) {
        const bool isActive = active == it.key();
        if (isActive) {
            it.value()->reclaimTerminal();
            it.value()->show();
            it.value()->raise();
        }
        it.value()->update(focus, isActive && terminalShown);
    }
    m_cover->raise();
}

void AgentPane::refreshCover()
{
    const bool shown = m_navigation && m_navigation->isTerminalTransitioning();
    m_cover->setGeometry(m_terminalFace->rect());
    m_cover->setVisible(shown);
    if (shown)
        m_cover->raise();
}

void AgentPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_cover->setGeometry(m_terminalFace->rect());
}

bool AgentPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chatFace && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        placeCard(m_cardHolder);
        for (QWidget* leaving : m_leavingCards)
            placeCard(leaving);
    }
    return QWidget::eventFilter(watched, event);
}

QRect AgentPane::cardGeometry(QWidget* holder) const
{
    const int width = std::min(m_chatFace->width(), ChatCardFrame::kMaxWidth + kCardShadowRoom.left() + kCardShadowRoom.right());
    const int height = holder->hasHeightForWidth() ? holder->heightForWidth(width) : holder->sizeHint().height();
    const int bottom = m_chatFace->height() - kCardBottomMargin + kCardShadowRoom.bottom();
    return QRect((m_chatFace->width() - width) / 2, bottom - height, width, height);
}

void AgentPane::placeCard(QWidget* holder)
{
    if (!holder)
        return;
    // `progress` 1 is the card in place; at 0 it sits below the bottom edge, transparent.
    const double progress = holder->property(kCardProgress).toDouble();
    QRect geometry = cardGeometry(holder);
    const int hiddenTop = m_chatFace->height();
    geometry.moveTop(qRound(hiddenTop + (geometry.top() - hiddenTop) * progress));
    holder->setGeometry(geometry);
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(holder->graphicsEffect()))
        effect->setOpacity(progress);
    leaveRoomForCards();
}

void AgentPane::leaveRoomForCards()
{
    // The transcript ends where the highest card begins, following the cards as they enter
    // and leave: nothing of it lies under a card, where its last lines would be hidden and
    // show faintly through the card's material.
    int room = 0;
    QList<QWidget*> holders = m_leavingCards;
    holders.append(m_cardHolder);
    for (QWidget* holder : holders) {
        if (holder && !holder->isHidden())
            room = std::max(room, m_chatFace->height() - (holder->y() + kCardShadowRoom.top()));
    }
    room = std::clamp(room, 0, m_chatFace->height());
    QLayout* column = m_chatFace->layout();
    if (column->contentsMargins().bottom() != room)
        column->setContentsMargins(0, 0, 0, room);
}

void AgentPane::moveCard(QWidget* holder, bool entering)
{
    // Entry and exit: a move from the bottom edge with a fade, ease-in-out over 0.25 s. The
    // opacity effect is there only while the card moves. A card that leaves while it still
    // enters turns back from where it is.
    for (auto* running : holder->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly))
        running->stop();
    const QVariant current = holder->property(kCardProgress);
    const double from = current.isValid() ? current.toDouble() : 0.0;
    const double to = entering ? 1.0 : 0.0;
    holder->setGraphicsEffect(new QGraphicsOpacityEffect(holder));
    holder->setProperty(kCardProgress, from);
    placeCard(holder);
    auto* move = new QVariantAnimation(holder);
    move->setDuration(std::max(1, qRound(kCardTransitionMs * std::abs(to - from))));
    move->setEasingCurve(QEasingCurve::InOutQuad);
    move->setStartValue(from);
    move->setEndValue(to);
    connect(move, &QVariantAnimation::valueChanged, holder, [this, holder](const QVariant& value) {
        holder->setProperty(kCardProgress, value.toDouble());
        placeCard(holder);
    });
    connect(move, &QVariantAnimation::finished, holder, [this, holder, entering] {
        if (entering) {
            holder->setGraphicsEffect(nullptr);
            return;
        }
        m_leavingCards.removeOne(holder);
        holder->hide();
        holder->deleteLater();
        leaveRoomForCards();
    });
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void AgentPane::removeCard(bool animated)
{
    QWidget* holder = m_cardHolder;
    m_cardHolder = nullptr;
    m_card = nullptr;
    if (!holder)
        return;
    // The old card may be the sender of the click that led here: it goes later.
    if (!animated || !isVisible()) {
        holder->hide();
        holder->deleteLater();
        leaveRoomForCards();
        return;
    }
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leavingCards.append(holder);
    moveCard(holder, false);
}

void AgentPane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !m_noSession)
        return;
    m_noSession->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::secondary(palette()).name(QColor::HexArgb)));
    // The card takes its colours when it is made: make it again.
    m_cardKey.clear();
    m_cardKind.clear();
    removeCard(false);
    refreshChat();
}

// The agent's own selection menu: an entry marked as chosen ("❯ 1. Yes, I trust this
// folder"), or the menu's key hint ("Enter to confirm · Esc to cancel"), which a narrow
// terminal wraps anywhere.
static bool showsOwnMenu(const QString& screen)
{
    static const QRegularExpression chosenEntry(QStringLiteral("^\\s*\u276F\\s*\\d+\\.\\s+\\S"),
                                                QRegularExpression::MultilineOption);
    if (chosenEntry.match(screen).hasMatch())
        return true;
    QString compact;
    compact.reserve(screen.size());
    for (const QChar c : screen) {
        if (!c.isSpace())
            compact += c.toLower();
    }
    return compact.contains(QLatin1StringView("entertoconfirm"));
}

// The foot of the terminal's contents, where a menu waiting for its answer is, as plain text.
static QString lastScreenLines(const TerminalProvider& terminal)
{
    static const QRegularExpression styles(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));
    const QString text = QString::fromUtf8(terminal.serializeBuffer().value_or(QByteArray())).remove(styles);
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.constLast().trimmed().isEmpty())
        lines.removeLast();
    constexpr qsizetype kFootLines = 60;
    return lines.mid(std::max<qsizetype>(0, lines.size() - kFootLines)).join(QLatin1Char('\n'));
}

void AgentPane::watchTerminalOutput()
{
    disconnect(m_outputConnection);
    const std::optional<QUuid> active = activeSessionId();
    ZelvioSession* session = active && m_services.sessionManager ? m_services.sessionManager->runningSession(*active) : nullptr;
    if (!session)
        return;
    m_outputConnection = connect(session, &ZelvioSession::terminalOutputShown, this, [this] {
        // Output comes in bursts: the screen is read once they are in.
        if (m_isNoticeCheckQueued)
            return;
        m_isNoticeCheckQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_isNoticeCheckQueued = false;
            refreshOwnScreenNotice();
        });
    });
}

void AgentPane::refreshOwnScreenNotice()
{
    const std::optional<QUuid> active = activeSessionId();
    ZelvioSession* session = active && m_services.sessionManager ? m_services.sessionManager->runningSession(*active) : nullptr;
    bool waits = false;
    if (session && session->config().type != SessionType::Shell && m_services.appState) {
        const auto it = m_services.appState->sessions().constFind(*active);
        // A permission or question has its card; during a turn a menu is the card's too.
        const bool answeredHere = it != m_services.appState->sessions().cend() && (it->isWaitingPermission || it->isProcessing);
        waits = !answeredHere && showsOwnMenu(lastScreenLines(*session->terminalProvider()));
    }
    m_ownScreenNotice->setVisible(waits);
}

void AgentPane::refreshChat()
{
    const std::optional<QUuid> active = activeSessionId();
    const AppState* state = m_services.appState;
    const SessionSnapshot* snapshot = nullptr;
    if (active && state) {
        auto it = state->sessions().constFind(*active);
        if (it != state->sessions().cend())
            snapshot = &it.value();
    }
    m_transcript->setVisible(snapshot);
    m_noSession->setVisible(!snapshot);
    refreshOwnScreenNotice();
    // The transcript follows the state by itself; it only needs to know whose it is.
    if (snapshot)
        ChatFaceViews::setTranscriptSession(m_transcript, *active);

    QString kind;
    QString key;
    if (snapshot && snapshot->isWaitingPermission && snapshot->pendingPermissionTool) {
        kind = snapshot->pendingAskUserQuestion ? QStringLiteral("question") : QStringLiteral("permission");
        key = upperUuidText(*active) + kind + cardKeyFor(*snapshot);
    }
    if (kind == m_cardKind && key == m_cardKey) {
        if (m_card && kind == QLatin1String("permission"))
            ChatFaceViews::setPermissionVoiceSelection(m_card, snapshot->voiceSelectedPermissionResponse);
        return;
    }
    removeCard(true);
    m_cardKind = kind;
    m_cardKey = key;
    if (kind.isEmpty())
        return;

    const QUuid sessionId = *active;
    const std::optional<QString> requestId = snapshot->pendingPermissionRequestId;
    QPointer<ActionDispatcher> dispatcher = m_services.actionDispatcher;
    auto dispatch = [dispatcher](const AppAction& action) {
        if (dispatcher)
            dispatcher->dispatch(action);
    };
    if (kind == QLatin1String("permission")) {
        PermissionCardInputs inputs;
        inputs.toolName = *snapshot->pendingPermissionTool;
        inputs.message = snapshot->pendingPermissionMessage.value_or(QString());
        inputs.allowAlways = snapshot->pendingPermissionAllowAlways;
        inputs.voiceSelection = snapshot->voiceSelectedPermissionResponse;
        inputs.onDeny = [dispatch, sessionId, requestId] { dispatch(action::RespondPermission { sessionId, false, false, requestId }); };
        inputs.onAllow = [dispatch, sessionId, requestId] { dispatch(action::RespondPermission { sessionId, true, false, requestId }); };
        inputs.onAlways = [dispatch, sessionId, requestId] { dispatch(action::RespondPermission { sessionId, true, true, requestId }); };
        m_card = ChatFaceViews::makePermissionCard(inputs, nullptr);
    } else {
        QuestionCardInputs inputs;
        inputs.questionData = *snapshot->pendingAskUserQuestion;
        inputs.onSelectOption = [dispatch, sessionId](qint64 index) {
            dispatch(action::AnswerAskUserQuestion { sessionId, index });
        };
        inputs.onCancel = [dispatch, sessionId, requestId] {
            dispatch(action::RespondPermission { sessionId, false, false, requestId });
        };
        m_card = ChatFaceViews::makeQuestionCard(inputs, nullptr);
    }
    m_cardHolder = new QWidget(m_chatFace);
    m_cardHolder->setObjectName(QStringLiteral("chatCardHolder"));
    auto* layout = new QVBoxLayout(m_cardHolder);
    layout->setContentsMargins(kCardShadowRoom);
    layout->addWidget(m_card, 0, Qt::AlignHCenter);
    m_cardHolder->show();
    m_cardHolder->raise();
    moveCard(m_cardHolder, true);
}

} // namespace zelvio

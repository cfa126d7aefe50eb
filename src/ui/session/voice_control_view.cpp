/*
 * Shows the voice state of AppState and turns input into actions. The state's signals lead to
 * refresh(), which reads the state afresh, restyles the round buttons and picks the main button's
 * form, which showMainForm() then builds. Input runs the other way: a click or key press calls
 * m_dispatch, and the bar changes only when the state signals back. The widgets inside m_main
 * ignore mouse and focus, so eventFilter() handles the main button's input in one place, whatever
 * form it has.
 */
#include "ui/session/voice_control_view.h"

#include "ui_base/frame_refresh.h"

#include "l10n/l10n.h"
#include "state/app_state.h"
#include "state/audio_level_state.h"
#include "ui/session/vu_meter_view.h"
#include "ui/style/busy_spinner.h"
#include "ui/style/symbol_button.h"
#include "ui/style/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zelvio {

using ui::SymbolButton;
using ui::Theme::withOpacity;

namespace {

// The four callers share the size 32, which matches the fixed height of m_main; only the symbol
// size differs, 14 for skip and 16 for the others.
SymbolButton* makeRoundButton(const QString& symbol, int symbolSize, QWidget* parent)
{
    auto* button = new SymbolButton(symbol, 32, symbolSize, parent);
    button->setShape(SymbolButton::Shape::Circle);
    return button;
}

} // namespace

// `state` may be null: nothing is connected then and refresh() shows the idle form. `dispatch`
// must be callable, since the handlers call it without a test.
SimplifiedVoiceControlView::SimplifiedVoiceControlView(AppState* state, std::function<void(const AppAction&)> dispatch,
                                                       AudioLevelState* audioLevelState, QWidget* parent)
    : QWidget(parent), m_state(state), m_dispatch(std::move(dispatch)), m_audioLevelState(audioLevelState)
{
    setObjectName(QStringLiteral("voiceControlBar"));
    setFixedHeight(48);

    // The height of 48 less the margins of 8 above and 8 below leaves 32, just enough for the
    // buttons.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    m_microphone = makeRoundButton(QStringLiteral("mic.fill"), 16, this);
    m_speaker = makeRoundButton(QStringLiteral("speaker.wave.2.fill"), 16, this);
    m_cancel = makeRoundButton(QStringLiteral("xmark.circle.fill"), 16, this);
    m_cancel->setToolTip(L10n::cancelExecution());
    m_skip = makeRoundButton(QStringLiteral("forward.fill"), 14, this);
    m_skip->setToolTip(L10n::lookup(QStringLiteral("skip")));
    // A hidden widget takes no room in a box layout, so the buttons that do show close up at the
    // left in this order.
    for (SymbolButton* button : { m_microphone, m_speaker, m_cancel, m_skip })
        row->addWidget(button);
    // The stretch takes up the free width and keeps m_main at the far end, however many round
    // buttons show.
    row->addStretch(1);

    m_main = new QWidget(this);
    m_main->setObjectName(QStringLiteral("mainVoiceButton"));
    m_main->setFixedHeight(32);
    m_main->setCursor(Qt::PointingHandCursor);
    // Tab reaches it and Space or Return presses it, as a click does.
    m_main->setFocusPolicy(Qt::TabFocus);
    // m_main is a plain QWidget with no clicked signal, so the filter has to make presses out of
    // its raw mouse and key events.
    m_main->installEventFilter(this);
    m_mainLayout = new QHBoxLayout(m_main);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_main);

    connect(m_microphone, &QAbstractButton::clicked, this, [this] { m_dispatch(action::ToggleMicrophone {}); });
    connect(m_speaker, &QAbstractButton::clicked, this, [this] { m_dispatch(action::ToggleSpeaker {}); });
    connect(m_skip, &QAbstractButton::clicked, this, [this] { m_dispatch(action::SkipTTS {}); });
    // The session is read at the moment of the click, not when the button was shown, so the action
    // names the session that is active now. With none active, nothing is sent.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_state && m_state->activeSessionId())
            m_dispatch(action::CancelExecution { *m_state->activeSessionId() });
    });

    if (state) {
        // The list compiles only while these signals share one signature, as `signal` has a single
        // type. A signal with other arguments needs its own connect.
        for (auto signal : { &AppState::voiceFSMStateChanged, &AppState::isMicMutedChanged,
                             &AppState::isSpeakerMutedChanged, &AppState::isSpeechDetectedChanged,
                             &AppState::activeSessionIdChanged })
            connect(state, signal, this, &SimplifiedVoiceControlView::refresh);
        // Every event of an agent stores its session: once a frame at most for those.
        auto* sessionsRefresh = new ui_base::FrameRefresh(this, [this] { refresh(); });
        connect(state, &AppState::sessionsChanged, sessionsRefresh, &ui_base::FrameRefresh::request);
    }
    // Comes last because refresh() uses the round buttons, m_main and m_mainLayout without testing
    // them.
    refresh();
}

bool SimplifiedVoiceControlView::eventFilter(QObject* watched, QEvent* event)
{
    // The action goes out on release, and only if the pointer is still over the button, so
    // dragging off before letting go cancels the click. The event position is in m_main's own
    // coordinates, hence the test against its rect().
    if (watched == m_main && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_main->rect().contains(mouse->position().toPoint()))
            m_dispatch(action::ToggleVoiceMode {});
        return true;
    }
    if (watched == m_main && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_dispatch(action::ToggleVoiceMode {});
            return true;
        }
    }
    // The focus ring is painted by the bar, not by m_main, so a focus change must repaint the bar.
    // The event is not consumed and still reaches m_main.
    if (watched == m_main && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void SimplifiedVoiceControlView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The form's colours are set when it is built, and showMainForm() returns early for an
    // unchanged form, so refresh() alone would leave the old colours. The layout is tested because
    // a change event may come before the constructor has made it.
    if (event->type() == QEvent::PaletteChange && m_mainLayout) {
        m_forceRebuild = true;
        refresh();
    }
}

void SimplifiedVoiceControlView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::Theme::controlBackground(palette()));
    // The main button's focus ring, just outside it.
    if (m_main && m_main->hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The ring lies outside m_main's rect, where m_main itself cannot paint. Three points out
        // plus half of the 2-point pen reaches 4 points, which fits in the row's margin of 8. With
        // m_main 32 high the ring is 38 high and its corner radius 19, which gives round ends.
        const QRectF ring = QRectF(m_main->geometry()).adjusted(-3, -3, 3, 3);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

// Sets everything from the current state on each call and keeps no record of what changed, so it
// may be called at any time and by any signal. Without a state, the round buttons are hidden and
// the main button is idle.
void SimplifiedVoiceControlView::refresh()
{
    const bool voiceActive = m_state && m_state->isVoiceModeActive();
    const auto active = m_state ? m_state->activeSession() : std::nullopt;
    const QColor primary = ui::Theme::primary(palette());
    const QColor control = ui::Theme::controlBackground(palette());
    const QColor red = ui::Theme::systemColor(QStringLiteral("red"), palette());

    const bool micMuted = m_state && m_state->isMicMuted();
    m_microphone->setVisible(voiceActive);
    m_microphone->setSymbol(micMuted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"));
    m_microphone->setForeground(micMuted ? withOpacity(red, 0.8) : primary);
    m_microphone->setBackground(micMuted ? withOpacity(red, 0.3) : control);
    m_microphone->setToolTip(micMuted ? L10n::activateMicrophone() : L10n::lookup(QStringLiteral("mute_microphone")));

    const bool speakerMuted = m_state && m_state->isSpeakerMuted();
    m_speaker->setVisible(voiceActive);
    m_speaker->setSymbol(speakerMuted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"));
    m_speaker->setForeground(speakerMuted ? withOpacity(red, 0.8) : primary);
    m_speaker->setBackground(speakerMuted ? withOpacity(red, 0.3) : control);
    m_speaker->setToolTip(L10n::lookup(speakerMuted ? QStringLiteral("speaker_off") : QStringLiteral("speaker")));

    // Cancel follows the active session's processing flag and skip follows speech output; neither
    // depends on voice mode, unlike the microphone and speaker buttons.
    m_cancel->setVisible(active && active->isProcessing);
    m_skip->setVisible(m_state && m_state->isVoiceSpeaking());
    for (SymbolButton* button : { m_cancel, m_skip }) {
        button->setForeground(primary);
        button->setBackground(control);
    }

    m_main->setToolTip(voiceActive ? L10n::finishVoiceMode() : L10n::activateVoiceMode());
    // Initializing is tested first and wins: if voice mode already counts as active while it is
    // still initializing, the spinner shows, not the capsule.
    MainForm form = MainForm::Idle;
    if (m_state && m_state->isVoiceInitializing())
        form = MainForm::Spinner;
    else if (voiceActive)
        form = MainForm::Capsule;
    showMainForm(form);
    // The capsule form is chosen only when voiceActive is true, which needs a state, so m_state is
    // used here without a test. showMainForm() must have run before, as it creates m_capsule and
    // m_meterContainer and clears the colour name.
    if (form == MainForm::Capsule) {
        m_capsuleColorName = m_state->buttonColorName();
        const QColor fill = ui::Theme::systemColor(m_capsuleColorName, palette());
        // The selector matches the object name given in showMainForm(), which keeps the fill and
        // the rounding off the label and the meter inside.
        m_capsule->setStyleSheet(QStringLiteral("#voiceCapsule { background: %1; border-radius: 18px; }").arg(fill.name()));
        m_meterContainer->setActive(m_state->canSpeak());
    }
}

// Swaps the widgets inside m_main, while m_main itself stays, and with it the keyboard focus and
// the event filter. Colours that depend on the state are left to refresh().
void SimplifiedVoiceControlView::showMainForm(MainForm form)
{
    // An unchanged form is kept, so that frequent refreshes do not restart the spinner or the
    // meter. The test for an existing widget matters on the first call: m_form already says Idle
    // then, but nothing has been built.
    if (form == m_form && !m_forceRebuild && (m_idleButton || m_spinnerFrame || m_capsule))
        return;
    m_form = form;
    m_forceRebuild = false;
    // A new capsule starts a new meter: the old form goes away with everything in it.
    for (QWidget* old : { static_cast<QWidget*>(m_idleButton), m_spinnerFrame, m_capsule }) {
        if (old) {
            // deleteLater() acts only once control is back in the event loop, so the old form is
            // hidden and taken out of the layout now; otherwise both forms would share m_main
            // until then.
            old->hide();
            m_mainLayout->removeWidget(old);
            old->deleteLater();
        }
    }
    // Cleared before the switch, so that only the new form's pointers are set and meter() returns
    // null outside the capsule.
    m_idleButton = nullptr;
    m_spinnerFrame = nullptr;
    m_spinner = nullptr;
    m_capsule = nullptr;
    m_capsuleLabel = nullptr;
    m_meterContainer = nullptr;
    m_capsuleColorName.clear();

    const QColor secondaryOutline = withOpacity(ui::Theme::secondary(palette()), 0.3);
    switch (form) {
    case MainForm::Idle: {
        m_idleButton = new SymbolButton(QStringLiteral("waveform"), 32, 16, m_main);
        m_idleButton->setShape(SymbolButton::Shape::Circle);
        m_idleButton->setBackground(ui::Theme::controlBackground(palette()));
        m_idleButton->setForeground(ui::Theme::primary(palette()));
        m_idleButton->setOutline(secondaryOutline);
        // Mouse events pass through to m_main, where the filter sees them; the button would
        // otherwise take the click itself.
        m_idleButton->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_idleButton->setFocusPolicy(Qt::NoFocus);
        m_mainLayout->addWidget(m_idleButton);
        break;
    }
    case MainForm::Spinner: {
        m_spinnerFrame = new SymbolButton(QString(), 32, 16, m_main);
        // The member is a plain QWidget pointer, and the cast is valid because the object was
        // created as a SymbolButton just above.
        auto* frame = static_cast<SymbolButton*>(m_spinnerFrame);
        frame->setShape(SymbolButton::Shape::Circle);
        frame->setBackground(ui::Theme::controlBackground(palette()));
        frame->setOutline(secondaryOutline);
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        frame->setFocusPolicy(Qt::NoFocus);
        auto* layout = new QHBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        m_spinner = new ui::BusySpinner(14, frame);
        layout->addWidget(m_spinner, 0, Qt::AlignCenter);
        m_mainLayout->addWidget(m_spinnerFrame);
        break;
    }
    case MainForm::Capsule: {
        m_capsule = new QWidget(m_main);
        m_capsule->setObjectName(QStringLiteral("voiceCapsule"));
        m_capsule->setAttribute(Qt::WA_StyledBackground);
        m_capsule->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(m_capsule);
        layout->setContentsMargins(12, 6, 12, 6);
        layout->setSpacing(6);
        // Starts inactive; refresh() sets the real value from canSpeak() right after the form is
        // built.
        m_meterContainer = new VUMeterContainer(m_audioLevelState, false, m_capsule);
        layout->addWidget(m_meterContainer);
        m_capsuleLabel = new QLabel(L10n::finish(), m_capsule);
        QFont font = m_capsuleLabel->font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        m_capsuleLabel->setFont(font);
        m_capsuleLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        layout->addWidget(m_capsuleLabel);
        m_mainLayout->addWidget(m_capsule);
        break;
    }
    }
}

} // namespace zelvio

// The voice control bar: which buttons show in each voice state, the form of the main button,
// the meter in its capsule, and the one action each click dispatches.

#include "ui/session/voice_control_view.h"

#include "l10n/l10n.h"
#include "redraw_wait.h"
#include "state/app_state.h"
#include "state/audio_level_state.h"
#include "ui/session/vu_meter_view.h"
#include "ui/style/symbol_button.h"

#include <QLayout>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;
using Form = SimplifiedVoiceControlView::MainForm;

namespace {

// Turns an action into text so that kind, order and number of actions can be compared as one
// string list. Cancel also carries its session id, and an action not named here becomes "other",
// so it still shows up in the list.
QString actionName(const AppAction& action)
{
    return std::visit(
        [](const auto& a) -> QString {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, action::ToggleVoiceMode>)
                return QStringLiteral("toggleVoiceMode");
            else if constexpr (std::is_same_v<T, action::ToggleMicrophone>)
                return QStringLiteral("toggleMicrophone");
            else if constexpr (std::is_same_v<T, action::ToggleSpeaker>)
                return QStringLiteral("toggleSpeaker");
            else if constexpr (std::is_same_v<T, action::SkipTTS>)
                return QStringLiteral("skipTTS");
            else if constexpr (std::is_same_v<T, action::CancelExecution>)
                return QStringLiteral("cancel:") + a.sessionId.toString();
            else
                return QStringLiteral("other");
        },
        action);
}

// Puts a shown bar on top of a state with one ready, active session. The bar is shown here because
// a child widget does not count as visible until its window is.
class VoiceBarTest : public ::testing::Test {
protected:
    VoiceBarTest() : bar(&state, [this](const AppAction& a) { dispatched << actionName(a); }, &levels)
    {
        // With no throttling, levels set in quick succession all reach the meter, and a test can
        // read the bars straight afterwards.
        levels.setThrottleInterval(std::chrono::milliseconds(0));
        SessionSnapshot snapshot(session);
        snapshot.isSessionReady = true;
        state.upsertSession(snapshot);
        state.setActiveSessionId(session);
        bar.show();
    }

    // Names the visible buttons in the order of this list, not in their order on screen, so
    // expected lists must use mic, speaker, cancel, skip.
    QStringList shownButtons() const
    {
        QStringList shown;
        const QList<QPair<QString, ui::SymbolButton*>> all { { "mic", bar.microphoneButton() }, { "speaker", bar.speakerButton() },
                                                             { "cancel", bar.cancelButton() }, { "skip", bar.skipButton() } };
        for (const auto& [name, button] : all) {
            if (button->isVisible())
                shown << name;
        }
        return shown;
    }

    AppState state;
    AudioLevelState levels;
    QUuid session = QUuid::createUuid();
    QStringList dispatched;
    // Declared last because its constructor is given the state, the levels and a callback that
    // writes to dispatched. They must exist before the bar and outlive it.
    SimplifiedVoiceControlView bar;
};

} // namespace

TEST_F(VoiceBarTest, EachVoiceStateShowsItsButtonsAndForm)
{
    using S = VoiceConversationState;
    struct Case {
        S state;
        QStringList buttons;
        Form form;
        QString capsule;
        bool meterActive;
    };
    // The capsule colour is empty where the form has no capsule. The meter moves only in the two
    // states that listen, and skip appears only while speaking. Cancel is missing throughout
    // because the session is not processing.
    const QList<Case> cases {
        { S::Inactive, {}, Form::Idle, "", false },
        { S::Initializing, { "mic", "speaker" }, Form::Spinner, "", false },
        { S::ListeningReady, { "mic", "speaker" }, Form::Capsule, "blue", true },
        { S::Capturing, { "mic", "speaker" }, Form::Capsule, "green", true },
        { S::Transcribing, { "mic", "speaker" }, Form::Capsule, "orange", false },
        { S::WaitingForAgent, { "mic", "speaker" }, Form::Capsule, "orange", false },
        { S::Speaking, { "mic", "speaker", "skip" }, Form::Capsule, "orange", false },
        { S::Error, { "mic", "speaker" }, Form::Capsule, "orange", false },
    };
    for (const Case& c : cases) {
        state.setVoiceFSMState(c.state);
        EXPECT_EQ(shownButtons(), c.buttons) << toString(c.state).toStdString();
        EXPECT_EQ(bar.mainForm(), c.form) << toString(c.state).toStdString();
        EXPECT_EQ(bar.capsuleColorName(), c.capsule) << toString(c.state).toStdString();
        // The meter exists only in capsule form and bar.meter() is null otherwise, so callers have
        // to check the form before using it.
        if (c.form == Form::Capsule) {
            ASSERT_NE(bar.meter(), nullptr);
            EXPECT_EQ(bar.meter()->meter()->isActive(), c.meterActive) << toString(c.state).toStdString();
        } else {
            EXPECT_EQ(bar.meter(), nullptr);
        }
    }
    // The main button's tooltip depends only on whether voice mode is on at all: it offers to
    // finish as soon as initialising begins.
    state.setVoiceFSMState(S::Inactive);
    EXPECT_EQ(bar.mainButton()->toolTip(), L10n::activateVoiceMode());
    state.setVoiceFSMState(S::Initializing);
    EXPECT_EQ(bar.mainButton()->toolTip(), L10n::finishVoiceMode());
}

TEST_F(VoiceBarTest, MutedMicrophoneGraysTheCapsuleAndStopsTheMeter)
{
    state.setVoiceFSMState(VoiceConversationState::ListeningReady);
    // Detected speech turns the listening capsule from blue to green. The mute that follows must
    // win over it, so speech stays set on purpose.
    state.setIsSpeechDetected(true);
    EXPECT_EQ(bar.capsuleColorName(), QStringLiteral("green"));
    state.setIsMicMuted(true);
    EXPECT_EQ(bar.microphoneButton()->symbol(), QStringLiteral("mic.slash.fill"));
    EXPECT_EQ(bar.microphoneButton()->toolTip(), L10n::activateMicrophone());
    EXPECT_EQ(bar.capsuleColorName(), QStringLiteral("gray"));
    EXPECT_FALSE(bar.meter()->meter()->isActive());
    // Muting the speaker changes that button's own symbol and tooltip, independently of the
    // microphone, which is still muted.
    state.setIsSpeakerMuted(true);
    EXPECT_EQ(bar.speakerButton()->symbol(), QStringLiteral("speaker.slash.fill"));
    EXPECT_EQ(bar.speakerButton()->toolTip(), L10n::lookup(QStringLiteral("speaker_off")));
}

TEST_F(VoiceBarTest, EveryButtonDispatchesItsAction)
{
    QTest::mouseClick(bar.mainButton(), Qt::LeftButton);
    // The first click only dispatched an action; the callback here changes no state. The test
    // therefore moves the voice state on itself.
    state.setVoiceFSMState(VoiceConversationState::Speaking);
    state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = true; });
    // The processing flag arrives through a session update, which the bar draws later, while the
    // voice state is read at once in the other tests.
    ASSERT_TRUE(test::waitForRedraws(bar));
    EXPECT_EQ(shownButtons(), (QStringList { "mic", "speaker", "cancel", "skip" }));
    QTest::mouseClick(bar.microphoneButton(), Qt::LeftButton);
    QTest::mouseClick(bar.speakerButton(), Qt::LeftButton);
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    QTest::mouseClick(bar.skipButton(), Qt::LeftButton);
    QTest::mouseClick(bar.mainButton(), Qt::LeftButton);
    // Six clicks give exactly six entries in click order, so a button that fired twice or ran
    // another's action would show. The cancel entry must name the active session.
    EXPECT_EQ(dispatched, (QStringList { "toggleVoiceMode", "toggleMicrophone", "toggleSpeaker",
                                         "cancel:" + session.toString(), "skipTTS", "toggleVoiceMode" }));
}

TEST_F(VoiceBarTest, WithoutAnActiveSessionThereIsNoCancelAndTheMeterRests)
{
    state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = true; });
    ASSERT_TRUE(test::waitForRedraws(bar));
    EXPECT_EQ(shownButtons(), (QStringList { "cancel" })) << "voice mode off while processing";
    // The session is still processing but is no longer the active one, and that alone takes the
    // cancel button away.
    state.setActiveSessionId(std::nullopt);
    state.setVoiceFSMState(VoiceConversationState::ListeningReady);
    EXPECT_EQ(shownButtons(), (QStringList { "mic", "speaker" }));
    // With an active session this same voice state has a moving meter, so it is the missing
    // session that stops it here.
    EXPECT_FALSE(bar.meter()->meter()->isActive());
}

TEST_F(VoiceBarTest, TheCapsuleMeterFollowsTheLevelHolder)
{
    state.setVoiceFSMState(VoiceConversationState::Capturing);
    VUMeterView* meter = bar.meter()->meter();
    // The random factor is pinned to the top of its range, which is 1, so a bar's height equals
    // the level and can be checked exactly.
    meter->randomFactor = [](double, double hi) { return hi; };
    levels.setLevel(0.6f);
    EXPECT_NEAR(meter->levelHistory()[0], 0.6, 1e-6);
    // A level of 0.01 is below the quiet limit of about 0.05, so the bar drops to exactly zero
    // instead of to a small height.
    levels.setLevel(0.01f);
    EXPECT_EQ(meter->levelHistory()[0], 0.0);
}

TEST_F(VoiceBarTest, CapsuleIsPaddedAndRoundedAsDrawn)
{
    state.setVoiceFSMState(VoiceConversationState::ListeningReady);
    // The capsule is found by its object name, so renaming the widget breaks this test.
    auto* capsule = bar.findChild<QWidget*>(QStringLiteral("voiceCapsule"));
    ASSERT_NE(capsule, nullptr);
    ASSERT_NE(capsule->layout(), nullptr);
    // QMargins takes left, top, right, bottom: 12 at the sides and 6 above and below.
    EXPECT_EQ(capsule->layout()->contentsMargins(), QMargins(12, 6, 12, 6));
    EXPECT_EQ(capsule->layout()->spacing(), 6);
    EXPECT_TRUE(capsule->styleSheet().contains(QStringLiteral("border-radius: 18px"))) << capsule->styleSheet().toStdString();
}

// What the voice test draws in each state; the flows live in voice_test_view.cpp.

#include "ui/onboarding/animated_check.h"
#include "ui/onboarding/voice_test_view.h"

#include "l10n/l10n.h"
#include "voice/input/shared_audio_capture.h"
#include "ui_base/theme.h"
#include "voice/output/shared_tts_service.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace zelvio {

namespace {

// Takes a string literal key in Latin-1. Translations are looked up when a widget's text is set,
// so a changed language shows only where refreshScreen sets the text again.
QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

// Plain text matters here: the label also shows recognised speech and error messages, and a "<" in
// them must appear as typed instead of being read as markup.
QLabel* centredLabel(const QString& content = {})
{
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Stacks the items in a new widget, which becomes their parent through the layout. The box itself
// has no parent until the caller adds it to the content stack. Horizontal centring keeps each item
// at its own width instead of stretching it across the column.
QWidget* column(std::initializer_list<QWidget*> items)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    for (QWidget* item : items)
        layout->addWidget(item, 0, Qt::AlignHCenter);
    return box;
}

// Pages of the content stack, in the order they are added.
enum ContentPage { Checklist, Ready, Listening, Busy, Transcription, ErrorPage, Nothing };

// The symbol points to a string literal, so nothing has to free it; refreshScreen decodes it as
// UTF-8.
struct StateLook {
    const char* symbol;
    ui_base::Theme::SystemColor colour;
};

StateLook lookOf(VoiceTestState state)
{
    using ui_base::Theme::SystemColor;
    switch (state) {
    case VoiceTestState::Idle:
    case VoiceTestState::LoadingModels:
        return { "↓", SystemColor::blue };
    case VoiceTestState::ModelsReady:
        return { "♪", SystemColor::blue };
    case VoiceTestState::Listening:
        return { "∿", SystemColor::blue };
    case VoiceTestState::Transcribing:
        return { "✉", SystemColor::orange };
    case VoiceTestState::Speaking:
        return { "♫", SystemColor::green };
    case VoiceTestState::Completed:
        // No symbol is needed: refreshScreen hides the icon in this state and shows the animated
        // check in its place.
        return { "", SystemColor::green };
    case VoiceTestState::VoiceUnavailable:
        return { "⊘", SystemColor::gray };
    case VoiceTestState::Error:
        return { "!", SystemColor::red };
    }
    // Reached only by a value outside the enumeration; the switch names every state.
    return { "", SystemColor::gray };
}

} // namespace

// Runs once, from the constructor and before refreshScreen, which uses these widgets without null
// checks. A second call would append another four rows to m_checkMarks and m_checkLabels.
void VoiceTestView::buildScreen()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(24);
    // This stretch and the one after the content share the spare height, which keeps the block
    // vertically centred.
    layout->addStretch();

    m_stateIcon = centredLabel();
    m_stateIcon->setObjectName(QStringLiteral("stateIcon"));
    QFont iconFont = m_stateIcon->font();
    iconFont.setPixelSize(56);
    m_stateIcon->setFont(iconFont);
    m_stateIcon->setMinimumHeight(70);
    layout->addWidget(m_stateIcon);
    // The icon and the check take turns in the same place: refreshScreen always shows one and
    // hides the other.
    m_check = new AnimatedCheck(70);
    layout->addWidget(m_check, 0, Qt::AlignHCenter);

    QLabel* title = centredLabel(text("voice_test_title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(38);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    m_message = centredLabel();
    m_message->setObjectName(QStringLiteral("message"));
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(20);
    m_message->setFont(messageFont);
    layout->addWidget(m_message);

    m_content = new QStackedWidget;
    m_content->setObjectName(QStringLiteral("content"));

    // Checklist card.
    m_checklist = new QFrame;
    m_checklist->setObjectName(QStringLiteral("checklist"));
    m_checklist->setMaximumWidth(400);
    // The #checklist selector keeps the background on the frame; without it the labels inside
    // would take the same style. It must match the object name set above.
    m_checklist->setStyleSheet(QStringLiteral("#checklist { background: rgba(127,127,127,30); border-radius: 12px; }"));
    auto* checklistLayout = new QVBoxLayout(m_checklist);
    checklistLayout->setSpacing(10);
    // The order of the keys is the order of the loading steps and of the done array in
    // refreshChecklist, which addresses the rows by index.
    for (const char* key : { "microphone_permission", "initializing_voice_detection", "initializing_voice_recognition", "initializing_tts" }) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* mark = new QLabel;
        // The fixed size keeps the label in place when the mark changes from a dot to a tick.
        mark->setFixedSize(20, 20);
        mark->setAlignment(Qt::AlignCenter);
        auto* label = new QLabel(text(key));
        label->setTextFormat(Qt::PlainText);
        row->addWidget(mark);
        row->addWidget(label, 1);
        checklistLayout->addLayout(row);
        m_checkMarks.append(mark);
        m_checkLabels.append(label);
    }
    // Pages are selected by number, so each addWidget on m_content must stay in the order of
    // ContentPage: this one is 0 and the empty page at the end is 6.
    m_content->addWidget(column({ m_checklist }));

    // Ready: the language picker (two languages or more) and the start button.
    m_languagePicker = new QComboBox;
    m_languagePicker->setObjectName(QStringLiteral("testLanguagePicker"));
    m_languagePicker->setMaximumWidth(300);
    m_startButton = new QPushButton(text("start_test"));
    m_startButton->setObjectName(QStringLiteral("startButton"));
    m_startButton->setDefault(true);
    m_content->addWidget(column({ m_languagePicker, m_startButton }));
    connect(m_startButton, &QPushButton::clicked, this, &VoiceTestView::beginTest);
    connect(m_languagePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no selection, as when the selected code is not in the list; the
        // last chosen language is then kept.
        if (index < 0)
            return;
        m_selectedTestLanguage = m_languagePicker->itemData(index).toString();
        if (m_tts)
            m_tts->setSelectedLanguage(m_selectedTestLanguage);
    });

    // Listening: the live level.
    m_levelMeter = new QProgressBar;
    m_levelMeter->setObjectName(QStringLiteral("levelMeter"));
    m_levelMeter->setRange(0, 1000);
    m_levelMeter->setTextVisible(false);
    m_levelMeter->setFixedSize(300, 40);
    QLabel* hint = centredLabel(text("will_detect_automatically"));
    m_content->addWidget(column({ m_levelMeter, hint }));
    // Checked once, while building: without a capture the meter is never connected and stays
    // unmoved.
    if (m_capture) {
        // The level is limited to 0 to 1 and scaled to the bar's 1000 steps: 0.4567 gives 457, and
        // 1.2 gives 1000.
        connect(m_capture, &SharedAudioCapture::audioLevelWritten, this, [this](float level) {
            m_levelMeter->setValue(int(std::lround(std::clamp(level, 0.0f, 1.0f) * 1000)));
        });
    }

    // Transcribing: a spinner.
    auto* spinner = new QProgressBar;
    // An equal minimum and maximum of 0 turns a QProgressBar into a busy indicator with no set
    // progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumSize(120, 12);
    m_content->addWidget(column({ spinner }));

    // Speaking and completed: the transcription card and, when completed, the repeat button.
    m_transcriptionLabel = centredLabel();
    m_transcriptionLabel->setObjectName(QStringLiteral("transcription"));
    m_transcriptionLabel->setMaximumWidth(400);
    QFont transcriptionFont = m_transcriptionLabel->font();
    transcriptionFont.setItalic(true);
    transcriptionFont.setPixelSize(18);
    m_transcriptionLabel->setFont(transcriptionFont);
    m_transcriptionLabel->setStyleSheet(QStringLiteral("background: rgba(127,127,127,30); border-radius: 12px; padding: 12px;"));
    m_repeatButton = new QPushButton(text("retry_test"));
    m_repeatButton->setObjectName(QStringLiteral("repeatButton"));
    m_content->addWidget(column({ m_transcriptionLabel, m_repeatButton }));
    connect(m_repeatButton, &QPushButton::clicked, this, &VoiceTestView::repeatTest);

    // Error: the retry button under the red message.
    m_retryButton = new QPushButton(text("retry"));
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    m_content->addWidget(column({ m_retryButton }));
    // Shares its slot with the repeat button; repeatTest decides whether a new test is enough or
    // the models have to be loaded again.
    connect(m_retryButton, &QPushButton::clicked, this, &VoiceTestView::repeatTest);

    // Voice unavailable: nothing under the message.
    m_content->addWidget(new QWidget);

    layout->addWidget(m_content);
    layout->addStretch();
}

// Derives the screen from the members alone, so it can be called at any time after buildScreen.
// setState calls it after each change of state.
void VoiceTestView::refreshScreen()
{
    const StateLook look = lookOf(m_state);
    const bool completed = m_state == VoiceTestState::Completed;
    m_stateIcon->setVisible(!completed);
    m_stateIcon->setText(QString::fromUtf8(look.symbol));
    m_stateIcon->setStyleSheet(QStringLiteral("color: %1;").arg(ui_base::Theme::systemColor(look.colour, palette()).name()));
    // Made anew for every finished test: the mark springs in each time.
    m_check->setVisible(completed);

    QString message;
    // Set on every refresh, because the label would otherwise keep the red of an earlier error.
    QString messageStyle = QStringLiteral("color: palette(placeholder-text);");
    int page = Nothing;
    switch (m_state) {
    case VoiceTestState::Idle:
    case VoiceTestState::LoadingModels:
        message = text("voice_test_subtitle");
        page = Checklist;
        break;
    case VoiceTestState::ModelsReady:
        message = text("voice_test_ready");
        page = Ready;
        break;
    case VoiceTestState::Listening:
        message = text("listening_ellipsis");
        page = Listening;
        break;
    case VoiceTestState::Transcribing:
        message = text("transcribing_audio");
        page = Busy;
        break;
    case VoiceTestState::Speaking:
    case VoiceTestState::Completed:
        message = text(completed ? "voice_test_success" : "playing_response");
        page = Transcription;
        break;
    case VoiceTestState::VoiceUnavailable:
        message = text("voice_not_available");
        page = Nothing;
        break;
    case VoiceTestState::Error:
        message = m_errorMessage;
        messageStyle = QStringLiteral("color: #ff453a;");
        page = ErrorPage;
        break;
    }
    m_message->setText(message);
    m_message->setStyleSheet(messageStyle);
    m_content->setCurrentIndex(page);
    // Speaking and Completed share the transcription page; the button appears only once the answer
    // has been spoken, so a test cannot be repeated in the middle of it.
    m_repeatButton->setVisible(completed);
    m_transcriptionLabel->setText(QStringLiteral("\"%1\"").arg(m_transcription));
    // With one language or none there is nothing to choose. refreshLanguages applies the same rule
    // when the list changes.
    m_languagePicker->setVisible(m_availableLanguages.size() >= 2);
    refreshChecklist();
}

void VoiceTestView::refreshChecklist()
{
    const bool done[] = { m_micReady, m_vadReady, m_asrReady, m_ttsReady };
    for (int i = 0; i < 4; ++i) {
        // The active row is the first one not done whose predecessor is done. With only the
        // microphone ready, row 1 is active and rows 2 and 3 still wait.
        const bool active = !done[i] && (i == 0 || done[i - 1]);
        QLabel* mark = m_checkMarks.at(i);
        // The state as a number, 2 for done, 1 for active and 0 for waiting, readable without
        // comparing glyphs.
        mark->setProperty("status", done[i] ? 2 : active ? 1 : 0);
        mark->setText(done[i] ? QStringLiteral("✔") : active ? QStringLiteral("◌") : QStringLiteral("•"));
        mark->setStyleSheet(done[i] ? QStringLiteral("color: #30d158;") : QStringLiteral("color: rgba(127,127,127,90);"));
        m_checkLabels.at(i)->setStyleSheet(done[i] ? QStringLiteral("color: palette(placeholder-text);")
                                                   : active ? QString() : QStringLiteral("color: rgba(127,127,127,150);"));
    }
}

void VoiceTestView::refreshLanguages()
{
    // Adding the first item to an empty combo box selects it. Unblocked, that signal would
    // overwrite m_selectedTestLanguage with the first language before it is looked up below.
    const QSignalBlocker block(m_languagePicker);
    m_languagePicker->clear();
    for (const LanguageEntry& entry : std::as_const(m_availableLanguages))
        m_languagePicker->addItem(entry.name, entry.code);
    // findData gives -1 for a code that is not listed, which leaves the picker without a
    // selection.
    m_languagePicker->setCurrentIndex(m_languagePicker->findData(m_selectedTestLanguage));
    m_languagePicker->setVisible(m_availableLanguages.size() >= 2);
}

} // namespace zelvio

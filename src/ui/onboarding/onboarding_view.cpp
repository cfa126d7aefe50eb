/*
 * Builds a four-page wizard in a stacked widget and steps through it by one number, m_currentPage.
 * The buttons call goToPage, which stores the furthest step and hands over to showCurrentPage;
 * that creates or deletes the voice test, switches the stack, may start an agent search and ends
 * in refreshNavigation for the buttons and dots. Agent detector signals and microphone answers
 * arrive in their own time and redraw the requirement rows from the current state, whichever page
 * is shown. The resume step and completion flag live in QSettings, so they outlast the view.
 */
#include "ui/onboarding/onboarding_view.h"

#include "agents/agent_detector.h"
#include "l10n/l10n.h"
#include "state/cloud_settings_service.h"
#include "ui/onboarding/animated_check.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/shared_tts_service.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <utility>

namespace zelvio {

namespace {

// Looked up at the moment of the call: what the build functions set is read once, while the
// navigation and requirement rows look their texts up again on each refresh.
QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

// Plain text keeps markup in a device's error message or an agent's version from being
// interpreted. Word wrap also gives the label a height that depends on its width, which is what
// centredPage tests to choose how to place an item.
QLabel* styledLabel(const QString& content, int pixelSize, bool bold = false, bool secondary = false)
{
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    // A widget holds one style sheet, so a caller that sets its own afterwards replaces this
    // colour. The size and weight are set through the font and do not depend on it.
    if (secondary)
        label->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    return label;
}

QWidget* featureRow(const QString& symbol, const QString& content)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    QLabel* icon = styledLabel(symbol, 22);
    icon->setFixedWidth(28);
    icon->setStyleSheet(QStringLiteral("color: #0a84ff;"));
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel* label = styledLabel(content, 17);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(label, 1);
    return row;
}

// Stacks the items between two vertical stretches, so they sit in the middle of the page. The
// items arrive without a parent and belong to the page once its layout takes them.
QWidget* centredPage(int spacing, const QList<QWidget*>& items)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(spacing);
    layout->addStretch();
    for (QWidget* item : items) {
        // A box layout sizes an aligned item by its size hint alone, which cuts wrapped text:
        // what wraps is centred between two stretches instead.
        if (!item->hasHeightForWidth()) {
            layout->addWidget(item, 0, Qt::AlignHCenter);
            continue;
        }
        auto* row = new QHBoxLayout;
        row->addStretch();
        // The stretch of 100 against the spacers' 0 lets the item take the width first, up to its
        // maximum; the spacers share what is left. In a row 720 pixels wide, an item limited to
        // 540 leaves 90 on either side.
        row->addWidget(item, 100);
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addStretch();
    return page;
}

QWidget* requirementCard(QWidget* row)
{
    row->setMaximumWidth(450);
    // The row's object name must be set before this call, as it goes into the selector. For the
    // microphone the rule starts with "#microphoneRow", which gives the background to the card and
    // not to the labels and buttons inside it.
    row->setStyleSheet(QStringLiteral("#%1 { background: rgba(127,127,127,30); border-radius: 10px; }").arg(row->objectName()));
    return row;
}

} // namespace

OnboardingView::OnboardingView(OnboardingServices services, std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_onComplete(std::move(onComplete))
{
    setObjectName(QStringLiteral("onboarding"));
    setMinimumSize(620, 760);
    // Filled in once here, so the install buttons can call openUrl without testing it for empty.
    if (!m_services.openUrl)
        m_services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The order of the four addWidget calls is the page numbering used everywhere else: 0 welcome,
    // 1 requirements, 2 voice test, 3 ready. Adding or moving a page means changing totalPages,
    // the bounds in showCurrentPage and the cases in refreshNavigation too.
    m_pages = new QStackedWidget;
    m_pages->addWidget(buildWelcomePage());
    m_pages->addWidget(buildRequirementsPage());
    // Only an empty holder: showCurrentPage puts a voice test in it when page 2 is shown and
    // deletes it afterwards, so the stack's indexes stay the same.
    m_voicePage = new QWidget;
    m_voicePageLayout = new QVBoxLayout(m_voicePage);
    m_voicePageLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_voicePage);
    m_pages->addWidget(buildReadyPage());
    layout->addWidget(m_pages, 1);

    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(40, 0, 40, 30);
    m_leftButton = new QPushButton;
    m_leftButton->setObjectName(QStringLiteral("leftButton"));
    // Stands in for the left button on the first page, where that button is hidden;
    // refreshNavigation shows exactly one of the two.
    m_leftSpace = new QWidget;
    m_leftSpace->setFixedWidth(80);
    barLayout->addWidget(m_leftButton);
    barLayout->addWidget(m_leftSpace);
    barLayout->addStretch();
    auto* dots = new QHBoxLayout;
    dots->setSpacing(8);
    for (int i = 0; i < totalPages; ++i) {
        auto* dot = new QLabel;
        dot->setFixedSize(8, 8);
        dots->addWidget(dot);
        m_dots.append(dot);
    }
    barLayout->addLayout(dots);
    barLayout->addStretch();
    m_rightButton = new QPushButton;
    m_rightButton->setObjectName(QStringLiteral("rightButton"));
    m_rightButton->setDefault(true);
    barLayout->addWidget(m_rightButton);
    layout->addWidget(bar);

    connect(m_leftButton, &QPushButton::clicked, this, [this] {
        // On page 2 this button is "skip" and goes forward to 3. Elsewhere it is "previous": 3
        // goes to 2 and 1 goes to 0.
        goToPage(m_currentPage == 2 ? m_currentPage + 1 : m_currentPage - 1);
    });
    connect(m_rightButton, &QPushButton::clicked, this, [this] {
        if (m_currentPage >= 0 && m_currentPage <= 2) {
            goToPage(m_currentPage + 1);
            return;
        }
        // Cleared before the callback, so whatever m_onComplete does with this view, a later
        // onboarding starts at the welcome page and not at the stored 3.
        QSettings().setValue(resumeStepKey, 0);
        if (m_onComplete)
            m_onComplete();
    });
    // Both signals redraw from the detector's current state, so it does not matter which of them
    // arrives first.
    if (AgentDetector* detector = m_services.agentDetector) {
        connect(detector, &AgentDetector::installedAgentsChanged, this, [this] {
            refreshAgentRows();
            refreshNavigation();
        });
        connect(detector, &AgentDetector::isDetectingChanged, this, [this] {
            refreshAgentRows();
            refreshNavigation();
        });
    }
    // A microphone plugged in or freed elsewhere shows when the user comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            checkMicrophonePermission();
    });
    // These need every page and the button bar to exist, so they come last. The microphone has not
    // been probed yet and its row starts in the undetermined state; the first probe is made in
    // showEvent.
    refreshAgentRows();
    refreshMicrophoneRow();
    showCurrentPage();
}

void OnboardingView::recordCompletion()
{
    QSettings settings;
    settings.setValue(hasCompletedOnboardingKey, true);
    // Writes the flag out at once instead of leaving it to a later pass of the event loop, so it
    // is kept even if the program ends abruptly.
    settings.sync();
}

bool OnboardingView::hasCompletedOnboarding()
{
    return QSettings().value(hasCompletedOnboardingKey, false).toBool();
}

int OnboardingView::resumeStep() const
{
    return QSettings().value(resumeStepKey, 0).toInt();
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Ahead of the early return below, so the device is probed on every show and not just the
    // first.
    checkMicrophonePermission();
    // The resume step is restored when the view first appears; the window coming back from
    // minimised or from the tray shows it again, and must not undo a step back.
    if (std::exchange(m_appeared, true))
        return;
    // Sets the page directly and not through goToPage: nothing new is reached, so neither the
    // stored step nor the direction changes. A stored 2 opens the voice test page straight away; a
    // stored 0 leaves the welcome page as the constructor showed it.
    if (resumeStep() >= 1 && m_currentPage != resumeStep()) {
        m_currentPage = resumeStep();
        showCurrentPage();
    }
}

void OnboardingView::goToPage(int page)
{
    // Compared before m_currentPage is overwritten, as it needs the page being left.
    m_navigatingForward = page > m_currentPage;
    // The stored step only grows here. Going from 3 back to 2 leaves 3 stored, and a restart then
    // opens page 3.
    if (resumeStep() < page)
        QSettings().setValue(resumeStepKey, page);
    m_currentPage = page;
    showCurrentPage();
}

void OnboardingView::showCurrentPage()
{
    const int shown = (m_currentPage >= 1 && m_currentPage <= 3) ? m_currentPage : 0;
    // The voice test is made anew each time its page is shown, and goes when it is left.
    if (shown != 2 && m_voiceTest) {
        // Deleting the view clears the QPointer, so the next visit to page 2 builds a new one.
        // m_voiceTestCompleted is left alone on purpose: the ready title reads it just below,
        // after the view is gone.
        delete m_voiceTest;
        m_voiceTestCanContinue = false;
    }
    if (shown == 2 && !m_voiceTest) {
        // A new test has proved nothing yet, so both flags drop before its signals are connected.
        // Coming back from the ready page therefore also forgets a completed test until it is run
        // again.
        m_voiceTestCanContinue = false;
        m_voiceTestCompleted = false;
        m_voiceTest = new VoiceTestView(m_services.audioCapture, m_services.asrService, m_services.ttsService,
                                        m_services.cloudSettings, m_services.voiceTest);
        m_voiceTest->setObjectName(QStringLiteral("voiceTest"));
        connect(m_voiceTest, &VoiceTestView::canContinueChanged, this, [this](bool on) {
            m_voiceTestCanContinue = on;
            refreshNavigation();
        });
        connect(m_voiceTest, &VoiceTestView::isCompletedChanged, this, [this](bool on) { m_voiceTestCompleted = on; });
        m_voicePageLayout->addWidget(m_voiceTest);
    }
    // "All set" only after the voice test ran to its end; a skipped test is said as such.
    if (shown == 3 && m_readyTitle)
        m_readyTitle->setText(m_voiceTestCompleted ? text("all_ready") : text("ready_without_voice_test"));
    m_pages->setCurrentIndex(shown);
    // Searches on arrival only when no agent is known and no search is running, so stepping back
    // and forth does not repeat one that found something. "Search again" covers an agent that is
    // still missing when another was found.
    if (shown == 1 && m_services.agentDetector && m_services.agentDetector->installedAgents().isEmpty()
        && !m_services.agentDetector->isDetecting())
        m_services.agentDetector->detectAgents();
    refreshNavigation();
}

void OnboardingView::refreshNavigation()
{
    const bool hasLeft = m_currentPage >= 1;
    m_leftButton->setVisible(hasLeft);
    m_leftSpace->setVisible(!hasLeft);
    m_leftButton->setText(m_currentPage == 2 ? text("skip") : text("previous"));
    for (int i = 0; i < m_dots.size(); ++i) {
        m_dots.at(i)->setProperty("current", i == m_currentPage);
        m_dots.at(i)->setStyleSheet(i == m_currentPage ? QStringLiteral("background: #0a84ff; border-radius: 4px;")
                                                      : QStringLiteral("background: rgba(127,127,127,77); border-radius: 4px;"));
    }
    switch (m_currentPage) {
    case 0:
        m_rightButton->setText(text("next"));
        m_rightButton->setEnabled(true);
        break;
    case 1:
        // Shell sessions need no agent: a machine without one still gets into the app.
        m_rightButton->setText(text("next"));
        m_rightButton->setEnabled(true);
        break;
    case 2:
        m_rightButton->setText(text("next"));
        // The one page that can hold the user back: "next" waits for the voice test's signal,
        // while "skip" on the left stays available.
        m_rightButton->setEnabled(m_voiceTestCanContinue);
        break;
    default:
        m_rightButton->setText(text("start"));
        m_rightButton->setEnabled(true);
        break;
    }
}

QWidget* OnboardingView::buildWelcomePage()
{
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("welcomeLogo"));
    icon->setPixmap(qApp->windowIcon().pixmap(128, 128));
    icon->setFixedSize(128, 128);
    QLabel* subtitle = styledLabel(text("onboarding_subtitle"), 22, false, true);
    subtitle->setMaximumWidth(540);
    // The feature rows are grouped in one widget so that they share a left edge and the 540 pixel
    // limit; as separate items of centredPage each would be centred by itself.
    auto* features = new QWidget;
    features->setMaximumWidth(540);
    auto* featuresLayout = new QVBoxLayout(features);
    featuresLayout->setContentsMargins(0, 24, 0, 0);
    featuresLayout->setSpacing(14);
    featuresLayout->addWidget(featureRow(QStringLiteral("∿"), text("onboarding_feature_1")));
    featuresLayout->addWidget(featureRow(QStringLiteral("➜"), text("onboarding_feature_2")));
    featuresLayout->addWidget(featureRow(QStringLiteral("✉"), text("onboarding_feature_3")));
    auto* compatible = new QWidget;
    auto* compatibleLayout = new QVBoxLayout(compatible);
    compatibleLayout->setSpacing(12);
    compatibleLayout->addWidget(styledLabel(text("compatible_with"), 12, false, true));
    QLabel* chip = styledLabel(L10n::lookup(QStringLiteral("Claude Code")), 12, true);
    chip->setStyleSheet(QStringLiteral("background: rgba(127,127,127,30); border-radius: 8px; padding: 6px 10px;"));
    compatibleLayout->addWidget(chip, 0, Qt::AlignHCenter);
    QLabel* tagline = styledLabel(text("onboarding_tagline"), 18, false, true);
    tagline->setContentsMargins(0, 16, 0, 0);
    QWidget* page = centredPage(28, { icon, styledLabel(text("onboarding_title"), 38, true), subtitle, features, tagline, compatible });
    page->setObjectName(QStringLiteral("welcomePage"));
    return page;
}

QWidget* OnboardingView::buildRequirementsPage()
{
    auto* how = new QWidget;
    how->setMaximumWidth(540);
    auto* howLayout = new QVBoxLayout(how);
    howLayout->setContentsMargins(0, 8, 0, 0);
    howLayout->setSpacing(12);
    howLayout->addWidget(featureRow(QStringLiteral("♪"), L10n::howItWorks1()));
    howLayout->addWidget(featureRow(QStringLiteral("✦"), text("how_it_works_2")));
    howLayout->addWidget(featureRow(QStringLiteral("⌨"), text("how_it_works_3")));
    howLayout->addWidget(featureRow(QStringLiteral("♫"), L10n::howItWorks4()));

    m_micRow = new QWidget;
    m_micRow->setObjectName(QStringLiteral("microphoneRow"));
    auto* micLayout = new QHBoxLayout(m_micRow);
    micLayout->setContentsMargins(16, 12, 16, 12);
    micLayout->setSpacing(12);
    QLabel* micIcon = styledLabel(QStringLiteral("♪"), 18);
    micIcon->setFixedWidth(24);
    micLayout->addWidget(micIcon);
    auto* micLines = new QVBoxLayout;
    QLabel* micTitle = styledLabel(text("microphone_permission"), 14);
    micTitle->setAlignment(Qt::AlignLeft);
    micLines->addWidget(micTitle);
    // Starts empty; refreshMicrophoneRow fills it with the probe's reason and hides it when there
    // is none.
    m_micReason = styledLabel({}, 12);
    m_micReason->setObjectName(QStringLiteral("microphoneReason"));
    m_micReason->setAlignment(Qt::AlignLeft);
    m_micReason->setStyleSheet(QStringLiteral("color: #ff453a;"));
    micLines->addWidget(m_micReason);
    micLayout->addLayout(micLines, 1);
    m_micOk = styledLabel(QStringLiteral("✔"), 22);
    m_micOk->setObjectName(QStringLiteral("microphoneOk"));
    m_micOk->setStyleSheet(QStringLiteral("color: #30d158;"));
    m_micButton = new QPushButton;
    m_micButton->setObjectName(QStringLiteral("microphoneButton"));
    micLayout->addWidget(m_micOk);
    micLayout->addWidget(m_micButton);
    connect(m_micButton, &QPushButton::clicked, this, &OnboardingView::requestMicrophoneAccess);

    m_searchAgain = new QPushButton(text("verify_again"));
    m_searchAgain->setObjectName(QStringLiteral("searchAgainButton"));
    connect(m_searchAgain, &QPushButton::clicked, this, [this] {
        if (m_services.agentDetector)
            m_services.agentDetector->detectAgents();
    });

    QLabel* tagline = styledLabel(text("how_it_works_tagline"), 18, false, true);
    QLabel* need = styledLabel(text("what_you_need"), 22, true);
    QList<QWidget*> items { styledLabel(text("how_it_works"), 38, true), how, tagline, need };
    // buildAgentRow also records each row in m_agentRows, which is how refreshAgentRows and
    // agentRow find it later. It names the row before returning, as requirementCard needs.
    for (AgentProviderType type : allAgentProviderTypes)
        items.append(requirementCard(buildAgentRow(type)));
    items << requirementCard(m_micRow) << m_searchAgain;
    QWidget* page = centredPage(16, items);
    page->setObjectName(QStringLiteral("requirementsPage"));
    return page;
}

QWidget* OnboardingView::buildReadyPage()
{
    auto* steps = new QWidget;
    auto* stepsLayout = new QVBoxLayout(steps);
    stepsLayout->setContentsMargins(0, 12, 0, 0);
    stepsLayout->setSpacing(10);
    QLabel* start = styledLabel(text("to_get_started"), 22, true);
    start->setAlignment(Qt::AlignLeft);
    stepsLayout->addWidget(start);
    const QString stepTexts[] = { text("step_create_session"), text("step_activate_voice"), L10n::stepTalkNaturally() };
    // The bound is the length of stepTexts and has to change with it.
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel* number = styledLabel(QString::number(i + 1), 14, true);
        number->setFixedSize(24, 24);
        // A radius of 12 on a 24 pixel square makes a full circle; the page dots do the same with
        // 4 on 8.
        number->setStyleSheet(QStringLiteral("background: #0a84ff; color: white; border-radius: 12px;"));
        row->addWidget(number);
        QLabel* label = styledLabel(stepTexts[i], 14);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(label, 1);
        stepsLayout->addLayout(row);
    }
    QLabel* hint = styledLabel(text("voice_or_keyboard_hint"), 18, false, true);
    m_readyTitle = styledLabel(text("all_ready"), 38, true);
    m_readyTitle->setObjectName(QStringLiteral("readyTitle"));
    // The check plays its animation when it is shown, so it runs when the stack turns to this page
    // and not while the page is being built.
    QWidget* page = centredPage(16, { new AnimatedCheck(70), m_readyTitle,
                                      styledLabel(text("ready_to_start"), 22, false, true), steps, hint });
    page->setObjectName(QStringLiteral("readyPage"));
    return page;
}

QWidget* OnboardingView::buildAgentRow(AgentProviderType type)
{
    AgentRow widgets { type };
    // Any type other than ClaudeCode gets OpenCode's name and install page below, so a further
    // provider type needs its own case here.
    const bool isClaude = type == AgentProviderType::ClaudeCode;
    widgets.row = new QWidget;
    widgets.row->setObjectName(isClaude ? QStringLiteral("agentRow") : QStringLiteral("agentRow-") + toString(type));
    auto* layout = new QHBoxLayout(widgets.row);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    QLabel* name = styledLabel(isClaude ? QStringLiteral("Claude Code") : QStringLiteral("OpenCode"), 14);
    name->setAlignment(Qt::AlignLeft);
    lines->addWidget(name);
    widgets.status = styledLabel({}, 12);
    widgets.status->setObjectName(QStringLiteral("agentStatus"));
    widgets.status->setAlignment(Qt::AlignLeft);
    lines->addWidget(widgets.status);
    layout->addLayout(lines, 1);
    widgets.spinner = new QProgressBar;
    // An empty range turns the bar into a busy indicator, as a search has no measurable progress.
    widgets.spinner->setRange(0, 0);
    widgets.spinner->setTextVisible(false);
    widgets.spinner->setMaximumSize(40, 10);
    widgets.ok = styledLabel(QStringLiteral("✔"), 22);
    widgets.ok->setObjectName(QStringLiteral("agentOk"));
    widgets.ok->setStyleSheet(QStringLiteral("color: #30d158;"));
    widgets.install = new QPushButton(text("install"));
    widgets.install->setObjectName(QStringLiteral("installButton"));
    layout->addWidget(widgets.spinner);
    layout->addWidget(widgets.ok);
    layout->addWidget(widgets.install);
    const QUrl page(QString::fromLatin1(isClaude ? claudeInstallPage : openCodeInstallPage));
    connect(widgets.install, &QPushButton::clicked, this, [this, page] { m_services.openUrl(page); });
    // The list holds a copy of the pointers only; the widgets themselves belong to the page that
    // the row is placed in.
    m_agentRows.append(widgets);
    return widgets.row;
}

QWidget* OnboardingView::agentRow(AgentProviderType type) const
{
    for (const AgentRow& row : m_agentRows) {
        if (row.type == type)
            return row.row;
    }
    // A type without a row gives null, so callers must check the result.
    return nullptr;
}

void OnboardingView::refreshAgentRows()
{
    // Without a detector nothing counts as detecting or found: each row says "not found" and
    // offers its install button, and "search again" stays hidden because it would have nothing to
    // call.
    AgentDetector* detector = m_services.agentDetector;
    const bool detecting = detector && detector->isDetecting();
    bool anyMissing = false;
    for (const AgentRow& row : std::as_const(m_agentRows)) {
        std::optional<DetectedAgent> found;
        if (detector) {
            // The first entry of the row's type wins, so with two installations of one agent the
            // version shown is that of the earlier one in the list.
            for (const DetectedAgent& agent : detector->installedAgents()) {
                if (agent.type == row.type) {
                    found = agent;
                    break;
                }
            }
        }
        anyMissing = anyMissing || !found;
        // Spinner, tick and install button share one place in the row, and exactly one is visible:
        // the spinner during a search, even for an agent already known, then one of the others.
        row.spinner->setVisible(detecting);
        row.ok->setVisible(!detecting && found);
        row.install->setVisible(!detecting && !found);
        if (detecting) {
            row.status->setText(text("searching"));
            row.status->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        } else if (found) {
            row.status->setText(found->version.value_or(QString()));
            row.status->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        } else {
            row.status->setText(text("not_found"));
            row.status->setStyleSheet(QStringLiteral("color: #ff453a;"));
        }
        // An agent found without a version has an empty status, which is hidden so that it leaves
        // no blank line under the name.
        row.status->setVisible(!row.status->text().isEmpty());
    }
    // Invisible but keeping its place while a search runs or every agent is known: an agent
    // installed since the last search shows up on the next one.
    const bool offerSearch = detector && anyMissing && !detecting;
    m_searchAgain->setEnabled(offerSearch);
    QSizePolicy policy = m_searchAgain->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_searchAgain->setSizePolicy(policy);
    m_searchAgain->setVisible(offerSearch);
}

void OnboardingView::checkMicrophonePermission()
{
    // The view is passed as the context, so an answer that comes after its destruction is dropped
    // and `this` stays valid in the callback. Until the answer comes, the row keeps showing the
    // previous result. A null capture is answered at once as denied.
    probeMicrophone(m_services.audioCapture, this, [this](const MicrophoneCheck& check) {
        m_microphone = check;
        refreshMicrophoneRow();
    });
}

void OnboardingView::requestMicrophoneAccess()
{
    // Nothing to grant here: the check is simply made again, after the user fixed the device.
    checkMicrophonePermission();
}

void OnboardingView::refreshMicrophoneRow()
{
    // Authorized shows the tick alone. Denied shows the button as "verify again", with the reason
    // if there is one. NotDetermined, the state before the first answer, shows the button as
    // "allow" and no reason.
    const MicrophoneStatus status = m_microphone.status;
    m_micOk->setVisible(status == MicrophoneStatus::Authorized);
    m_micButton->setVisible(status != MicrophoneStatus::Authorized);
    m_micButton->setText(status == MicrophoneStatus::Denied ? text("verify_again") : text("allow"));
    m_micReason->setText(status == MicrophoneStatus::Denied ? m_microphone.reason : QString());
    m_micReason->setVisible(status == MicrophoneStatus::Denied && !m_microphone.reason.isEmpty());
}

} // namespace zelvio

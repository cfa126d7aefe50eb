/*
 * Builds the page for the agent programs, the permission mode and the co-authorship switch, and
 * keeps it in step with what is stored. The state lives elsewhere: found agents in the detector,
 * the mode in QSettings, the switch in the cloud settings service. User actions write there and
 * the refresh methods redraw from there, so the widgets are only a view. A changed co-authorship
 * value also goes on to the user-wide settings file through ClaudeHooksInstaller. Detector and
 * service may each be null; the page is still built, and their controls then do nothing.
 */
#include "ui/settings/agent_settings_view.h"

#include "agents/agent_detector.h"
#include "agents/hooks/user_json_file.h"
#include "core/log_categories.h"
#include "l10n/l10n.h"
#include "state/cloud_settings_service.h"
#include "ui/settings/settings_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

namespace zelvio {

namespace {

QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

QString displayName(AgentProviderType type)
{
    return type == AgentProviderType::OpenCode ? QStringLiteral("OpenCode") : QStringLiteral("Claude Code");
}

QString optionLabel(AgentPermissionMode mode)
{
    // No default branch, so a compiler can warn when a new mode has no label; a value outside the
    // enum gives an empty text.
    switch (mode) {
    case AgentPermissionMode::Default:
        return text("permission_mode_default");
    case AgentPermissionMode::AcceptEdits:
        return text("permission_mode_accept_edits");
    case AgentPermissionMode::BypassPermissions:
        return text("permission_mode_bypass");
    }
    return {};
}

// A path keeps its beginning and end and loses its middle when longer than the row.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QString fullText)
        : m_fullText(std::move(fullText))
    {
        // Plain text keeps a path that happens to contain markup characters from being rendered as
        // rich text.
        setTextFormat(Qt::PlainText);
        setToolTip(m_fullText);
        setMinimumWidth(40);
        // With the Ignored policy the text's own width does not count in the layout. Otherwise a
        // long path would widen the page, and each setText in resizeEvent could ask for a new size
        // again.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(m_fullText);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortens from m_fullText, not from the text on show, so a row that grows wide again gets
        // the lost middle back.
        setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, width()));
    }

private:
    QString m_fullText;
};

} // namespace

AgentPermissionMode storedAgentPermissionMode()
{
    // An absent key reads as "default", which matches neither comparison below and ends as
    // Default, like any unknown text. The page writes toString(mode) under this key, so those
    // texts and the ones compared here must stay the same.
    const QString stored = QSettings().value(agentPermissionModeKey, QStringLiteral("default")).toString();
    if (stored == QStringLiteral("acceptEdits"))
        return AgentPermissionMode::AcceptEdits;
    if (stored == QStringLiteral("bypassPermissions"))
        return AgentPermissionMode::BypassPermissions;
    return AgentPermissionMode::Default;
}

AgentSettingsView::AgentSettingsView(AgentDetector* agentDetector, CloudSettingsService* cloudSettings,
                                     ClaudeHooksInstallerConfig installerConfig, QWidget* parent)
    : QWidget(parent)
    , m_detector(agentDetector)
    , m_cloud(cloudSettings)
    , m_installerConfig(std::move(installerConfig))
{
    using namespace settings_form;
    QVBoxLayout* layout = pageLayout(this);

    QGroupBox* agents = addSection(layout, text("installed_agents"), {}, QStringLiteral("agentsSection"),
                                   QStringLiteral("sparkles"));
    // The rows have a container of their own because refreshAgents empties its whole layout; the
    // search button sits outside and survives.
    m_agentRows = new QWidget;
    m_agentRows->setObjectName(QStringLiteral("agentRows"));
    m_agentRowsLayout = new QVBoxLayout(m_agentRows);
    m_agentRowsLayout->setContentsMargins(0, 0, 0, 0);
    rows(agents)->addWidget(m_agentRows);
    m_searchButton = new QPushButton(text("verify_again"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_searchButton);
    buttonRow->addStretch();
    rows(agents)->addLayout(buttonRow);

    QGroupBox* permission = addSection(layout, text("permission_mode"), text("permission_mode_footer"),
                                       QStringLiteral("permissionSection"), QStringLiteral("lock.shield"));
    rows(permission)->addWidget(plainLabel(text("permission_mode")));
    m_permissionModes = new QButtonGroup(this);
    for (const AgentPermissionMode mode : allAgentPermissionModes) {
        auto* option = new QRadioButton(optionLabel(mode));
        option->setObjectName(QStringLiteral("mode_") + toString(mode));
        // The enum value is the button id: refreshPermissionMode finds the button by it, and the
        // click handler casts it back to a mode.
        m_permissionModes->addButton(option, int(mode));
        rows(permission)->addWidget(option);
    }
    m_permissionDescription = captionLabel({});
    m_permissionDescription->setObjectName(QStringLiteral("permissionDescription"));
    rows(permission)->addWidget(m_permissionDescription);

    QGroupBox* options = addSection(layout, text("options"), text("disable_co_authorship_description"),
                                    QStringLiteral("optionsSection"), QStringLiteral("slider.horizontal.3"));
    m_coAuthorship = new QCheckBox(text("disable_co_authorship"));
    m_coAuthorship->setObjectName(QStringLiteral("coAuthorshipToggle"));
    rows(options)->addWidget(m_coAuthorship);
    // Stays hidden until coAuthorshipChanged meets a settings file it cannot read.
    m_settingsFileProblem = plainLabel({});
    m_settingsFileProblem->setObjectName(QStringLiteral("settingsFileProblem"));
    m_settingsFileProblem->setWordWrap(true);
    m_settingsFileProblem->setStyleSheet(QStringLiteral("color: #d33;"));
    m_settingsFileProblem->hide();
    rows(options)->addWidget(m_settingsFileProblem);
    layout->addStretch();

    // The first fill comes before the connections, so showing the stored values writes nothing
    // back.
    refreshAgents();
    refreshPermissionMode();
    refreshCoAuthorship();

    connect(m_searchButton, &QPushButton::clicked, this, [this] {
        if (m_detector && !m_detector->isDetecting())
            m_detector->detectAgents();
    });
    // idClicked comes from clicks, not from setChecked, so the refresh that follows the write does
    // not store the mode a second time.
    connect(m_permissionModes, &QButtonGroup::idClicked, this, [this](int id) {
        QSettings().setValue(agentPermissionModeKey, toString(AgentPermissionMode(id)));
        refreshPermissionMode();
    });
    // Unlike idClicked, toggled also fires for setChecked in code, which is why
    // refreshCoAuthorship blocks signals.
    connect(m_coAuthorship, &QCheckBox::toggled, this, [this](bool on) {
        if (m_cloud)
            m_cloud->setDisableCoAuthorship(on);
    });
    if (m_detector) {
        // Both signals lead to a full rebuild, since the rows depend on the list and on whether a
        // search is running.
        connect(m_detector, &AgentDetector::installedAgentsChanged, this, &AgentSettingsView::refreshAgents);
        connect(m_detector, &AgentDetector::isDetectingChanged, this, &AgentSettingsView::refreshAgents);
    }
    if (m_cloud) {
        // Also a change that arrives from another machine edits the settings file.
        connect(m_cloud, &CloudSettingsService::disableCoAuthorshipChanged, this, &AgentSettingsView::coAuthorshipChanged);
    }
}

QString AgentSettingsView::permissionModeDescription(AgentPermissionMode mode)
{
    switch (mode) {
    case AgentPermissionMode::Default:
        return text("permission_mode_default_desc");
    case AgentPermissionMode::AcceptEdits:
        return text("permission_mode_accept_edits_desc");
    case AgentPermissionMode::BypassPermissions:
        return text("permission_mode_bypass_desc");
    }
    return {};
}

void AgentSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Searches by itself only when nothing is known yet and no search is under way. Agents already
    // found stay listed when the page is shown again; a new search then takes the button.
    if (m_detector && m_detector->installedAgents().isEmpty() && !m_detector->isDetecting())
        m_detector->detectAgents();
}

void AgentSettingsView::refreshAgents()
{
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted here. The labels inside a row go with the row.
    while (QLayoutItem* item = m_agentRowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_detector)
        return;
    m_searchButton->setEnabled(!m_detector->isDetecting());
    const QList<DetectedAgent>& agents = m_detector->installedAgents();
    // Three cases: an empty list at rest shows no row, an empty list during a search shows the
    // spinner row, and a filled list shows its agents even while a new search runs.
    if (agents.isEmpty()) {
        if (!m_detector->isDetecting())
            return;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("detectingRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar;
        // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setMaximumSize(48, 10);
        rowLayout->addWidget(spinner);
        rowLayout->addWidget(settings_form::captionLabel(text("verifying")), 1);
        m_agentRowsLayout->addWidget(row);
        return;
    }
    for (const DetectedAgent& agent : agents) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("agent_") + toString(agent.type));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(12);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto* nameLine = new QHBoxLayout;
        nameLine->setSpacing(6);
        QLabel* name = settings_form::plainLabel(displayName(agent.type));
        name->setObjectName(QStringLiteral("name"));
        QFont font = name->font();
        font.setWeight(QFont::Medium);
        name->setFont(font);
        nameLine->addWidget(name);
        // The version is optional; without one the row has no badge at all rather than an empty
        // one.
        if (agent.version) {
            QLabel* badge = settings_form::captionLabel(*agent.version);
            badge->setObjectName(QStringLiteral("versionBadge"));
            badge->setWordWrap(false);
            badge->setStyleSheet(QStringLiteral("background: rgba(127,127,127,15); border-radius: 4px; padding: 1px 6px;"));
            nameLine->addWidget(badge);
        }
        nameLine->addStretch();
        lines->addLayout(nameLine);
        auto* path = new MiddleElidedLabel(agent.path);
        path->setObjectName(QStringLiteral("path"));
        lines->addWidget(path);
        rowLayout->addLayout(lines, 1);
        m_agentRowsLayout->addWidget(row);
    }
}

void AgentSettingsView::refreshPermissionMode()
{
    const AgentPermissionMode mode = storedAgentPermissionMode();
    // Reads the mode back from the settings, so the selected button and the description show what
    // is stored. The lookup by id may give null, hence the check.
    if (QAbstractButton* option = m_permissionModes->button(int(mode)))
        option->setChecked(true);
    m_permissionDescription->setText(permissionModeDescription(mode));
}

void AgentSettingsView::refreshCoAuthorship()
{
    if (!m_cloud)
        return;
    // Without the blocker setChecked would emit toggled and send the value just read back to the
    // service as if the user had switched it.
    const QSignalBlocker block(m_coAuthorship);
    m_coAuthorship->setChecked(m_cloud->disableCoAuthorship());
}

void AgentSettingsView::coAuthorshipChanged()
{
    // The switch is redrawn first, so it shows the service's value even when the file below cannot
    // be edited. Another change of the setting comes through here again and retries the read.
    refreshCoAuthorship();
    ClaudeHooksInstaller installer(m_installerConfig);
    // A file the user broke is theirs to mend: it is not rewritten, and the page says why.
    const auto current = UserJsonFile::read(installer.settingsPath());
    if (!current) {
        qCWarning(lcUI).noquote() << "Agent settings file left unchanged:" << current.error();
        // The lookup runs on the sentence with its %1 still in place, because that fixed text is
        // the key; the path goes into the result afterwards.
        m_settingsFileProblem->setText(
            L10n::lookup(QStringLiteral("%1 cannot be read as JSON and was left unchanged: fix or remove it, then switch this setting again."))
                .arg(installer.settingsPath()));
        m_settingsFileProblem->show();
        return;
    }
    // The file is readable now, so a message left from an earlier attempt goes away before the
    // edit.
    m_settingsFileProblem->hide();
    installer.setCoAuthorshipDisabled(m_cloud->disableCoAuthorship());
}

} // namespace zelvio

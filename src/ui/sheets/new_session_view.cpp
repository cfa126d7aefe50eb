/*
 * A dialog whose state is a chosen provider, a chosen folder and what the agent detector reports.
 * User actions and detector signals change that state and then call refresh(), which derives the
 * visible page, the rows and the create button from it. The first show starts prepare(), which
 * either uses the agents already found or starts a detection that ends in preselect(). create()
 * turns the state into a SessionConfig, passes it to the callback and closes the dialog. The name
 * follows the folder only through nameAfterFolder(), which fills an empty name field once per
 * folder.
 */
#include "ui/sheets/new_session_view.h"

#include "agents/agent_detector.h"
#include "core/path_text.h"
#include "l10n/l10n.h"
#include "sessions/session_config.h"
#include "ui/sheets/folder_field.h"
#include "ui/sheets/provider_row_button.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zelvio {

namespace {

QLabel* heading(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(L10n::lookup(key), parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// A preset folder is also stored as the one that last gave a name, so nameAfterFolder() leaves the
// preset session name as it came, even when it is empty. The detector may be null: no provider
// then counts as installed and the create button stays disabled.
NewSessionView::NewSessionView(AgentDetector* detector, std::optional<QUuid> projectId, CreateAction onCreate,
                               NewSessionPreset preset, QWidget* parent)
    : QDialog(parent)
    , m_detector(detector)
    , m_projectId(projectId)
    , m_onCreate(std::move(onCreate))
    , m_selectedProvider(preset.provider)
    , m_selectedDirectory(preset.directory)
    , m_namedFolder(preset.directory)
{
    setObjectName(QStringLiteral("newSessionSheet"));
    setWindowTitle(L10n::lookup(QStringLiteral("new_session")));
    setModal(true);
    setFixedWidth(440);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* title = new QLabel(L10n::lookup(QStringLiteral("new_session")), this);
    QFont titleFont = title->font();
    // pointSizeF() is -1 for a font sized in pixels; 10 points stand in for it then, which makes
    // the title 13.
    titleFont.setPointSizeF((titleFont.pointSizeF() > 0 ? titleFont.pointSizeF() : 10.0) * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    root->addSpacing(24);
    root->addWidget(title);
    root->addSpacing(20);

    m_pages = new QStackedWidget(this);
    // The order matters: refresh() addresses the form as page 0 and the progress as page 1.
    // buildForm() also creates the name field used further down in this constructor.
    m_pages->addWidget(buildForm());
    m_pages->addWidget(buildProgress());
    root->addWidget(m_pages);

    m_buttonRow = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(20, 20, 20, 20);
    auto* cancel = new QPushButton(L10n::lookup(QStringLiteral("cancel")), m_buttonRow);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default, which would let this one take over Enter when it
    // has the focus. Switching that off here and on the folder button keeps Enter with the create
    // button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_createButton = new QPushButton(L10n::lookup(QStringLiteral("create_session")), m_buttonRow);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_createButton->setDefault(true);
    connect(m_createButton, &QPushButton::clicked, this, &NewSessionView::create);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(m_createButton);
    root->addWidget(m_buttonRow);

    m_nameField->setText(preset.sessionName);
    // Enter in the name field gets to create() without going through the button, so create()
    // checks canCreate() for itself.
    connect(m_nameField, &QLineEdit::returnPressed, this, &NewSessionView::create);
    if (m_detector) {
        connect(m_detector, &AgentDetector::isDetectingChanged, this, &NewSessionView::refresh);
        connect(m_detector, &AgentDetector::installedAgentsChanged, this, &NewSessionView::refresh);
    }
    // Needs the pages, the button row and the create button, so it comes after all of them are
    // built.
    refresh();
}

NewSessionView::~NewSessionView() = default;

QWidget* NewSessionView::buildForm()
{
    auto* form = new QWidget(this);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(24, 0, 24, 20);
    layout->setSpacing(20);

    auto* providers = new QVBoxLayout;
    providers->setSpacing(8);
    providers->addWidget(heading(QStringLiteral("agent"), form));
    for (const AgentProviderType type : offeredProviders()) {
        auto* row = new ProviderRowButton(type, form);
        // The type is captured by value because the loop variable is gone by the time the row is
        // clicked.
        connect(row, &QAbstractButton::clicked, this, [this, type] { selectProvider(type); });
        m_providerRows.append(row);
        providers->addWidget(row);
    }
    layout->addLayout(providers);

    auto* name = new QVBoxLayout;
    name->setSpacing(6);
    name->addWidget(heading(QStringLiteral("name"), form));
    m_nameField = new QLineEdit(form);
    m_nameField->setObjectName(QStringLiteral("sessionNameField"));
    m_nameField->setPlaceholderText(L10n::lookup(QStringLiteral("session_name")));
    name->addWidget(m_nameField);
    layout->addLayout(name);

    auto* folder = new QVBoxLayout;
    folder->setSpacing(6);
    folder->addWidget(heading(QStringLiteral("folder"), form));
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(10);
    m_folderField = new FolderField(form);
    m_folderField->setObjectName(QStringLiteral("folderField"));
    m_folderField->setPlaceholderText(L10n::lookup(QStringLiteral("select_folder")));
    if (m_selectedDirectory)
        m_folderField->setText(tildePath(*m_selectedDirectory));
    m_folderField->setFolder(m_selectedDirectory);
    // textEdited fires for the user's edits only, so the setText() calls in this class do not come
    // back through applyTypedFolder(). editingFinished comes with Enter or the loss of focus,
    // which is when a typed folder may name the session.
    connect(m_folderField, &QLineEdit::textEdited, this, &NewSessionView::applyTypedFolder);
    connect(m_folderField, &QLineEdit::editingFinished, this, &NewSessionView::nameAfterFolder);
    auto* choose = new QPushButton(L10n::lookup(QStringLiteral("Elegir...")), form);
    choose->setObjectName(QStringLiteral("chooseFolderButton"));
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &NewSessionView::chooseFolder);
    folderRow->addWidget(m_folderField, 1);
    folderRow->addWidget(choose);
    folder->addLayout(folderRow);
    layout->addLayout(folder);
    return form;
}

QWidget* NewSessionView::buildProgress()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("detectingPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(12);
    auto* bar = new QProgressBar(page);
    // An empty range makes the bar a busy indicator, as the detection gives no measure of how far
    // it is.
    bar->setRange(0, 0);
    bar->setMaximumWidth(160);
    bar->setTextVisible(false);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    auto* text = new QLabel(L10n::lookup(QStringLiteral("detecting_environments")), page);
    text->setAlignment(Qt::AlignCenter);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);
    return page;
}

QList<AgentProviderType> NewSessionView::offeredProviders()
{
    // Every agent the application drives: an OpenCode user must be able to pick it too.
    return QList<AgentProviderType>(std::begin(allAgentProviderTypes), std::end(allAgentProviderTypes));
}

QString NewSessionView::displayName(AgentProviderType type)
{
    // Any type other than ClaudeCode reads "OpenCode", so a further provider needs its own case
    // here.
    return type == AgentProviderType::ClaudeCode ? QStringLiteral("Claude Code") : QStringLiteral("OpenCode");
}

bool NewSessionView::isInstalled(AgentProviderType type) const
{
    // The detector is held by a QPointer and turns null if it is destroyed while the sheet is
    // open.
    if (!m_detector)
        return false;
    for (const DetectedAgent& agent : m_detector->installedAgents()) {
        if (agent.type == type)
            return true;
    }
    return false;
}

QString NewSessionView::sessionName() const
{
    return m_nameField->text();
}

bool NewSessionView::canCreate() const
{
    // The name is no condition, because create() falls back to the folder's name. A preset
    // provider that is not installed keeps this false until another row is picked.
    return m_selectedDirectory && m_selectedProvider && isInstalled(*m_selectedProvider) && !isShowingProgress();
}

bool NewSessionView::isShowingProgress() const
{
    return m_detector && m_detector->isDetecting();
}

void NewSessionView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the detection and the preselection belong to the first
    // time only.
    if (!m_prepared) {
        m_prepared = true;
        prepare();
    }
}

void NewSessionView::keyPressEvent(QKeyEvent* event)
{
    // The progress state has no cancel button, and so no Escape: the sheet waits for the
    // detector rather than closing under the user's hands.
    if (isShowingProgress() && event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void NewSessionView::prepare()
{
    if (!m_detector)
        return;
    // Agents found earlier are reused, which avoids a new detection and the progress page each
    // time a sheet opens.
    if (!m_detector->installedAgents().isEmpty()) {
        preselect();
        return;
    }
    // The detection may finish after the sheet has been closed and deleted; the guarded pointer
    // turns the callback into a no-op then.
    QPointer<NewSessionView> self(this);
    m_detector->detectAgents([self] {
        if (self)
            self->preselect();
    });
    // Picks up the detecting state right after the request, so the progress page can replace the
    // form.
    refresh();
}

void NewSessionView::preselect()
{
    // The first agent found, whatever its kind; a preset provider is kept.
    if (!m_selectedProvider && m_detector && !m_detector->installedAgents().isEmpty())
        m_selectedProvider = m_detector->installedAgents().constFirst().type;
    refresh();
}

void NewSessionView::selectProvider(AgentProviderType type)
{
    // Keeps the current choice when the type is not installed; callers other than the rows can get
    // here too.
    if (!isInstalled(type))
        return;
    m_selectedProvider = type;
    refresh();
}

void NewSessionView::setSelectedDirectory(const QString& path)
{
    // An empty path leaves the current folder as it is, whereas an empty typed text in
    // applyTypedFolder() clears it.
    if (path.isEmpty())
        return;
    m_selectedDirectory = path;
    // A folder set this way is a finished choice, so it may name the session at once, without
    // waiting for editingFinished.
    nameAfterFolder();
    m_folderField->setText(tildePath(path));
    m_folderField->setFolder(m_selectedDirectory);
    refresh();
}

void NewSessionView::applyTypedFolder(const QString& text)
{
    QString path = text.trimmed();
    // With the home folder "/home/me", "~/app" becomes "/home/me" + "/app". A form such as
    // "~other" is not expanded, is therefore not absolute, and names no folder.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const QFileInfo info(path);
    // Only a whole path names a folder: a relative one would depend on where the app started.
    if (!path.isEmpty() && info.isAbsolute() && info.isDir())
        m_selectedDirectory = QDir::cleanPath(info.absoluteFilePath());
    else
        m_selectedDirectory.reset();
    // Only the folder is updated here: rewriting the text would move the cursor under the user's
    // typing.
    m_folderField->setFolder(m_selectedDirectory);
    refresh();
}

void NewSessionView::nameAfterFolder()
{
    // A typed path passes through other folders on its way ("/home" before "/home/me/app"),
    // so a typed folder names the session once the user has finished typing it; and a folder
    // names it once, so a name the user cleared stays empty.
    if (!m_selectedDirectory || m_selectedDirectory == m_namedFolder)
        return;
    // Remembered even when the name field is already filled. Choosing "/work/one" with an empty
    // name gives "one"; choosing "/work/two" next keeps "one" but records "/work/two", so clearing
    // the name and leaving the folder field again does not fill in "two".
    m_namedFolder = m_selectedDirectory;
    if (m_nameField->text().isEmpty())
        m_nameField->setText(lastPathComponent(*m_selectedDirectory));
}

void NewSessionView::chooseFolder()
{
    // One chooser at a time. It deletes itself on closing, which resets this QPointer, so the next
    // click builds a new one.
    if (m_folderChooser) {
        m_folderChooser->raise();
        return;
    }
    auto* chooser = new QFileDialog(this);
    chooser->setObjectName(QStringLiteral("folderChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly, true);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setLabelText(QFileDialog::Accept, L10n::lookup(QStringLiteral("choose")));
    chooser->setWindowTitle(L10n::lookup(QStringLiteral("select_project_folder")));
    // The picker starts where the user's projects are, not where the program was started.
    chooser->setDirectory(m_selectedDirectory ? *m_selectedDirectory : QDir::homePath());
    // Emitted only when a folder is accepted; cancelling the chooser leaves the selection
    // unchanged.
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) { setSelectedDirectory(path); });
    m_folderChooser = chooser;
    chooser->open();
}

void NewSessionView::create()
{
    if (!canCreate())
        return;
    SessionConfig config;
    config.id = QUuid::createUuid();
    const QString typed = m_nameField->text();
    config.name = typed.isEmpty() ? lastPathComponent(*m_selectedDirectory) : typed;
    config.workingDirectory = SessionConfig::directoryUrl(*m_selectedDirectory);
    config.type = SessionType::Agent;
    config.createdAt = TaskDate::now();
    config.agentProvider = m_selectedProvider;
    config.projectId = m_projectId;
    // The callback runs before the sheet closes and gets a reference to a local record, so it has
    // to copy whatever it keeps. Without a callback the sheet still closes as accepted.
    if (m_onCreate)
        m_onCreate(config);
    accept();
}

// Safe to repeat, since it only derives widgets from state; each change of provider, folder or
// detection ends here.
void NewSessionView::refresh()
{
    const bool progress = isShowingProgress();
    m_pages->setCurrentIndex(progress ? 1 : 0);
    // The sheet is as tall as what it shows: the hidden page takes no room.
    for (int page = 0; page < m_pages->count(); ++page) {
        // A stacked layout otherwise asks for the height of its tallest page, shown or not; the
        // Ignored policy takes the hidden one out of that sum.
        m_pages->widget(page)->setSizePolicy(QSizePolicy::Preferred, page == m_pages->currentIndex()
                                                 ? QSizePolicy::Preferred
                                                 : QSizePolicy::Ignored);
    }
    m_buttonRow->setVisible(!progress);
    for (ProviderRowButton* row : m_providerRows) {
        const AgentProviderType type = row->providerType();
        // Stays empty for a provider the detector has not found, and the row then shows its "not
        // installed" text. The first entry of a type supplies the version.
        std::optional<QString> version;
        if (m_detector) {
            for (const DetectedAgent& agent : m_detector->installedAgents()) {
                if (agent.type == type) {
                    version = agent.version;
                    break;
                }
            }
        }
        row->setState(isInstalled(type), m_selectedProvider == type, version);
    }
    // Typing a folder can switch this with each key: "/home/me/ap" disables it if no such folder
    // exists, and "/home/me/app" enables it again.
    m_createButton->setEnabled(canCreate());
    // Comes last, once page policies and the button row's visibility are settled; with the width
    // fixed, only the height changes.
    adjustSize();
}

} // namespace zelvio

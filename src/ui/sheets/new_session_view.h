#pragma once

#include "core/agent_provider_type.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class QFileDialog;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace zelvio {

class AgentDetector;
struct SessionConfig;

class FolderField;
class ProviderRowButton;

// Starting values of the sheet; the duplicate command fills them from the copied session.
struct NewSessionPreset {
    QString sessionName;
    std::optional<QString> directory;
    std::optional<AgentProviderType> provider;
};

// The sheet in which the user picks an agent, a name and a folder for a new agent session.
// It only builds the record and hands it to `onCreate`; the presenter creates the session.
// While the agent detector has found nothing yet it asks it to look, showing progress; the
// sheet has no buttons then, and Escape does not close it.
// Open it with open() (window-modal): nothing here blocks the event loop.
class NewSessionView : public QDialog {
    Q_OBJECT
public:
    using CreateAction = std::function<void(const SessionConfig&)>;

    NewSessionView(AgentDetector* detector, std::optional<QUuid> projectId, CreateAction onCreate,
                   NewSessionPreset preset = {}, QWidget* parent = nullptr);
    ~NewSessionView() override;

    // Claude Code only: the other providers are not offered here.
    static QList<AgentProviderType> offeredProviders();
    static QString displayName(AgentProviderType type);

    bool isInstalled(AgentProviderType type) const;
    std::optional<AgentProviderType> selectedProvider() const { return m_selectedProvider; }
    std::optional<QString> selectedDirectory() const { return m_selectedDirectory; }
    QString sessionName() const;
    // A folder and an installed provider are chosen.
    bool canCreate() const;
    bool isShowingProgress() const;

    void selectProvider(AgentProviderType type);
    void setSelectedDirectory(const QString& path);
    // The folder the user typed ("~" for the home folder); a path that is no folder chooses none.
    void applyTypedFolder(const QString& text);
    void chooseFolder();
    void create();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void prepare();
    void preselect();
    void refresh();
    void nameAfterFolder();
    QWidget* buildForm();
    QWidget* buildProgress();

    QPointer<AgentDetector> m_detector;
    std::optional<QUuid> m_projectId;
    CreateAction m_onCreate;
    std::optional<AgentProviderType> m_selectedProvider;
    std::optional<QString> m_selectedDirectory;
    // The folder that last gave the session its name.
    std::optional<QString> m_namedFolder;
    bool m_prepared = false;

    QStackedWidget* m_pages = nullptr;
    QList<ProviderRowButton*> m_providerRows;
    QLineEdit* m_nameField = nullptr;
    FolderField* m_folderField = nullptr;
    QWidget* m_buttonRow = nullptr;
    QPushButton* m_createButton = nullptr;
    QPointer<QFileDialog> m_folderChooser;
};

} // namespace zelvio

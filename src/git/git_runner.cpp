#include "git/git_runner.h"

#include "core/log_categories.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringDecoder>

namespace zelvio {

namespace {

QString gitProgram()
{
    static const QString program = [] {
        if (QFileInfo(QStringLiteral("/usr/bin/git")).isExecutable())
            return QStringLiteral("/usr/bin/git");
        return QStandardPaths::findExecutable(QStringLiteral("git"));
    }();
    return program;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString GitError::description() const
{
    return QStringLiteral("Git command failed: ") + output;
}

Result<QString, GitError> executeGitSync(const QStringList& arguments, const QString& folder,
                                         std::chrono::milliseconds timeout)
{
    qCDebug(lcGitDiff) << "executeGitSync: git" << arguments.join(QLatin1Char(' ')) << "at" << folder;
    const QString program = gitProgram();
    if (program.isEmpty())
        return Failure(GitError { QStringLiteral("git is not installed") });

    QProcess git;
    git.setProgram(program);
    // Settings a user may have that would change what we read, or run programs of the repository.
    git.setArguments(QStringList { QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"), QStringLiteral("-c"),
                                   QStringLiteral("core.quotePath=false"), QStringLiteral("-c"),
                                   QStringLiteral("color.ui=false") }
                     + arguments);
    git.setWorkingDirectory(folder);
    git.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    git.setProcessEnvironment(environment);

    git.start();
    if (!git.waitForStarted()) {
        qCWarning(lcGitDiff) << "git could not be started:" << git.errorString();
        return Failure(GitError { git.errorString() });
    }
    if (!git.waitForFinished(int(timeout.count()))) {
        git.kill();
        git.waitForFinished();
        qCWarning(lcGitDiff) << "git took longer than" << timeout.count() << "ms and was stopped";
        return Failure(GitError { QStringLiteral("git did not finish in time") });
    }
    if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
        const QString error = decodeUtf8(git.readAllStandardError()).value_or(QStringLiteral("Unknown error"));
        qCWarning(lcGitDiff) << "executeGitSync failed:" << error.trimmed();
        return Failure(GitError { error });
    }
    const QString output = decodeUtf8(git.readAllStandardOutput()).value_or(QString());
    qCDebug(lcGitDiff) << "executeGitSync output length:" << output.size() << "chars";
    return output;
}

} // namespace zelvio

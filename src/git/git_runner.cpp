/*
 * Runs git as a child process for the rest of the application and turns its bytes into text and
 * back. A call on a GitRunner picks a time limit, gathers the filter drivers to switch off when
 * the command may touch working files, builds an environment carrying the fixed settings, and
 * blocks in start until git ends or is stopped. The outcome is sorted into output or a GitError
 * there. The time limit and the process counts are shared by all threads, hence the atomic and the
 * mutex. Text that is not UTF-8 is carried through QString by decodeGitText and encodeGitText,
 * which must stay each other's counterpart.
 */
#include "git/git_runner.h"

#include "core/log_categories.h"

#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace zelvio {

namespace {

// Atomic because pool threads read it while another thread may set it. The initial 10 s becomes 60
// s for commands that change a repository, since their limit is six times this one.
std::atomic<qint64> deadlineMilliseconds { 10000 };

// Guards processCounts, which is keyed by git's subcommand. The extra listing of filter drivers is
// counted too, under "config".
QMutex countsMutex;
QHash<QString, int> processCounts;

// Looked up once per process, so a git installed later is not noticed until a restart. The result
// is empty when there is none, which run checks before anything is started.
QString gitProgram()
{
    static const QString program = [] {
        if (QFileInfo(QStringLiteral("/usr/bin/git")).isExecutable())
            return QStringLiteral("/usr/bin/git");
        return QStandardPaths::findExecutable(QStringLiteral("git"));
    }();
    return program;
}

// Settings that would run a program or change what we read; given on the command line, they
// win over every configuration file, the repository's own included.
const QList<std::pair<const char*, const char*>>& fixedSettings()
{
    static const QList<std::pair<const char*, const char*>> settings {
        { "core.hooksPath", "/dev/null" },
        { "core.fsmonitor", "false" },
        { "core.pager", "cat" },
        { "core.quotePath", "false" },
        { "color.ui", "false" },
        { "commit.gpgSign", "false" },
        { "log.showSignature", "false" },
        { "gc.auto", "0" },
        { "maintenance.auto", "false" },
        { "protocol.allow", "never" },
        // A submodule is a repository of its own, with a configuration of its own that the
        // filter overrides do not cover: git must never start a command inside one. Its
        // commit is compared as the superproject records it, never its files.
        { "submodule.recurse", "false" },
        { "diff.submodule", "short" },
        { "diff.ignoreSubmodules", "dirty" },
        { "status.submoduleSummary", "false" },
    };
    return settings;
}

QProcessEnvironment childEnvironment(const QList<std::pair<QString, QString>>& settings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    // An inherited GIT_CONFIG_PARAMETERS holds "-c" settings of an outer git, which take
    // precedence over the GIT_CONFIG_COUNT ones and could undo those set below.
    environment.remove(QStringLiteral("GIT_EXTERNAL_DIFF"));
    environment.remove(QStringLiteral("GIT_CONFIG_PARAMETERS"));
    // The settings go by the environment: a driver's name may hold any character, which "-c"
    // would misread ("=" splits it) but GIT_CONFIG_KEY_<n> takes as it is.
    QList<std::pair<QString, QString>> all;
    for (const auto& [key, value] : fixedSettings())
        all.append({ QString::fromLatin1(key), QString::fromLatin1(value) });
    // Later entries win, so the caller's settings come after the fixed ones.
    all += settings;
    // Git reads entries 0 to count - 1, so the count must match the loop below. With the 14 fixed
    // settings and one filter driver (four overrides) it is 18, numbered 0 to 17.
    environment.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(all.size()));
    for (qsizetype i = 0; i < all.size(); ++i) {
        environment.insert(QStringLiteral("GIT_CONFIG_KEY_%1").arg(i), all[i].first);
        environment.insert(QStringLiteral("GIT_CONFIG_VALUE_%1").arg(i), all[i].second);
    }
    return environment;
}

// Tells two kinds of trouble apart: a non-empty failure means git did not start or was stopped at
// the limit, while ok false with an empty failure means git ran and ended badly, with its own
// words in error.
struct Finished {
    QByteArray output;
    QByteArray error;
    bool ok = false;
    QString failure;
    bool isTimedOut = false;
};

// Commands that read no file of the work tree, so no filter driver can run for them.
bool readsNoWorkingFile(const QString& command)
{
    // A command missing from this list costs an extra listing of the drivers; one wrongly put on
    // it would run without the overrides. An empty command counts as missing.
    static const QStringList commands { QStringLiteral("rev-parse"), QStringLiteral("symbolic-ref"),
                                        QStringLiteral("config"),    QStringLiteral("ls-files"),
                                        QStringLiteral("cat-file"),  QStringLiteral("clean") };
    return commands.contains(command);
}

Finished start(const QStringList& arguments, const QString& folder, const QByteArray& input,
               const QProcessEnvironment& environment, std::chrono::milliseconds timeout)
{
    QProcess git;
    git.setProgram(gitProgram());
    QStringList command = arguments;
    // Commands that may show a diff never hand it to a program of the repository's choice,
    // nor ask a submodule anything: its dirty state and its inline diff would be a git
    // command inside it, under its own configuration.
    static const QStringList showingDiffs { QStringLiteral("diff"), QStringLiteral("show"), QStringLiteral("log") };
    // The options go right after the subcommand, ahead of the caller's own, so "diff HEAD" becomes
    // "diff --no-ext-diff ... --submodule=short HEAD".
    if (!command.isEmpty() && showingDiffs.contains(command.first()))
        command = QStringList { command.first(), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"),
                                QStringLiteral("--ignore-submodules=dirty"), QStringLiteral("--submodule=short") }
            + command.mid(1);
    git.setArguments(QStringList { QStringLiteral("--no-pager"), QStringLiteral("--literal-pathspecs"),
                                   QStringLiteral("--no-optional-locks") }
                     + command);
    git.setWorkingDirectory(folder);
    // With the null device a command that reads standard input meets its end at once instead of
    // waiting until the time limit.
    if (input.isEmpty())
        git.setStandardInputFile(QProcess::nullDevice());
    git.setProcessEnvironment(environment);
    // A group of its own, so that a command that overruns is stopped with its children.
    git.setChildProcessModifier([] { ::setpgid(0, 0); });
    {
        // Counted before the start, so an attempt that fails to start is included.
        QMutexLocker locker(&countsMutex);
        ++processCounts[arguments.value(0)];
    }
    git.start();
    if (!git.waitForStarted()) {
        qCWarning(lcGitDiff) << "git could not be started:" << git.errorString();
        return { {}, {}, false, git.errorString() };
    }
    if (!input.isEmpty()) {
        git.write(input);
        // Git reads its list up to the end of input, so without closing the channel it would wait
        // for more until the time limit.
        git.closeWriteChannel();
    }
    if (!git.waitForFinished(int(timeout.count()))) {
        // The child made itself leader of its group, so its pid is also the group's id and the
        // negative number reaches its children as well. The check matters: processId is 0 once git
        // is gone, and kill with 0 would signal the application's own group.
        if (const qint64 pid = git.processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        git.kill();
        // Collects the killed process before the QProcess is destroyed.
        git.waitForFinished();
        qCWarning(lcGitDiff) << "git" << arguments.value(0) << "took longer than" << timeout.count()
                             << "ms and was stopped";
        return { {}, {}, false,
                 QStringLiteral("git %1 did not finish within %2 s and was stopped")
                     .arg(arguments.value(0))
                     .arg(double(timeout.count()) / 1000.0),
                 true };
    }
    Finished finished { git.readAllStandardOutput(), git.readAllStandardError(), true, {} };
    // The exit code means nothing after a crash, so both are checked.
    finished.ok = git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
    return finished;
}

// Every filter driver the repository's (and the user's) configuration names, emptied: git then
// stores and checks out files as they are. A required driver without a command would make git
// refuse the file, so none is required any more. A listing that fails is a failure: the
// command that needed it must not run without it.
Result<QList<std::pair<QString, QString>>, GitError> filterOverrides(const QString& folder,
                                                                    std::chrono::milliseconds timeout)
{
    // Calls start directly, since GitRunner::run would come back here for commands that need the
    // overrides. Listing names reads no working file, so the fixed settings are enough.
    const Finished listed = start({ QStringLiteral("config"), QStringLiteral("-z"), QStringLiteral("--name-only"),
                                    QStringLiteral("--get-regexp"), QStringLiteral("^filter\\.") },
                                  folder, {}, childEnvironment({}), timeout);
    if (!listed.failure.isEmpty())
        return Failure(GitError { listed.failure, false, false, listed.isTimedOut });
    QList<std::pair<QString, QString>> overrides;
    if (!listed.ok) {
        // Exit status 1 and nothing said: no driver at all.
        if (listed.output.isEmpty() && listed.error.trimmed().isEmpty())
            return overrides;
        return Failure(GitError { decodeGitText(listed.error) });
    }
    QStringList seen;
    for (const QByteArray& key : listed.output.split('\0')) {
        // A driver's name may itself contain dots, so it ends at the last one: in
        // "filter.a.b.clean" that is at 10, and the name is the 3 bytes from 7, "a.b". A key
        // without a name, such as "filter.clean", has its last dot at 6 and is skipped, as is the
        // empty piece after the final NUL.
        const qsizetype lastDot = key.lastIndexOf('.');
        if (!key.startsWith("filter.") || lastDot <= 7)
            continue;
        const QString name = decodeGitText(key.mid(7, lastDot - 7));
        // A driver is listed once for each of its keys, but needs one set of overrides.
        if (seen.contains(name))
            continue;
        seen << name;
        const QString prefix = QStringLiteral("filter.") + name;
        overrides.append({ prefix + QStringLiteral(".clean"), QString() });
        overrides.append({ prefix + QStringLiteral(".smudge"), QString() });
        overrides.append({ prefix + QStringLiteral(".process"), QString() });
        overrides.append({ prefix + QStringLiteral(".required"), QStringLiteral("false") });
    }
    return overrides;
}

// The length of the valid UTF-8 sequence at `i`, or 0.
int validSequenceLength(const QByteArray& bytes, qsizetype i)
{
    // Reads 0 past the end, which is no continuation byte, so a sequence cut off at the end counts
    // as invalid.
    const auto byte = [&](qsizetype at) { return at < bytes.size() ? uchar(bytes[at]) : 0u; };
    const uint first = byte(i);
    const auto continuation = [&](qsizetype at) { return (byte(at) & 0xC0u) == 0x80u; };
    if (first < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to 0.
    if (first >= 0xC2 && first <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
        const uint second = byte(i + 1);
        if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second >= 0xA0))
            return 0;   // overlong, or a surrogate
        return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        const uint second = byte(i + 1);
        // Below 0x90 after 0xF0 is overlong; from 0x90 after 0xF4 lies beyond U+10FFFF.
        if ((first == 0xF0 && second < 0x90) || (first == 0xF4 && second >= 0x90))
            return 0;
        return continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

bool isKeptByte(QChar c)
{
    // Bytes below 0x80 are valid on their own, so a kept byte is at least 0x80. These are low
    // surrogates, which do not stand alone in well-formed text; callers must rule out a surrogate
    // pair first.
    return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
}

} // namespace

QString GitError::description() const
{
    return QStringLiteral("Git command failed: ") + output;
}

// Converts valid stretches in one go and turns each stray byte into a lone surrogate: 61 FF 62
// becomes "a", U+DCFF, "b".
QString decodeGitText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const int length = validSequenceLength(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + runStart, i - runStart);
        text += QChar(char16_t(0xDC00 + uchar(bytes[i])));
        // Moves on by one byte, so the rest of a broken sequence is judged anew: E2 82 41 gives
        // U+DCE2, U+DC82 and "A".
        runStart = ++i;
    }
    text += QString::fromUtf8(bytes.constData() + runStart, bytes.size() - runStart);
    return text;
}

QByteArray encodeGitText(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The low half of a pair can fall in the kept range: U+1F480 is D83D DC80, and without
        // this test its second half would be written as the byte 80.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;   // a real character beyond the first plane
            continue;
        }
        if (!isKeptByte(c))
            continue;
        bytes += QStringView(text).mid(runStart, i - runStart).toUtf8();
        bytes += char(c.unicode() - 0xDC00);
        runStart = i + 1;
    }
    bytes += QStringView(text).mid(runStart).toUtf8();
    return bytes;
}

// One way, for messages: a kept U+DCE9 is shown as \xE9. The result must not be handed back to git
// as a path.
QString displayGitText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            shown += c;
            shown += text[++i];
        } else if (isKeptByte(c)) {
            shown += QStringLiteral("\\x") + QString::number(c.unicode() - 0xDC00, 16).toUpper();
        } else {
            shown += c;
        }
    }
    return shown;
}

std::chrono::milliseconds gitCommandDeadline()
{
    return std::chrono::milliseconds(deadlineMilliseconds.load());
}

// Takes effect for calls that begin afterwards; a command already running keeps the limit it
// started with.
void setGitCommandDeadline(std::chrono::milliseconds deadline)
{
    deadlineMilliseconds = deadline.count();
}

QHash<QString, int> gitProcessCounts()
{
    // The copy is made under the lock, so the caller holds a snapshot that later commands do not
    // change.
    QMutexLocker locker(&countsMutex);
    return processCounts;
}

GitRunner::GitRunner(QString folder)
    : m_folder(std::move(folder))
{
}

Result<QByteArray, GitError> GitRunner::run(const QStringList& arguments, const QByteArray& input,
                                            std::optional<std::chrono::milliseconds> deadline)
{
    qCDebug(lcGitDiff) << "runGit: git" << arguments.join(QLatin1Char(' ')) << "at" << m_folder;
    if (gitProgram().isEmpty())
        return Failure(GitError { QStringLiteral("git is not installed") });
    // Applies to each process separately: a call that first has to list the drivers may take up to
    // twice as long.
    const std::chrono::milliseconds timeout = deadline.value_or(gitCommandDeadline());

    QList<std::pair<QString, QString>> overrides;
    if (!readsNoWorkingFile(arguments.value(0))) {
        // Listed once and kept, so several commands on one runner share the listing. The commands
        // that locate a repository do not need it, so it is first made after the runner has moved
        // to the top folder.
        if (!m_filterOverrides) {
            auto listed = filterOverrides(m_folder, timeout);
            if (!listed) {
                qCWarning(lcGitDiff) << "the filter drivers could not be listed:" << listed.error().output.trimmed();
                return Failure(listed.error());
            }
            m_filterOverrides = std::move(listed).value();
        }
        overrides = *m_filterOverrides;
    }
    const Finished finished = start(arguments, m_folder, input, childEnvironment(overrides), timeout);
    if (!finished.failure.isEmpty())
        return Failure(GitError { finished.failure, false, false, finished.isTimedOut });
    if (!finished.ok) {
        QString error = decodeGitText(finished.error);
        // Some commands fail without a word, such as "symbolic-ref -q" on a detached HEAD; the
        // caller still gets a message.
        if (error.isEmpty())
            error = QStringLiteral("Unknown error");
        qCWarning(lcGitDiff) << "git" << arguments.value(0) << "failed:" << error.trimmed();
        return Failure(GitError { error });
    }
    qCDebug(lcGitDiff) << "runGit output length:" << finished.output.size() << "bytes";
    return finished.output;
}

Result<QString, GitError> GitRunner::runText(const QStringList& arguments,
                                             std::optional<std::chrono::milliseconds> deadline)
{
    auto result = run(arguments, {}, deadline);
    if (!result)
        return Failure(result.error());
    return decodeGitText(result.value());
}

Result<QByteArray, GitError> runGit(const QStringList& arguments, const QString& folder, const QByteArray& input,
                                    std::optional<std::chrono::milliseconds> deadline)
{
    // The runner lasts for this one call, so nothing is kept between calls and a command that may
    // read working files lists the drivers each time. Git runs in the folder as given, without
    // looking for the top folder.
    return GitRunner(folder).run(arguments, input, deadline);
}

Result<QString, GitError> executeGitSync(const QStringList& arguments, const QString& folder,
                                         std::optional<std::chrono::milliseconds> deadline)
{
    return GitRunner(folder).runText(arguments, deadline);
}

} // namespace zelvio

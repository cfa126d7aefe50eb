/*
 * Builds an ordered list of folders from environment variables, tests each in turn, and returns
 * the first that passes both the folder and the socket test. No state is kept between calls.
 * Nothing connects to the socket, so one left behind by an ended process still passes.
 */
#include "app_channel.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvio::bridge {

namespace {

// A variable set to empty text counts as unset; otherwise it would yield "/zelvio" at the root.
std::optional<std::string> nonEmpty(const HookToken::Environment& environment, const char* name)
{
    auto value = environment(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

} // namespace

std::vector<std::string> AppChannel::candidateFolders(const HookToken::Environment& environment)
{
    std::vector<std::string> folders;
    if (auto runtime = nonEmpty(environment, "XDG_RUNTIME_DIR"))
        folders.push_back(*runtime + "/zelvio");
    // HOME is read only without a usable XDG_CACHE_HOME, so at most two folders result.
    if (auto cache = nonEmpty(environment, "XDG_CACHE_HOME"))
        folders.push_back(*cache + "/zelvio");
    else if (auto home = nonEmpty(environment, "HOME"))
        folders.push_back(*home + "/.cache/zelvio");
    return folders;
}

std::string AppChannel::privateFolderProblem(const std::string& folder)
{
    struct stat info {};
    // lstat reports a link itself, where stat would follow it, so links fail the next test.
    if (::lstat(folder.c_str(), &info) != 0)
        return "cannot open " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder + " is a symbolic link or not a folder";
    if (info.st_uid != ::geteuid())
        return folder + " belongs to another user";
    // Mode 0700 gives 0 here; 0750 gives 050 and is refused.
    if ((info.st_mode & 077) != 0)
        return folder + " is open to other users";
    return {};
}

std::variant<AppChannel::Location, std::string> AppChannel::locate(const HookToken::Environment& environment)
{
    const std::vector<std::string> folders = candidateFolders(environment);
    if (folders.empty())
        return std::string("no folder to look in: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set");
    std::string firstProblem;
    for (const std::string& folder : folders) {
        std::string problem = privateFolderProblem(folder);
        const std::string socketPath = folder + "/" + socketName;
        struct stat info {};
        if (problem.empty() && (::lstat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)))
            problem = "no Zelvio app is listening at " + socketPath;
        if (problem.empty())
            return Location{folder, socketPath};
        // Later folders' reasons are dropped, so the message concerns the likeliest folder.
        if (firstProblem.empty())
            firstProblem = problem;
    }
    return firstProblem;
}

} // namespace zelvio::bridge

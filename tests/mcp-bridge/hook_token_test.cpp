/*
 * Checks where HookToken::read() takes its token from and which values it refuses. Each case
 * supplies a fake environment and, if wanted, a "hook-token" file in a temporary folder, so the
 * real environment plays no part. An empty expected string means that no usable token was found.
 */
#include "hook_token.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace zelvio::bridge {
namespace {

namespace fs = std::filesystem;

struct TokenCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> file;   // the token file's content in the folder; nullopt: no file
    std::string expected;
};

TEST(HookToken, TakesTheEnvironmentThenTheFileInTheAppsFolder)
{
    const TokenCase cases[] = {
        {"environment first", {{"ZELVIO_HOOK_TOKEN", "envtoken"}}, "filetoken", "envtoken"},
        {"empty variable falls back to the file", {{"ZELVIO_HOOK_TOKEN", ""}}, "filetoken", "filetoken"},
        {"file content is trimmed", {}, "  abc123\n", "abc123"},
        {"a token with a line break inside is refused", {}, "ab\ncd", ""},
        {"unusable variable falls back", {{"ZELVIO_HOOK_TOKEN", "a b"}}, "filetoken", "filetoken"},
        {"nothing anywhere", {}, std::nullopt, ""},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = zelvio::test::makeTempDir(QStringLiteral("token")).toStdString();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        if (c.file)
            std::ofstream(folder / "hook-token", std::ios::binary) << *c.file;
        // An unset variable gives nullopt and an empty one gives "", which keeps the two
        // situations apart for read().
        const HookToken::Environment environment = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(HookToken::read(environment, folder.string()), c.expected);
    }
}

} // namespace
} // namespace zelvio::bridge

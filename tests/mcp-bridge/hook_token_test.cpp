#include "hook_token.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace zelvio::bridge {
namespace {

namespace fs = std::filesystem;

void writeToken(const fs::path& folder, const std::string& content)
{
    fs::create_directories(folder / "zelvio");
    std::ofstream(folder / "zelvio" / "hook-token", std::ios::binary) << content;
}

struct TokenCase {
    const char* name;
    std::map<std::string, std::string> environment;   // "<root>" stands for the case's folder
    std::map<std::string, std::string> files;         // folder under the root -> token file content
    std::string expected;
};

TEST(HookToken, TakesTheEnvironmentThenTheRuntimeFileThenTheCacheFile)
{
    const TokenCase cases[] = {
        {"environment first", {{"ZELVIO_HOOK_TOKEN", "envtoken"}, {"XDG_RUNTIME_DIR", "<root>/run"}},
         {{"run", "filetoken"}}, "envtoken"},
        {"empty variable falls back to the file", {{"ZELVIO_HOOK_TOKEN", ""}, {"XDG_RUNTIME_DIR", "<root>/run"}},
         {{"run", "filetoken"}}, "filetoken"},
        {"file content is trimmed", {{"XDG_RUNTIME_DIR", "<root>/run"}}, {{"run", "  abc123\n"}}, "abc123"},
        {"runtime file before cache file", {{"XDG_RUNTIME_DIR", "<root>/run"}, {"XDG_CACHE_HOME", "<root>/cache"}},
         {{"run", "runtime"}, {"cache", "cache"}}, "runtime"},
        {"cache file when the runtime one is missing",
         {{"XDG_RUNTIME_DIR", "<root>/run"}, {"XDG_CACHE_HOME", "<root>/cache"}}, {{"cache", "cache"}}, "cache"},
        {"home cache without XDG_CACHE_HOME", {{"HOME", "<root>/home"}}, {{"home/.cache", "fromhome"}}, "fromhome"},
        {"a token with a line break inside is skipped", {{"XDG_RUNTIME_DIR", "<root>/run"}, {"XDG_CACHE_HOME", "<root>/cache"}},
         {{"run", "ab\ncd"}, {"cache", "good"}}, "good"},
        {"unusable variable falls back", {{"ZELVIO_HOOK_TOKEN", "a b"}, {"XDG_RUNTIME_DIR", "<root>/run"}},
         {{"run", "filetoken"}}, "filetoken"},
        {"nothing anywhere", {{"XDG_RUNTIME_DIR", "<root>/run"}}, {}, ""},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = zelvio::test::makeTempDir(QStringLiteral("token")).toStdString();
        for (const auto& [folder, content] : c.files)
            writeToken(root / folder, content);
        const HookToken::Environment environment = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end())
                return std::nullopt;
            std::string value = found->second;
            if (value.rfind("<root>", 0) == 0)
                value.replace(0, 6, root.string());
            return value;
        };
        EXPECT_EQ(HookToken::read(environment), c.expected);
    }
}

} // namespace
} // namespace zelvio::bridge

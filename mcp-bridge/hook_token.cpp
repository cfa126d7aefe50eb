#include "hook_token.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace zelvio::bridge {

namespace {

constexpr std::size_t maxTokenFileBytes = 4096;

std::string_view trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> nonEmpty(const HookToken::Environment& environment, const char* name)
{
    auto value = environment(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

std::string readTokenFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::string content(maxTokenFileBytes, '\0');
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(file.gcount()));
    return std::string(trimmed(content));
}

} // namespace

HookToken::Environment HookToken::processEnvironment()
{
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

std::vector<std::string> HookToken::candidateFiles(const Environment& environment)
{
    std::vector<std::string> files;
    if (auto runtime = nonEmpty(environment, "XDG_RUNTIME_DIR"))
        files.push_back(*runtime + "/zelvio/hook-token");
    if (auto cache = nonEmpty(environment, "XDG_CACHE_HOME"))
        files.push_back(*cache + "/zelvio/hook-token");
    else if (auto home = nonEmpty(environment, "HOME"))
        files.push_back(*home + "/.cache/zelvio/hook-token");
    return files;
}

std::string HookToken::read(const Environment& environment)
{
    if (auto fromEnvironment = nonEmpty(environment, "ZELVIO_HOOK_TOKEN")) {
        const std::string token(trimmed(*fromEnvironment));
        if (isUsable(token))
            return token;
    }
    for (const std::string& path : candidateFiles(environment)) {
        std::string token = readTokenFile(path);
        if (isUsable(token))
            return token;
    }
    return {};
}

bool HookToken::isUsable(std::string_view token)
{
    return !token.empty()
        && std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace zelvio::bridge

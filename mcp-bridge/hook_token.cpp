/*
 * Settles on one token by asking the given environment lookup first and falling back to the token
 * file in `folder`. Both values lose their surrounding white space and must pass isUsable, so
 * "abc\n" counts as "abc", while "a b" in the environment moves the search on to the file. A
 * source that is missing or unreadable raises no error; the caller just gets the empty string.
 */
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

std::string readTokenFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    // At most 4096 bytes are read, and gcount then cuts the buffer to what arrived, so no zero
    // padding is left to fail isUsable.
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

std::string HookToken::read(const Environment& environment, const std::string& folder)
{
    if (auto fromEnvironment = environment("ZELVIO_HOOK_TOKEN"); fromEnvironment && !fromEnvironment->empty()) {
        const std::string token(trimmed(*fromEnvironment));
        if (isUsable(token))
            return token;
    }
    std::string token = readTokenFile(folder + "/" + fileName);
    return isUsable(token) ? token : std::string();
}

bool HookToken::isUsable(std::string_view token)
{
    // Works whether char is signed or not: a byte from 0x80 up is either negative or above 0x7e.
    return !token.empty()
        && std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace zelvio::bridge

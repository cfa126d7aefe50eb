/*
 * Builds a project from a loosely typed dictionary. Each field is read on its own through helpers
 * that answer with nothing for unusable input, so one bad value costs only that field.
 */
#include "core/remote_project.h"

#include "core/uuid_text.h"

namespace zelvio {

namespace {

std::optional<QString> textValue(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    // The type is checked first because toString() would also convert a number; such a value
    // counts as missing here.
    if (it == dictionary.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// Standard Base64 only: no line breaks, no characters outside the alphabet, full padding.
std::optional<QByteArray> strictBase64(const QString& text)
{
    // "QUI=" passes and decodes to "AB", while the unpadded "QUI" stops here.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (QChar c : text) {
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/' || c == u'=';
        if (!inAlphabet)
            return std::nullopt;
    }
    // The loop lets '=' through at any position; its placement is left to the decoder. Latin-1
    // loses nothing, as only ASCII is left.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

RemoteProject RemoteProject::fromDictionary(const QVariantMap& dictionary)
{
    RemoteProject project;
    const auto idText = textValue(dictionary, QStringLiteral("id"));
    const std::optional<QUuid> id = idText ? uuidFromText(*idText) : std::nullopt;
    // Without a usable id, reading the same dictionary twice gives two projects that compare
    // unequal.
    project.id = id ? *id : QUuid::createUuid();
    project.name = textValue(dictionary, QStringLiteral("name")).value_or(QString());
    project.color = textValue(dictionary, QStringLiteral("color")).value_or(QStringLiteral("blue"));
    project.icon = textValue(dictionary, QStringLiteral("icon")).value_or(QStringLiteral("folder.fill"));
    if (const auto encoded = textValue(dictionary, QStringLiteral("custom_icon")))
        project.customIconData = strictBase64(*encoded);
    return project;
}

} // namespace zelvio

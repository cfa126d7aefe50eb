#pragma once

// Readable failure messages for the Qt and core types the tests compare. GoogleTest finds
// these through argument-dependent lookup.

#include "core/codable_value.h"
#include "test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <ostream>

inline void PrintTo(const QJsonObject& object, std::ostream* out)
{
    *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace zelvio {

inline void PrintTo(const CodableValue& value, std::ostream* out)
{
    static const char* const kinds[] = { "bool", "int", "uint", "double", "string", "array", "dictionary", "data", "null" };
    const QJsonValue json = value.toJson();
    *out << kinds[int(value.kind())] << ' '
         << QJsonDocument(QJsonArray { json }).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace zelvio

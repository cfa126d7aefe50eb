/*
 * Turns session records into JSON and back, along with the status texts they use. Writing emits
 * the required fields first and then the optional ones that are set. Reading gathers every field
 * through one reader and judges them together at the end, so a caller gets either a complete
 * record or nothing. Dates pass through a pair of helpers that must stay exact inverses, as both
 * shift by the same epoch offset.
 */
#include "core/agent_session_info.h"

#include "core/json_reader.h"

#include <cmath>

namespace zelvio {

namespace {

constexpr detail::EnumTextTable<AgentSessionStatus, 5> statusTexts {{
    { AgentSessionStatus::Idle, "idle" },
    { AgentSessionStatus::Processing, "processing" },
    { AgentSessionStatus::WaitingPermission, "waitingPermission" },
    { AgentSessionStatus::Compacting, "compacting" },
    { AgentSessionStatus::Error, "error" },
}};

// Seconds from 1970-01-01 to 2001-01-01, the epoch of the stored dates.
constexpr qint64 referenceDateOffsetSeconds = 978307200;

// Milliseconds become fractional seconds: one minute after the 2001 epoch is 978307260000 ms,
// which gives 978307260 - 978307200 = 60.0.
double referenceSeconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(referenceDateOffsetSeconds);
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    // Rounding matters because a decimal fraction is rarely exact in a double, and plain
    // truncation could lose a millisecond. For example, 60.5 gives 978307260500.
    const double msecs = std::round((seconds + double(referenceDateOffsetSeconds)) * 1000.0);
    // Far outside any real date, and beyond what QDateTime holds without overflow.
    if (!std::isfinite(msecs) || std::fabs(msecs) > 1e17)
        return std::nullopt;
    // The range check above has to come first, since converting a double that qint64 cannot hold
    // is undefined behaviour.
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC);
}

} // namespace

QString toString(AgentSessionStatus status)
{
    return detail::enumText(statusTexts, status);
}

template<>
std::optional<AgentSessionStatus> fromString<AgentSessionStatus>(QStringView text)
{
    return detail::enumFromText(statusTexts, text);
}

QJsonObject AgentSessionInfo::toJson() const
{
    QJsonObject object {
        { QLatin1String("id"), id },
        { QLatin1String("providerType"), toString(providerType) },
        { QLatin1String("title"), title },
        { QLatin1String("workingDirectory"), workingDirectory.toString(QUrl::FullyEncoded) },
        { QLatin1String("createdAt"), referenceSeconds(createdAt) },
        { QLatin1String("status"), toString(status) },
    };
    insertIfPresent(object, QLatin1String("providerSessionId"), providerSessionId);
    insertIfPresent(object, QLatin1String("model"), model);
    insertIfPresent(object, QLatin1String("transcriptPath"), transcriptPath);
    return object;
}

std::optional<AgentSessionInfo> AgentSessionInfo::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AgentSessionInfo info;
    info.id = reader.string(QLatin1String("id"));
    const auto providerType = fromString<AgentProviderType>(reader.string(QLatin1String("providerType")));
    info.providerSessionId = reader.optionalString(QLatin1String("providerSessionId"));
    info.title = reader.string(QLatin1String("title"));
    // An empty URL counts as invalid in Qt, so a record with an empty directory text is rejected
    // below.
    info.workingDirectory = QUrl(reader.string(QLatin1String("workingDirectory")), QUrl::StrictMode);
    const auto createdAt = dateFromReferenceSeconds(reader.number(QLatin1String("createdAt")));
    const auto status = fromString<AgentSessionStatus>(reader.string(QLatin1String("status")));
    info.model = reader.optionalString(QLatin1String("model"));
    info.transcriptPath = reader.optionalString(QLatin1String("transcriptPath"));
    // The three optionals are dereferenced only after this test, so an unknown provider or status
    // text rejects the whole record instead of falling back to a default.
    if (!reader.ok() || !providerType || !status || !createdAt || !info.workingDirectory.isValid())
        return std::nullopt;
    info.providerType = *providerType;
    info.createdAt = *createdAt;
    info.status = *status;
    return info;
}

} // namespace zelvio

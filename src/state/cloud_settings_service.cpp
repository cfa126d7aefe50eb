/*
 * Keeps user settings in a synced key-value store, with a table that gives each one its key, value
 * kind and default. The getters go through read, which falls back to the default when the stored
 * value has the wrong kind. The setters go through write, which drops unchanged values, stores the
 * rest, synchronizes if asked and then signals. Changes from outside arrive through the store's
 * externalChange signal and end in the same per-setting signals. Without a store, or in
 * development mode, reads and writes use the m_memory array instead.
 */
#include "state/cloud_settings_service.h"

#include "core/log_categories.h"
#include "platform/synced/synced_store.h"

#include <QCoreApplication>

namespace zelvio {

namespace {

// SinglePrecision is a JSON double in the store, just like Number, but is compared after rounding
// to float.
enum class ValueKind { Text, Number, SinglePrecision, Flag };

struct SettingInfo {
    const char* key;
    ValueKind kind;
    QJsonValue defaultValue;
};

// The rows must stand in the order of the Setting enum, because info uses the enum value as the
// index. A setting inserted at different places in the two would take its neighbour's key, kind
// and default.
const std::array<SettingInfo, CloudSettingsService::settingCount>& settingTable()
{
    static const std::array<SettingInfo, CloudSettingsService::settingCount> table {{
        { "cloud_tts_language", ValueKind::Text, QJsonValue(QJsonValue::Undefined) },
        { "cloud_silence_duration", ValueKind::Number, 1.5 },
        { "cloud_auto_activate_voice", ValueKind::Flag, false },
        { "cloud_voice_handoff", ValueKind::Flag, true },
        { "cloud_disable_co_authorship", ValueKind::Flag, false },
        { "cloud_feedback_enabled", ValueKind::Flag, true },
        { "cloud_feedback_volume", ValueKind::SinglePrecision, 0.8 },
        { "cloud_tool_volume", ValueKind::SinglePrecision, 0.7 },
        { "cloud_processing_volume", ValueKind::SinglePrecision, 0.7 },
    }};
    return table;
}

const SettingInfo& info(CloudSettingsService::Setting setting)
{
    return settingTable()[static_cast<std::size_t>(setting)];
}

// A stored value counts only when it has the setting's own kind: a number is no flag
// (a 0 or 1 written by hand reads as the default) and a text is no number.
bool hasKind(const QJsonValue& value, ValueKind kind)
{
    // Undefined and null match none of the kinds, so read answers them with the default.
    switch (kind) {
    case ValueKind::Text:
        return value.isString();
    case ValueKind::Number:
    case ValueKind::SinglePrecision:
        return value.isDouble();
    case ValueKind::Flag:
        return value.isBool();
    }
    return false;
}

// Values compare in the setting's own type, so a float written as 0.7 equals the 0.7 read
// back from the file's double.
bool sameValue(const QJsonValue& a, const QJsonValue& b, ValueKind kind)
{
    if (kind == ValueKind::SinglePrecision && a.isDouble() && b.isDouble())
        return float(a.toDouble()) == float(b.toDouble());
    // Undefined equals Undefined here, so clearing a language that is already absent counts as no
    // change.
    return a == b;
}

// The shortest decimal that reads back as the same float, so the file says 0.7, not
// 0.699999988079071.
QJsonValue floatValue(float value)
{
    // Tries 6, 7 and 8 significant digits. The float 0.7 passes at 6: it prints as 0.7, which
    // rounds back to the same float. A value that needs nine digits falls through and is stored as
    // its exact double.
    for (int precision = 6; precision < 9; ++precision) {
        const double shortest = QString::number(double(value), 'g', precision).toDouble();
        if (float(shortest) == value)
            return shortest;
    }
    return double(value);
}

} // namespace

QString CloudSettingsService::storeKey(Setting setting)
{
    return QString::fromLatin1(info(setting).key);
}

CloudSettingsService& CloudSettingsService::shared()
{
    // The service connects to the store in its constructor, before synchronize runs, so a change
    // reported during that call finds it listening. Both objects take the application as parent,
    // so the application object has to exist before the first use.
    static CloudSettingsService* instance = [] {
        QObject* owner = QCoreApplication::instance();
        auto* store = new SyncedStore(owner);
        auto* service = new CloudSettingsService(store, std::nullopt, true, false, owner);
        store->synchronize();
        return service;
    }();
    return *instance;
}

CloudSettingsService::CloudSettingsService(SyncedStore* store, const std::optional<QString>& prefix,
                                           bool syncImmediately, bool developmentMode, QObject* parent)
    : QObject(parent), m_store(store), m_prefix(prefix.value_or(QString())), m_syncImmediately(syncImmediately),
      m_developmentMode(developmentMode)
{
    // Filled before the early return below, since a service without a store reads its defaults
    // from here.
    for (std::size_t i = 0; i < m_memory.size(); ++i)
        m_memory[i] = settingTable()[i].defaultValue;
    if (!m_store)
        return;
    // The reason travels on as a plain number, which changeReasonName turns into text. With this
    // as the context object, the connection ends when the service is destroyed.
    connect(m_store, &SyncedStore::externalChange, this,
            [this](SyncedStore::ChangeReason reason, const QStringList& keys) {
                handleExternalChange(static_cast<qint64>(reason), keys);
            });
}

CloudSettingsService::~CloudSettingsService() = default;

bool CloudSettingsService::isDevelopmentMode() const
{
    if (m_developmentMode)
        return true;
    // Only the exact lower-case text counts: "1" or "TRUE" leaves development mode off.
    return qEnvironmentVariable(developmentModeVariable) == QLatin1String("true");
}

void CloudSettingsService::setExternalChangeCounter(qint64 counter)
{
    if (m_externalChangeCounter == counter)
        return;
    m_externalChangeCounter = counter;
    emit externalChangeCounterChanged();
}

QJsonValue CloudSettingsService::read(Setting setting) const
{
    const auto index = static_cast<std::size_t>(setting);
    // m_store is a QPointer, so this test also catches a store destroyed during the service's
    // life. Reads then give the values last written through this service, or the defaults.
    if (isDevelopmentMode() || !m_store)
        return m_memory[index];
    const SettingInfo& setting_ = info(setting);
    const QJsonValue stored = m_store->value(m_prefix + QLatin1String(setting_.key));
    // A wrong kind gives the table default and not the copy in m_memory: a text stored under
    // cloud_tool_volume reads as 0.7.
    if (hasKind(stored, setting_.kind))
        return stored;
    return setting_.defaultValue;
}

void CloudSettingsService::write(Setting setting, const QJsonValue& value)
{
    const auto index = static_cast<std::size_t>(setting);
    const SettingInfo& setting_ = info(setting);
    // A value written here never reaches the store, so once development mode is off again, reads
    // return what the store holds.
    if (isDevelopmentMode() || !m_store) {
        if (sameValue(m_memory[index], value, setting_.kind))
            return;
        m_memory[index] = value;
        notifyChanged(setting);
        return;
    }

    const QString key = m_prefix + QLatin1String(setting_.key);
    const QJsonValue stored = m_store->value(key);
    // With no usable stored value, the comparison uses the memory copy, which starts as the
    // default. On a fresh service whose store lacks the key, setting the silence duration to 1.5
    // therefore writes nothing and signals nothing.
    const QJsonValue current = hasKind(stored, setting_.kind) ? stored : m_memory[index];
    if (sameValue(current, value, setting_.kind))
        return;
    // Only setTtsLanguage passes Undefined, for an absent language; the key is then removed.
    if (value.isUndefined())
        m_store->removeValue(key);
    else
        m_store->setValue(key, value);
    if (m_syncImmediately)
        m_store->synchronize();
    // The signal comes last, when store and memory both have the value, so a slot that reads the
    // setting back gets the new one.
    m_memory[index] = value;
    notifyChanged(setting);
}

void CloudSettingsService::notifyChanged(Setting setting)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points out a
    // setting added without its signal.
    switch (setting) {
    case Setting::TtsLanguage:
        emit ttsLanguageChanged();
        return;
    case Setting::SilenceDuration:
        emit silenceDurationChanged();
        return;
    case Setting::AutoActivateVoice:
        emit autoActivateVoiceChanged();
        return;
    case Setting::VoiceHandoff:
        emit voiceHandoffChanged();
        return;
    case Setting::DisableCoAuthorship:
        emit disableCoAuthorshipChanged();
        return;
    case Setting::FeedbackEnabled:
        emit feedbackEnabledChanged();
        return;
    case Setting::FeedbackVolume:
        emit feedbackVolumeChanged();
        return;
    case Setting::ToolVolume:
        emit toolVolumeChanged();
        return;
    case Setting::ProcessingVolume:
        emit processingVolumeChanged();
        return;
    }
}

std::optional<QString> CloudSettingsService::ttsLanguage() const
{
    const QJsonValue value = read(Setting::TtsLanguage);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

void CloudSettingsService::setTtsLanguage(const std::optional<QString>& language)
{
    write(Setting::TtsLanguage, language ? QJsonValue(*language) : QJsonValue(QJsonValue::Undefined));
}

double CloudSettingsService::silenceDuration() const
{
    // The default that counts is the one in settingTable. read gives a number for this setting in
    // every case, so the argument here only repeats it; the other getters with a fallback argument
    // work the same way.
    return read(Setting::SilenceDuration).toDouble(1.5);
}

void CloudSettingsService::setSilenceDuration(double seconds)
{
    write(Setting::SilenceDuration, seconds);
}

bool CloudSettingsService::autoActivateVoice() const
{
    return read(Setting::AutoActivateVoice).toBool(false);
}

void CloudSettingsService::setAutoActivateVoice(bool on)
{
    write(Setting::AutoActivateVoice, on);
}

bool CloudSettingsService::voiceHandoff() const
{
    return read(Setting::VoiceHandoff).toBool(true);
}

void CloudSettingsService::setVoiceHandoff(bool on)
{
    write(Setting::VoiceHandoff, on);
}

bool CloudSettingsService::disableCoAuthorship() const
{
    return read(Setting::DisableCoAuthorship).toBool(false);
}

void CloudSettingsService::setDisableCoAuthorship(bool on)
{
    write(Setting::DisableCoAuthorship, on);
}

bool CloudSettingsService::feedbackEnabled() const
{
    return read(Setting::FeedbackEnabled).toBool(true);
}

void CloudSettingsService::setFeedbackEnabled(bool on)
{
    write(Setting::FeedbackEnabled, on);
}

float CloudSettingsService::feedbackVolume() const
{
    // Rounding the stored double to float gives back exactly the float that was set, because
    // floatValue checked that round trip before storing.
    return float(read(Setting::FeedbackVolume).toDouble(0.8));
}

void CloudSettingsService::setFeedbackVolume(float volume)
{
    write(Setting::FeedbackVolume, floatValue(volume));
}

float CloudSettingsService::toolVolume() const
{
    return float(read(Setting::ToolVolume).toDouble(0.7));
}

void CloudSettingsService::setToolVolume(float volume)
{
    write(Setting::ToolVolume, floatValue(volume));
}

float CloudSettingsService::processingVolume() const
{
    return float(read(Setting::ProcessingVolume).toDouble(0.7));
}

void CloudSettingsService::setProcessingVolume(float volume)
{
    write(Setting::ProcessingVolume, floatValue(volume));
}

QString CloudSettingsService::changeReasonName(std::optional<qint64> reason)
{
    // The constructor's connection casts SyncedStore::ChangeReason to these numbers, so the cases
    // have to follow the values of that enum.
    switch (reason.value_or(-1)) {
    case 0:
        return QStringLiteral("server");
    case 1:
        return QStringLiteral("initial_sync");
    case 2:
        return QStringLiteral("quota_violation");
    case 3:
        return QStringLiteral("account_change");
    default:
        return QStringLiteral("unknown(%1)").arg(reason.value_or(-1));
    }
}

void CloudSettingsService::handleExternalChange(std::optional<qint64> reason, const QStringList& keys)
{
    // Counted before the development mode check and without looking at the keys, so the counter
    // moves on every call, even when no setting is signalled.
    setExternalChangeCounter(m_externalChangeCounter + 1);
    qCInfo(lcCloudSettings).noquote()
        << QStringLiteral("iCloud sync (%1): %2").arg(changeReasonName(reason), keys.join(QStringLiteral(", ")));

    // Reads come from memory in this mode, and the change did not touch it, so no setting has
    // moved.
    if (isDevelopmentMode())
        return;
    // Values are not copied: the next read goes to the store. Views bound to a setting
    // still need to hear that it moved.
    for (int i = 0; i < settingCount; ++i) {
        const auto setting = static_cast<Setting>(i);
        // The store reports full keys. With the prefix "test_", only "test_cloud_tool_volume"
        // matches the tool volume, not the bare "cloud_tool_volume".
        if (keys.contains(m_prefix + storeKey(setting)))
            notifyChanged(setting);
    }
}

} // namespace zelvio

/*
 * Turns a voice side effect into its category, its async flag and its texts for the log. The kind
 * held in the variant selects a row of one constant table, and the accessors read their column
 * from that row, so no switch over the kinds is needed. A second table links categories to their
 * short tags and is searched in both directions, which keeps toString and
 * sideEffectCategoryFromString inverse to each other.
 */
#include "statemachines/voice_side_effect.h"

#include <QStringList>
#include <array>

namespace zelvio {

namespace {

using S = SideEffectCategory;

// One row per variant alternative; the row position is the only link to the kind, as the struct
// does not name it.
struct KindText {
    SideEffectCategory category;
    bool isAsync;
    const char* shortName;
};

// In the order of VoiceSideEffect::Value.
constexpr std::array<KindText, 28> kindTexts {{
    { S::Asr, true, "transcribe" },
    { S::Tts, true, "speak" },
    { S::Tts, true, "speakPermission" },
    { S::Agent, false, "sendAgent" },
    { S::Agent, false, "permissionResp" },
    { S::Agent, false, "processPermTrans" },
    { S::Ui, false, "liveActivity" },
    { S::Ui, false, "showError" },
    { S::Services, true, "initServices" },
    { S::Services, false, "stopAll" },
    { S::Services, false, "pauseAll" },
    { S::Vad, false, "startVAD" },
    { S::Vad, false, "pauseVAD" },
    { S::Vad, false, "resumeVAD" },
    { S::Vad, false, "vadPermission" },
    { S::Vad, false, "vadNormal" },
    { S::Tts, false, "stopTTS" },
    { S::Feedback, true, "readyTone" },
    { S::Feedback, false, "sentTone" },
    { S::Feedback, false, "toolTone" },
    { S::Feedback, false, "errorTone" },
    { S::Feedback, false, "processingTone" },
    { S::Feedback, false, "startProcFeedback" },
    { S::Feedback, false, "stopProcFeedback" },
    { S::Feedback, false, "markProcessing" },
    { S::Feedback, false, "markSent" },
    { S::Tts, false, "speakCompacting" },
    { S::Agent, false, "cancelAgent" },
}};
// Catches a missing or surplus row at compile time, but not two rows in the wrong order: a new
// kind must take the same position in the variant and in the table.
static_assert(std::variant_size_v<VoiceSideEffect::Value> == kindTexts.size());

constexpr std::array<std::pair<S, const char*>, 7> categoryTexts {{
    { S::Services, "SVC" },
    { S::Vad, "VAD" },
    { S::Asr, "ASR" },
    { S::Tts, "TTS" },
    { S::Feedback, "AUDIO" },
    { S::Agent, "AGENT" },
    { S::Ui, "UI" },
}};

} // namespace

QString toString(SideEffectCategory category)
{
    for (const auto& [candidate, text] : categoryTexts) {
        if (candidate == category)
            return QString::fromLatin1(text);
    }
    return QString();
}

// The comparison is exact and case-sensitive: "VAD" gives Vad, while "vad" and an empty text give
// nullopt.
std::optional<SideEffectCategory> sideEffectCategoryFromString(const QString& text)
{
    for (const auto& [candidate, raw] : categoryTexts) {
        if (text == QLatin1String(raw))
            return candidate;
    }
    return std::nullopt;
}

SideEffectCategory VoiceSideEffect::category() const
{
    // index() is the zero-based position of the held alternative: PauseVAD is at 12, and row 12 is
    // the "pauseVAD" row.
    return kindTexts[value.index()].category;
}

bool VoiceSideEffect::isAsync() const
{
    return kindTexts[value.index()].isAsync;
}

QString VoiceSideEffect::shortName() const
{
    return QString::fromLatin1(kindTexts[value.index()].shortName);
}

QString VoiceSideEffect::debugDescription() const
{
    return u'[' + toString(category()) + QStringLiteral("] ") + shortName();
}

QString joinedShortNames(const QList<VoiceSideEffect>& effects)
{
    QStringList names;
    names.reserve(effects.size());
    for (const VoiceSideEffect& effect : effects)
        names.append(effect.shortName());
    return names.join(QStringLiteral(", "));
}

} // namespace zelvio

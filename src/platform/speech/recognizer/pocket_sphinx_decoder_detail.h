#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// What the pieces of PocketSphinxDecoder share: the names of its searches and small helpers
// around the engine, which reads its models and dictionaries from files only.
namespace zelvio::detail {

inline constexpr char kEngineSearch[] = "_default";
// The n-gram searches over one language model: the final pass, the streamed pass and the
// final pass in loud noise, each with its own pruning.
struct LanguageSearches {
    const char* final;
    const char* streamed;
    const char* loud;
    const char* moderate;
};
inline constexpr LanguageSearches kGeneralSearches {"general", "general-streamed", "general-loud", "general-moderate"};
inline constexpr LanguageSearches kMixedSearches {"mixed", "mixed-streamed", "mixed-loud", "mixed-moderate"};
inline constexpr char kHintSearch[] = "hints";
inline constexpr char kPhoneSearch[] = "phones";
inline constexpr char kCheckSearch[] = "check";
inline constexpr int kSampleRate = 16000;

QString cleanHypothesis(const char* hypothesis);
// The lines of a small data file of ours, without blank lines and # comments.
QStringList readLines(const QString& path);
// `chosen`, or when it is empty the installed data file `installed` (a SpeechResources path);
// empty when neither is there.
QString dataPath(const QString& chosen, const char* installed);
// A file descriptor holding `bytes` that no other process can open and that vanishes with
// its close: the engine reads its models and dictionaries from files only.
int memoryFile(const QByteArray& bytes);
// The path under which the engine opens `fd`.
QByteArray pathOf(int fd);
// How far the loud part of the audio stands above its quiet part, in decibels: the 90th
// against the 10th percentile of the power of 25 ms frames. Speech has pauses, closures and
// the detector's padding around it, so the quiet part is the background. Infinite when the
// audio is too short to tell.
double signalToNoiseDb(const std::vector<int16_t>& samples);
// How much the background of the audio rises and falls, in decibels: over the quietest
// fifth of its 64 ms windows (hop 32 ms), the standard deviation over time of each octave
// band's energy (125 Hz to 8 kHz), averaged over the bands. Steady noise (a fan, hiss) under
// speech gives a few decibels, other people talking around ten. 0 when the audio is too short
// (under a second) to tell.
double backgroundUnsteadinessDb(const std::vector<int16_t>& samples);
// Sets to zero the pauses of a background far fainter than any room's: runs of at least 0.3 s
// of 10 ms frames within 10 dB of the quietest tenth of the frames, when that is below
// -60 dBFS. Shorter faint stretches (the quiet parts of words) are kept as they are.
void silenceFaintNoise(std::vector<int16_t>& samples);

} // namespace zelvio::detail

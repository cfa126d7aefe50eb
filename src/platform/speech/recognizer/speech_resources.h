#pragma once

#include <QString>
#include <QStringList>

namespace zelvio {

// Data files of our installation that the speech services read (the voice-activity model, the
// corpus of prompts to coding agents and its extra pronunciations). The build copies them
// below <build>/share/zelvio/, next to <build>/bin/; an installation puts them below
// <prefix>/share/zelvio/.
class SpeechResources {
public:
    static constexpr const char* kAgentCorpus = "speech/agent-prompts.txt";
    static constexpr const char* kAgentTalk = "speech/agent-talk.txt";
    static constexpr const char* kAgentDictionary = "speech/agent-words.dict";
    static constexpr const char* kLoudNoiseTransform = "speech/loud-noise.mllr";
    static constexpr const char* kModerateNoiseTransform = "speech/moderate-noise.mllr";

    // Where `relativePath` (below share/zelvio/) is looked for, first match wins.
    static QStringList candidatePaths(const QString& relativePath);
    // The first existing candidate, or empty.
    static QString find(const QString& relativePath);
};

} // namespace zelvio

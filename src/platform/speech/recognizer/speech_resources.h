#pragma once

#include <QString>
#include <QStringList>

namespace zelvio {

// Data files of our installation that the recogniser reads (the corpus of prompts to coding
// agents and its extra pronunciations). The build copies them to <build>/share/zelvio/speech/,
// next to <build>/bin/; an installation puts them in <prefix>/share/zelvio/speech/.
class SpeechResources {
public:
    static constexpr const char* kAgentCorpus = "agent-prompts.txt";
    static constexpr const char* kAgentDictionary = "agent-words.dict";

    // Where `fileName` is looked for, first match wins.
    static QStringList candidatePaths(const QString& fileName);
    // The first existing candidate, or empty.
    static QString find(const QString& fileName);
};

} // namespace zelvio

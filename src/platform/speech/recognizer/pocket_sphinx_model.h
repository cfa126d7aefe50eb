#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace zelvio {

// The files of one installed PocketSphinx model. Models live in one folder per locale
// under a root (Debian: /usr/share/pocketsphinx/model), laid out as
//   <root>/en-us/en-us/              acoustic model
//   <root>/en-us/en-us.lm.bin        language model
//   <root>/en-us/cmudict-en-us.dict  pronunciations
struct PocketSphinxModel {
    QString locale; // BCP 47, such as "en-US"
    QString acousticModelPath;
    QString languageModelPath;
    QString dictionaryPath;

    static QString defaultRoot();

    // Every complete model under `root`, sorted by locale.
    static QList<PocketSphinxModel> installed(const QString& root);

    // The model for `locale`: the exact locale first, then any model of the same language.
    static std::optional<PocketSphinxModel> find(const QString& root, const QString& locale);
};

} // namespace zelvio

#pragma once

#include "agents/opencode/opencode_sse_event.h"
#include "core/app_event.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <ostream>

namespace zelvio {
class OpenCodeProvider;
}

// Readable texts in assertion failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zelvio::test {

// One short line per application event with what its consumers rely on, for example
// "toolStarted:bash:call_1:ls -la" or "error:-:UnknownError: Model not found".
QString describe(const AppEvent& event);

// An agent event from its type and the JSON text of its properties.
OpenCodeSSEEvent agentEvent(const char* type, const QByteArray& properties = "{}");

// Collects everything a provider reports, in order, through its event stream.
class ProviderRecorder {
public:
    explicit ProviderRecorder(OpenCodeProvider& provider);
    // Takes the deliveries still posted for this recorder, which must not outlive it.
    ~ProviderRecorder();
    ProviderRecorder(const ProviderRecorder&) = delete;
    ProviderRecorder& operator=(const ProviderRecorder&) = delete;

    // Lets the posted deliveries of the stream through.
    void drain() const;
    QStringList lines() const;
    // The lines reported since the last call.
    QStringList takeNew();

    QList<AppEvent> events;
    bool finished = false;

private:
    qsizetype m_taken = 0;
};

} // namespace zelvio::test

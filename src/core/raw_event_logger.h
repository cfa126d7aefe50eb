#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVector>

#include <optional>

namespace zelvio {

// One raw agent event as it reached the application (a hook body, a digest of an
// OpenCode server event), kept for the diagnostics views.
struct RawEvent {
    enum class EventSource { claudeCode, openCode, system };

    QUuid id;
    QDateTime timestamp;
    EventSource source = EventSource::system;
    QString type;
    QString content;

    // "Claude", "OpenCode", "System": stored, shown and exported as is.
    static QString toString(EventSource source);
    static std::optional<EventSource> sourceFromString(const QString& text);
};

// The in-memory log of the last raw agent events. Main thread only; nothing is saved.
// Producers check isActive() before calling log().
class RawEventLogger : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing WRITE setIsCapturing NOTIFY isCapturingChanged)

public:
    static constexpr int normalMaxEvents = 200;
    static constexpr int captureMaxEvents = 5000;
    // One event may carry a multi-megabyte hook body; a capture keeps 5000 of them, so each
    // record keeps at most this much of its content (and of its type), marked where cut.
    static constexpr qsizetype maxContentLength = 64 * 1024;
    static constexpr qsizetype maxTypeLength = 256;

    explicit RawEventLogger(QObject* parent = nullptr);

    // The application's one log, created on first use (on the main thread).
    static RawEventLogger& shared();

    bool isActive() const { return m_isActive; }
    void setIsActive(bool active);
    bool isCapturing() const { return m_isCapturing; }
    void setIsCapturing(bool capturing);

    const QVector<RawEvent>& events() const { return m_events; }
    int maxEvents() const { return m_isCapturing ? captureMaxEvents : normalMaxEvents; }

    void log(RawEvent::EventSource source, const QString& type, const QString& content);
    void clear();

    QString exportText() const;
    static QString formatEvent(const RawEvent& event);
    // `text` whole when it fits in `limit` characters, else its start and a note of what was cut.
    static QString clipped(const QString& text, qsizetype limit);

signals:
    void isActiveChanged();
    void isCapturingChanged();
    void eventsChanged();

private:
    bool m_isActive = false;
    bool m_isCapturing = false;
    QVector<RawEvent> m_events;
};

} // namespace zelvio

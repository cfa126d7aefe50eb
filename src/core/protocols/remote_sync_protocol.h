#pragma once

namespace zelvio {

class AppState;
struct AppEvent;

// The companion link's mirror of events and of the active session's state. Implemented by
// a QObject on the main thread; both calls do nothing while no phone is connected.
class RemoteSyncProtocol {
public:
    virtual ~RemoteSyncProtocol() = default;

    // Sends the active session's state when it changed since the last one sent.
    virtual void sendSessionState(const AppState& state) = 0;
    virtual void sendEvent(const AppEvent& event) = 0;
};

} // namespace zelvio

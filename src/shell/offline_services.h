#pragma once

namespace zelvio {

// Zelvio sends nothing off the machine: there is no update feed and no usage analytics.
// These two layers keep the places where the application starts them, and do nothing.
class SoftwareUpdater {
public:
    // Automatic checks stay off; nothing is fetched.
    void start() { }
    bool automaticallyChecksForUpdates() const { return false; }
};

class UsageAnalytics {
public:
    // Nothing is configured, recorded or sent.
    void initialize() { }
};

} // namespace zelvio

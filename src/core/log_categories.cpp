/*
 * Defines the logging category objects that the header declares, and a separate table of their
 * short names. The definitions and the table are not generated from one another, so adding,
 * renaming or reordering a category means editing both by hand, along with the header's
 * declaration.
 */
#include "core/log_categories.h"

// Q_LOGGING_CATEGORY builds each object in a function-local static: created on first use,
// thread-safe, never replaced. QtInfoMsg keeps debug messages off unless a rule enables them.
#define ZELVIO_CATEGORY(symbol, name) Q_LOGGING_CATEGORY(symbol, "ai.zelvio." name, QtInfoMsg)

// The macro joins adjacent string literals, so the second argument must be a literal: "TTS"
// becomes "ai.zelvio.TTS". These stay outside the namespace to match the header's global
// declarations.
ZELVIO_CATEGORY(lcAudioCapture, "AudioCapture")
ZELVIO_CATEGORY(lcTTS, "TTS")
ZELVIO_CATEGORY(lcASR, "ASR")
ZELVIO_CATEGORY(lcVoiceServices, "VoiceServices")
ZELVIO_CATEGORY(lcSpeechBuffer, "SpeechBuffer")
ZELVIO_CATEGORY(lcFeedbackSounds, "FeedbackSounds")
ZELVIO_CATEGORY(lcHeadphoneControl, "HeadphoneControl")
ZELVIO_CATEGORY(lcActionDispatcher, "ActionDispatcher")
ZELVIO_CATEGORY(lcCloudSettings, "CloudSettings")
ZELVIO_CATEGORY(lcPairing, "Pairing")
ZELVIO_CATEGORY(lcCertificate, "Certificate")
ZELVIO_CATEGORY(lcRemoteSync, "RemoteSync")
ZELVIO_CATEGORY(lcGitDiff, "GitDiff")
ZELVIO_CATEGORY(lcVoiceFSM, "VoiceFSM")
ZELVIO_CATEGORY(lcSessionFSM, "SessionFSM")
ZELVIO_CATEGORY(lcWebSocketServer, "WebSocketServer")
ZELVIO_CATEGORY(lcHookServer, "HookServer")
ZELVIO_CATEGORY(lcTranscriptWatcher, "TranscriptWatcher")
ZELVIO_CATEGORY(lcHooksInstaller, "HooksInstaller")
ZELVIO_CATEGORY(lcSessionManager, "SessionManager")
ZELVIO_CATEGORY(lcClaudeCode, "ClaudeCode")
ZELVIO_CATEGORY(lcOpenCode, "OpenCode")
ZELVIO_CATEGORY(lcOpenCodeSSE, "OpenCodeSSE")
ZELVIO_CATEGORY(lcPlatformServices, "PlatformServices")
ZELVIO_CATEGORY(lcAgentDetector, "AgentDetector")
ZELVIO_CATEGORY(lcZelvioSession, "ZelvioSession")
ZELVIO_CATEGORY(lcPTY, "PTY")
ZELVIO_CATEGORY(lcUI, "UI")
Q_LOGGING_CATEGORY(lcTaskStore, "com.zelvio.TaskStore", QtInfoMsg)

namespace zelvio {

// `count` is written unconditionally and must not be null. The array has no terminating null
// entry, so callers need that count to bound their loop.
const char* const* logCategoryNames(int* count)
{
    // Entries omit the "ai.zelvio." prefix, and lcTaskStore, which has another prefix, is not
    // listed.
    static const char* const names[] = {
        "AudioCapture", "TTS", "ASR", "VoiceServices", "SpeechBuffer", "FeedbackSounds",
        "HeadphoneControl", "ActionDispatcher", "CloudSettings", "Pairing", "Certificate",
        "RemoteSync", "GitDiff", "VoiceFSM", "SessionFSM", "WebSocketServer", "HookServer",
        "TranscriptWatcher", "HooksInstaller", "SessionManager", "ClaudeCode", "OpenCode",
        "OpenCodeSSE", "PlatformServices", "AgentDetector", "ZelvioSession", "PTY", "UI",
    };
    *count = int(std::size(names));
    // Static storage: the pointer stays valid and the caller must not free it.
    return names;
}

} // namespace zelvio

#pragma once

#include <QLoggingCategory>

// One logging category per component, all under "ai.zelvio." (the task store alone logs
// under "com.zelvio.TaskStore"). Each category object is created on its first use, once,
// even when that use comes from several threads at the same time. Debug output is off by
// default; QT_LOGGING_RULES="ai.zelvio.*.debug=true" turns it on.
Q_DECLARE_LOGGING_CATEGORY(lcAudioCapture)
Q_DECLARE_LOGGING_CATEGORY(lcTTS)
Q_DECLARE_LOGGING_CATEGORY(lcASR)
Q_DECLARE_LOGGING_CATEGORY(lcVoiceServices)
Q_DECLARE_LOGGING_CATEGORY(lcSpeechBuffer)
Q_DECLARE_LOGGING_CATEGORY(lcFeedbackSounds)
Q_DECLARE_LOGGING_CATEGORY(lcHeadphoneControl)
Q_DECLARE_LOGGING_CATEGORY(lcActionDispatcher)
Q_DECLARE_LOGGING_CATEGORY(lcCloudSettings)
Q_DECLARE_LOGGING_CATEGORY(lcPairing)
Q_DECLARE_LOGGING_CATEGORY(lcCertificate)
Q_DECLARE_LOGGING_CATEGORY(lcRemoteSync)
Q_DECLARE_LOGGING_CATEGORY(lcGitDiff)
Q_DECLARE_LOGGING_CATEGORY(lcVoiceFSM)
Q_DECLARE_LOGGING_CATEGORY(lcSessionFSM)
Q_DECLARE_LOGGING_CATEGORY(lcWebSocketServer)
Q_DECLARE_LOGGING_CATEGORY(lcHookServer)
Q_DECLARE_LOGGING_CATEGORY(lcTranscriptWatcher)
Q_DECLARE_LOGGING_CATEGORY(lcHooksInstaller)
Q_DECLARE_LOGGING_CATEGORY(lcSessionManager)
Q_DECLARE_LOGGING_CATEGORY(lcClaudeCode)
Q_DECLARE_LOGGING_CATEGORY(lcOpenCode)
Q_DECLARE_LOGGING_CATEGORY(lcOpenCodeSSE)
Q_DECLARE_LOGGING_CATEGORY(lcPlatformServices)
Q_DECLARE_LOGGING_CATEGORY(lcAgentDetector)
Q_DECLARE_LOGGING_CATEGORY(lcZelvioSession)
Q_DECLARE_LOGGING_CATEGORY(lcPTY)
Q_DECLARE_LOGGING_CATEGORY(lcUI)
Q_DECLARE_LOGGING_CATEGORY(lcTaskStore)

namespace zelvio {

// The category names in declaration order, for tests and the diagnostics views.
const char* const* logCategoryNames(int* count);

} // namespace zelvio

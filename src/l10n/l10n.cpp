/*
 * Supplies the user-visible texts in two ways. Texts that depend on values are looked up in the
 * shared TextCatalog at each call and then filled in, while fixed texts are looked up once, on
 * first use, and kept in a function-local static. The two react differently to
 * TextCatalog::setShared: a text with values comes from the new catalog at its next call, but a
 * fixed text that was already read stays as it was. A replacement catalog therefore has to be
 * installed before the first read.
 */
#include "l10n/l10n.h"

#include "l10n/text_catalog.h"

#include <initializer_list>

namespace zelvio {

namespace {

// The first call makes shared() load the catalog files. A key with no text in the chosen or the
// fallback language comes back as itself, so a mistyped key shows up on screen.
QString lookupKey(const char* key)
{
    // The pointer returned by shared() lives until the end of this statement, so the catalog can't
    // be destroyed during the lookup even when another thread replaces it.
    return TextCatalog::shared()->text(QString::fromLatin1(key));
}

// Looks the key up afresh and inserts the values by position.
QString formatted(const char* key, std::initializer_list<QString> values)
{
    // The first value goes to %1, the second to %2 and so on, which lets a translation reorder or
    // repeat them. An inserted value isn't scanned again, so a file name containing "%1" appears
    // as typed.
    return TextCatalog::insertValues(lookupKey(key), values);
}

// QString::number ignores the locale and adds no group separators: 1234567 becomes "1234567" in
// whatever language is chosen.
QString decimal(qint64 value)
{
    return QString::number(value);
}

// A count picks its singular key by equality with 1 only: every other count, 0 and
// negative ones included, takes the plural.
QString countText(qint64 count, const char* singularKey, const char* pluralKey)
{
    // The singular text is returned without filling placeholders, so it has to word the number
    // itself; a %1 in it would be shown literally.
    if (count == 1)
        return lookupKey(singularKey);
    return formatted(pluralKey, {decimal(count)});
}

} // namespace

// Takes a key that is known only at run time and stores nothing, so a replaced catalog takes
// effect at the next call. Placeholders are not filled: a %1 in the text reaches the caller as it
// is.
QString L10n::lookup(const QString& key)
{
    return TextCatalog::shared()->text(key);
}

// The pattern is read at each call, but appName() is a stored text: after setShared the sentence
// may come from the new catalog while the name in it is still the one read first.
QString L10n::howItWorks1()
{
    return formatted("how_it_works_1", {appName()});
}

QString L10n::howItWorks4()
{
    return formatted("how_it_works_4", {appName()});
}

QString L10n::stepTalkNaturally()
{
    return formatted("step_talk_naturally", {appName()});
}

// The order of the values is a contract with the catalog: %1 is the number shown, %2 the first
// line and %3 the total, so (20, 101, 500) inserts "20", "101" and "500". Swapping them here would
// alter the meaning in every translation.
QString L10n::toolLinesFromOf(qint64 shown, qint64 first, qint64 total)
{
    return formatted("tool_lines_from_of", {decimal(shown), decimal(first), decimal(total)});
}

// The total is %2 here but %3 in toolLinesFromOf, so a pattern can't be copied from one key to the
// other unchanged.
QString L10n::toolLinesOf(qint64 shown, qint64 total)
{
    return formatted("tool_lines_of", {decimal(shown), decimal(total)});
}

// 1 gives the text of "tool_one_line" as it stands; 0 gives "tool_n_lines" with "0" as %1, and 250
// gives it with "250".
QString L10n::toolLineCount(qint64 count)
{
    return countText(count, "tool_one_line", "tool_n_lines");
}

QString L10n::toolFileCount(qint64 count)
{
    return countText(count, "tool_one_file", "tool_n_files");
}

// There is no separate text for an empty result: 0 takes the plural key and inserts "0".
QString L10n::toolResultCount(qint64 count)
{
    return countText(count, "tool_one_result", "tool_n_results");
}

// Doesn't go through countText, so a count of 1 is inserted into the same text as 100. The caller
// decides that the list was cut; the count isn't tested against a limit here.
QString L10n::toolFileCountTruncated(qint64 count)
{
    return formatted("tool_n_files_truncated", {decimal(count)});
}

// The folder is inserted exactly as given, so shortening it is up to the caller.
QString L10n::toolInPath(const QString& folder)
{
    return formatted("tool_in_path", {folder});
}

// The status goes in as a signed decimal, so -50 reads "-50".
QString L10n::certKeychainError(qint32 status)
{
    return formatted("cert_keychain_error", {QString::number(status)});
}

// sessionStartDescription falls back to this for a source without a text of its own. The raw
// source becomes %1, untranslated.
QString L10n::sessionSource(const QString& source)
{
    return formatted("session_source", {source});
}

QString L10n::permissionRequiredFor(const QString& toolName)
{
    return formatted("permission_required_for", {toolName});
}

// The whole command is inserted, whatever its length or line breaks. A command such as "echo %1"
// keeps its "%1", because inserted values aren't scanned for placeholders.
QString L10n::permissionRunCommand(const QString& command)
{
    return formatted("permission_run_command", {command});
}

// A full path passed in stays a full path, since nothing is cut down to the last component here.
QString L10n::permissionWriteNamed(const QString& fileName)
{
    return formatted("permission_write_named", {fileName});
}

QString L10n::permissionEditNamed(const QString& fileName)
{
    return formatted("permission_edit_named", {fileName});
}

// Only builds the text and doesn't check whether the name is taken: duplicating the same session
// twice gives the same name twice, and duplicating the copy applies the pattern to the already
// changed name.
QString L10n::duplicateSessionName(const QString& name)
{
    return formatted("duplicate_session_name", {name});
}

// Chooses the sentence from the source, then appends the detail in brackets. Source "resume" with
// detail "main" gives the text of sessionResumed() followed by " (main)"; source "api" without a
// detail gives sessionStartedAPI() alone.
QString L10n::sessionStartDescription(const std::optional<QString>& source, const std::optional<QString>& detail)
{
    // Only an absent source becomes "unknown". One that is present but empty stays empty, matches
    // none of the cases below and reaches sessionSource as an empty value.
    const QString from = source.value_or(QStringLiteral("unknown"));
    // The stored texts are returned by value, so appending the detail changes this copy and not
    // the text kept for later calls.
    QString text;
    // The comparison is case-sensitive: "Resume" is not recognised and goes to sessionSource,
    // which shows it as given.
    if (from == QLatin1String("resume"))
        text = sessionResumed();
    else if (from == QLatin1String("api"))
        text = sessionStartedAPI();
    else if (from == QLatin1String("user"))
        text = sessionStarted();
    else
        text = sessionSource(from);
    // An absent detail and an empty one are treated alike, so no empty brackets appear. The detail
    // is joined on after the placeholders were filled, so a "%1" in it stays as it is.
    if (detail && !detail->isEmpty())
        text += QStringLiteral(" (") + *detail + QLatin1Char(')');
    return text;
}

// Picks the key itself because countText would not insert a number for 1: here 1 gives
// "session_count_one" with "1", and 0 gives "session_count_other" with "0".
QString L10n::sessionCount(qint64 count)
{
    // Unlike the tool counts, both session texts carry the number.
    return formatted(count == 1 ? "session_count_one" : "session_count_other", {decimal(count)});
}

// An empty name would leave a gap where %1 stood, so a session without a name needs a substitute
// from the caller.
QString L10n::deleteSessionConfirmNamed(const QString& name)
{
    return formatted("delete_session_confirm_named", {name});
}

// Expects a date already formatted for the user, because the string is inserted without being
// parsed.
QString L10n::pairedOn(const QString& dateTime)
{
    return formatted("paired_on", {dateTime});
}

QString L10n::installToUse(const QString& agentName)
{
    return formatted("install_to_use", {agentName});
}

// The reason is inserted in the language it arrives in, which may differ from that of the sentence
// around it.
QString L10n::hookServerFailed(const QString& reason)
{
    return formatted("hook_server_failed", {reason});
}

// %1 is the folder and %2 the reason, the same order as in tasksNotSaved. Both are strings, so the
// compiler wouldn't notice a caller that swaps them.
QString L10n::hooksNotInstalled(const QString& folder, const QString& reason)
{
    return formatted("hooks_not_installed", {folder, reason});
}

QString L10n::tasksNotSaved(const QString& folder, const QString& reason)
{
    return formatted("tasks_not_saved", {folder, reason});
}

// One key covers every count, so its text has to suit 1 as well as 5. It is built for 0 too;
// leaving out the question when nothing is busy is up to the caller.
QString L10n::quitConfirmMessage(qint64 busySessions)
{
    return formatted("quit_confirm_message", {decimal(busySessions)});
}

// Has no singular key, unlike the tool counts: 1 is inserted as "1" into the same text as 3.
QString L10n::devicesConnected(qint64 count)
{
    return formatted("devices_connected", {decimal(count)});
}

QString L10n::linesMore(qint64 count)
{
    return formatted("lines_more", {decimal(count)});
}

// A function-local static is initialised once, by the first reader, while concurrent first
// readers wait for it: exactly one lookup per text for the life of the process.
#define STORED_TEXT(member, key)                               \
    QString L10n::member()                                     \
    {                                                          \
        static const QString text = lookupKey(key);            \
        return text;                                           \
    }

// The first argument becomes the method name and the second is the catalog key. They need not
// match: deleteText reads "delete", a word reserved in C++. These texts get no values, so a %1 in
// one would be displayed as it stands; an entry whose text starts to take a value has to become a
// method that calls formatted. The order of the entries doesn't matter, which is why appName can
// come last although methods above call it.
STORED_TEXT(activateMicrophone, "activate_microphone")
STORED_TEXT(activateVoiceMode, "activate_voice_mode")
STORED_TEXT(agentTerminal, "agent_terminal")
STORED_TEXT(agent, "agent")
STORED_TEXT(allReady, "all_ready")
STORED_TEXT(appearance, "appearance")
STORED_TEXT(appearanceDescription, "appearance_description")
STORED_TEXT(autoActivateVoice, "auto_activate_voice")
STORED_TEXT(autoUpdateCheck, "auto_update_check")
STORED_TEXT(cancel, "cancel")
STORED_TEXT(cancelExecution, "cancel_execution")
STORED_TEXT(certKeyGenerationFailed, "cert_key_generation_failed")
STORED_TEXT(certGenerationFailed, "cert_generation_failed")
STORED_TEXT(certIdentityNotFound, "cert_identity_not_found")
STORED_TEXT(certInvalid, "cert_invalid")
STORED_TEXT(certEncodingFailed, "cert_encoding_failed")
STORED_TEXT(close, "close")
STORED_TEXT(closeSession, "close_session")
STORED_TEXT(closeSessionHelp, "close_session_help")
STORED_TEXT(closeSessionProcessingConfirm, "close_session_processing_confirm")
STORED_TEXT(compactingContext, "compacting_context")
STORED_TEXT(compactingSession, "compacting_session")
STORED_TEXT(connectionStatus, "connection_status")
STORED_TEXT(connectionError, "connection_error")
STORED_TEXT(couldNotTranscribe, "could_not_transcribe")
STORED_TEXT(create, "create")
STORED_TEXT(createSessionToStart, "create_session_to_start")
STORED_TEXT(createSession, "create_session")
STORED_TEXT(debugStartCapture, "debug_start_capture")
STORED_TEXT(debugStopAndShare, "debug_stop_and_share")
STORED_TEXT(debugBugReport, "debug_bug_report")
STORED_TEXT(debugDuration, "debug_duration")
STORED_TEXT(debugCopyReport, "debug_copy_report")
STORED_TEXT(debugShareReport, "debug_share_report")
STORED_TEXT(debugCopied, "debug_copied")
STORED_TEXT(deleteText, "delete")
STORED_TEXT(deleteProject, "delete_project")
STORED_TEXT(deleteProjectConfirm, "delete_project_confirm")
STORED_TEXT(deleteProjectAndSessions, "delete_project_and_sessions")
STORED_TEXT(deleteProjectKeepSessions, "delete_project_keep_sessions")
STORED_TEXT(deleteSession, "delete_session")
STORED_TEXT(disableCoAuthorship, "disable_co_authorship")
STORED_TEXT(disableCoAuthorshipDescription, "disable_co_authorship_description")
STORED_TEXT(enterProjectName, "enter_project_name")
STORED_TEXT(enterPinOnIos, "enter_pin_on_ios")
STORED_TEXT(feedbackSounds, "feedback_sounds")
STORED_TEXT(feedbackSoundsEnabled, "feedback_sounds_enabled")
STORED_TEXT(feedbackVolume, "feedback_volume")
STORED_TEXT(feedbackVolumeDescription, "feedback_volume_description")
STORED_TEXT(finish, "finish")
STORED_TEXT(finishVoiceMode, "finish_voice_mode")
STORED_TEXT(gitNoPendingChanges, "git_no_pending_changes")
STORED_TEXT(gitWorkingDirectoryClean, "git_working_directory_clean")
STORED_TEXT(gitNoChanges, "git_no_changes")
STORED_TEXT(gitDirectoryClean, "git_directory_clean")
STORED_TEXT(gitAddToStage, "git_add_to_stage")
STORED_TEXT(howItWorks, "how_it_works")
STORED_TEXT(howItWorks2, "how_it_works_2")
STORED_TEXT(howItWorks3, "how_it_works_3")
STORED_TEXT(howItWorksTagline, "how_it_works_tagline")
STORED_TEXT(initializingVoiceDetection, "initializing_voice_detection")
STORED_TEXT(initializingVoiceRecognition, "initializing_voice_recognition")
STORED_TEXT(initializingTTS, "initializing_tts")
STORED_TEXT(install, "install")
STORED_TEXT(installedAgents, "installed_agents")
STORED_TEXT(iosConnected, "ios_connected")
STORED_TEXT(iosRemoteControl, "ios_remote_control")
STORED_TEXT(languageHeader, "language_header")
STORED_TEXT(licensesHeader, "licenses_header")
STORED_TEXT(licensesFooter, "licenses_footer")
STORED_TEXT(listening, "listening")
STORED_TEXT(listeningEllipsis, "listening_ellipsis")
STORED_TEXT(loadingTerminal, "loading_terminal")
STORED_TEXT(loadingVoices, "loading_voices")
STORED_TEXT(micNotAvailable, "mic_not_available")
STORED_TEXT(micPermissionDenied, "mic_permission_denied")
STORED_TEXT(microphonePermission, "microphone_permission")
STORED_TEXT(microphonePermissionDenied, "microphone_permission_denied")
STORED_TEXT(modelLoadError, "model_load_error")
STORED_TEXT(muteMicrophone, "mute_microphone")
STORED_TEXT(newProject, "new_project")
STORED_TEXT(newSession, "new_session")
STORED_TEXT(newName, "new_name")
STORED_TEXT(nextSession, "next_session")
STORED_TEXT(next, "next")
STORED_TEXT(noSessions, "no_sessions")
STORED_TEXT(noActiveSessions, "no_active_sessions")
STORED_TEXT(noDeviceConnected, "no_device_connected")
STORED_TEXT(noMicPermission, "no_mic_permission")
STORED_TEXT(noSession, "no_session")
STORED_TEXT(noDevicesPaired, "no_devices_paired")
STORED_TEXT(notInstalled, "not_installed")
STORED_TEXT(notFound, "not_found")
STORED_TEXT(onboardingTitle, "onboarding_title")
STORED_TEXT(onboardingSubtitle, "onboarding_subtitle")
STORED_TEXT(onboardingFeature1, "onboarding_feature_1")
STORED_TEXT(onboardingFeature2, "onboarding_feature_2")
STORED_TEXT(onboardingFeature3, "onboarding_feature_3")
STORED_TEXT(onboardingTagline, "onboarding_tagline")
STORED_TEXT(openSettings, "open_settings")
STORED_TEXT(pairDevice, "pair_device")
STORED_TEXT(permissionRequired, "permission_required")
STORED_TEXT(permissionMode, "permission_mode")
STORED_TEXT(permissionModeDefault, "permission_mode_default")
STORED_TEXT(permissionModeDefaultDesc, "permission_mode_default_desc")
STORED_TEXT(permissionModeAcceptEdits, "permission_mode_accept_edits")
STORED_TEXT(permissionModeAcceptEditsDesc, "permission_mode_accept_edits_desc")
STORED_TEXT(permissionModeBypass, "permission_mode_bypass")
STORED_TEXT(permissionModeBypassDesc, "permission_mode_bypass_desc")
STORED_TEXT(permissionModeFooter, "permission_mode_footer")
STORED_TEXT(permissionQuestion, "permission_question")
STORED_TEXT(previousSession, "previous_session")
STORED_TEXT(previous, "previous")
STORED_TEXT(processingVolume, "processing_volume")
STORED_TEXT(processingVolumeDescription, "processing_volume_description")
STORED_TEXT(processing, "processing")
STORED_TEXT(projectName, "project_name")
STORED_TEXT(projectColor, "project_color")
STORED_TEXT(projectIcon, "project_icon")
STORED_TEXT(quitConfirmTitle, "quit_confirm_title")
STORED_TEXT(quitConfirmQuit, "quit_confirm_quit")
STORED_TEXT(quitConfirmCancel, "quit_confirm_cancel")
STORED_TEXT(ready, "ready")
STORED_TEXT(readyToStart, "ready_to_start")
STORED_TEXT(remoteAccess, "remote_access")
STORED_TEXT(remoteAccessManual, "remote_access_manual")
STORED_TEXT(remoteAccessAvailable, "remote_access_available")
STORED_TEXT(renameProject, "rename_project")
STORED_TEXT(renameSession, "rename_session")
STORED_TEXT(rename, "rename")
STORED_TEXT(resetToDefaults, "reset_to_defaults")
STORED_TEXT(resetToDefaultsDescription, "reset_to_defaults_description")
STORED_TEXT(resetConfirmTitle, "reset_confirm_title")
STORED_TEXT(resetConfirmMessage, "reset_confirm_message")
STORED_TEXT(resetConfirmButton, "reset_confirm_button")
STORED_TEXT(restoreSessions, "restore_sessions")
STORED_TEXT(restoreSessionsDescription, "restore_sessions_description")
STORED_TEXT(retry, "retry")
STORED_TEXT(retryTest, "retry_test")
STORED_TEXT(searching, "searching")
STORED_TEXT(selectProjectFolder, "select_project_folder")
STORED_TEXT(selectFolder, "select_folder")
STORED_TEXT(session, "session")
STORED_TEXT(sessionName, "session_name")
STORED_TEXT(sessionEnded, "session_ended")
STORED_TEXT(sessionResumed, "session_resumed")
STORED_TEXT(sessionStartedAPI, "session_started_api")
STORED_TEXT(sessionStarted, "session_started")
STORED_TEXT(settings, "settings")
STORED_TEXT(settingsGeneral, "settings_general")
STORED_TEXT(settingsConversation, "settings_conversation")
STORED_TEXT(settingsDevices, "settings_devices")
STORED_TEXT(settingsAgent, "settings_agent")
STORED_TEXT(settingsAdvanced, "settings_advanced")
STORED_TEXT(settingsLicenses, "settings_licenses")
STORED_TEXT(silenceDuration, "silence_duration")
STORED_TEXT(silenceDurationDescription, "silence_duration_description")
STORED_TEXT(sleepPrevention, "sleep_prevention")
STORED_TEXT(sleepPreventionNever, "sleep_prevention_never")
STORED_TEXT(sleepPreventionNeverDescription, "sleep_prevention_never_description")
STORED_TEXT(sleepPreventionIdleOnly, "sleep_prevention_idle_only")
STORED_TEXT(sleepPreventionIdleOnlyDescription, "sleep_prevention_idle_only_description")
STORED_TEXT(sleepPreventionAlways, "sleep_prevention_always")
STORED_TEXT(sleepPreventionAlwaysDescription, "sleep_prevention_always_description")
STORED_TEXT(speaker, "speaker")
STORED_TEXT(speakerOff, "speaker_off")
STORED_TEXT(start, "start")
STORED_TEXT(startTest, "start_test")
STORED_TEXT(startAtLogin, "start_at_login")
STORED_TEXT(startAtLoginDescription, "start_at_login_description")
STORED_TEXT(startingSession, "starting_session")
STORED_TEXT(starting, "starting")
STORED_TEXT(stepCreateSession, "step_create_session")
STORED_TEXT(stepActivateVoice, "step_activate_voice")
STORED_TEXT(stop, "stop")
STORED_TEXT(system, "system")
STORED_TEXT(tasks, "tasks")
STORED_TEXT(tasksNoTasks, "tasks_no_tasks")
STORED_TEXT(tasksNewPlaceholder, "tasks_new_placeholder")
STORED_TEXT(tasksPending, "tasks_pending")
STORED_TEXT(tasksDone, "tasks_done")
STORED_TEXT(tasksVerified, "tasks_verified")
STORED_TEXT(tasksClearSection, "tasks_clear_section")
STORED_TEXT(tasksDeleteTask, "tasks_delete_task")
STORED_TEXT(tasksAddNote, "tasks_add_note")
STORED_TEXT(tasksDeleteNote, "tasks_delete_note")
STORED_TEXT(tasksEditTask, "tasks_edit_task")
STORED_TEXT(tasksRunTask, "tasks_run_task")
STORED_TEXT(tasksPriority, "tasks_priority")
STORED_TEXT(tasksNoPriority, "tasks_no_priority")
STORED_TEXT(terminalNative, "terminal_native")
STORED_TEXT(terminalNativeDescription, "terminal_native_description")
STORED_TEXT(testVoice, "test_voice")
STORED_TEXT(themeLight, "theme_light")
STORED_TEXT(themeDark, "theme_dark")
STORED_TEXT(themeSystem, "theme_system")
STORED_TEXT(tipsTitle, "tips_title")
STORED_TEXT(tipsKeyboardSection, "tips_keyboard_section")
STORED_TEXT(tipsVoiceSection, "tips_voice_section")
STORED_TEXT(tipsGeneralSection, "tips_general_section")
STORED_TEXT(tipsKbNextSession, "tips_kb_next_session")
STORED_TEXT(tipsKbPrevSession, "tips_kb_prev_session")
STORED_TEXT(tipsKbCloseSession, "tips_kb_close_session")
STORED_TEXT(tipsKbSkipTts, "tips_kb_skip_tts")
STORED_TEXT(tipsVoiceListSessions, "tips_voice_list_sessions")
STORED_TEXT(tipsVoiceOpenSession, "tips_voice_open_session")
STORED_TEXT(tipsVoiceClearSession, "tips_voice_clear_session")
STORED_TEXT(tipsVoiceCreateTask, "tips_voice_create_task")
STORED_TEXT(tipsVoiceListTasks, "tips_voice_list_tasks")
STORED_TEXT(tipsGeneralConnectIphone, "tips_general_connect_iphone")
STORED_TEXT(tipsGeneralBackground, "tips_general_background")
STORED_TEXT(toolVolume, "tool_volume")
STORED_TEXT(toolVolumeDescription, "tool_volume_description")
STORED_TEXT(transcribingAudio, "transcribing_audio")
STORED_TEXT(ttsHeader, "tts_header")
STORED_TEXT(ttsProviderApple, "tts_provider_apple")
STORED_TEXT(unpairAll, "unpair_all")
STORED_TEXT(unpairDevice, "unpair_device")
STORED_TEXT(updateSectionTitle, "update_section_title")
STORED_TEXT(updateCheckButton, "update_check_button")
STORED_TEXT(vadNotInitialized, "vad_not_initialized")
STORED_TEXT(verifyRequirements, "verify_requirements")
STORED_TEXT(verifyAgain, "verify_again")
STORED_TEXT(voiceDetection, "voice_detection")
STORED_TEXT(voiceDefault, "voice_default")
STORED_TEXT(voice, "voice")
STORED_TEXT(voiceModePaused, "voice_mode_paused")
STORED_TEXT(voiceMode, "voice_mode")
STORED_TEXT(voiceHandoff, "voice_handoff")
STORED_TEXT(voiceHandoffDescription, "voice_handoff_description")
STORED_TEXT(voiceOrKeyboardHint, "voice_or_keyboard_hint")
STORED_TEXT(voiceTestTitle, "voice_test_title")
STORED_TEXT(voiceTestSubtitle, "voice_test_subtitle")
STORED_TEXT(voiceTestReady, "voice_test_ready")
STORED_TEXT(voiceTestSuccess, "voice_test_success")
STORED_TEXT(voiceNotAvailable, "voice_not_available")
STORED_TEXT(waitingConnection, "waiting_connection")
STORED_TEXT(waiting, "waiting")
STORED_TEXT(waitingPermission, "waiting_permission")
STORED_TEXT(reading, "reading")
STORED_TEXT(downloadingVoiceModels, "downloading_voice_models")
STORED_TEXT(always, "always")
STORED_TEXT(question, "question")
STORED_TEXT(connecting, "connecting")
STORED_TEXT(secureConnectionHint, "secure_connection_hint")
STORED_TEXT(visibleToIos, "visible_to_ios")
STORED_TEXT(choose, "choose")
STORED_TEXT(customImage, "custom_image")
STORED_TEXT(detectingEnvironments, "detecting_environments")
STORED_TEXT(duplicateSession, "duplicate_session")
STORED_TEXT(folder, "folder")
STORED_TEXT(moveToProject, "move_to_project")
STORED_TEXT(name, "name")
STORED_TEXT(none, "none")
STORED_TEXT(removeCustomImage, "remove_custom_image")
STORED_TEXT(restartSession, "restart_session")
STORED_TEXT(sessions, "sessions")
STORED_TEXT(showChat, "show_chat")
STORED_TEXT(behavior, "behavior")
STORED_TEXT(compatibleWith, "compatible_with")
STORED_TEXT(connected, "connected")
STORED_TEXT(downloadVoicesHint, "download_voices_hint")
STORED_TEXT(general, "general")
STORED_TEXT(playingResponse, "playing_response")
STORED_TEXT(preferredLanguage, "preferred_language")
STORED_TEXT(speed, "speed")
STORED_TEXT(toGetStarted, "to_get_started")
STORED_TEXT(verifying, "verifying")
STORED_TEXT(whatYouNeed, "what_you_need")
STORED_TEXT(willDetectAutomatically, "will_detect_automatically")
STORED_TEXT(allow, "allow")
STORED_TEXT(options, "options")
STORED_TEXT(skip, "skip")
STORED_TEXT(appName, "app_name")

#undef STORED_TEXT

} // namespace zelvio

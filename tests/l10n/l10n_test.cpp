/*
 * Checks the text layer from both ends: the JSON catalogs built into the binary and the L10n
 * functions that read them. Tables list the expected keys, the member that reads each stored text
 * and how many values a text takes; the file tests compare these tables with the JSON, and the
 * fixture tests call the L10n functions. The shared TextCatalog is process-wide state that several
 * tests replace with a small catalog of their own. A stored text is fixed at its first read, so a
 * test must read the stored texts it needs before it swaps the catalog, while lookups and texts
 * with values follow the catalog of the moment.
 */
#include "l10n/l10n.h"
#include "l10n/text_catalog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zelvio;

namespace {

// Pairs a catalog key with the L10n function that should return its text. The pairing is written
// by hand, so EveryStoredTextReadsItsOwnKey checks the text each function returns and also that no
// function appears twice.
struct StoredText {
    const char* key;
    // A plain function pointer is enough because these functions need no object and take no
    // arguments. A text that takes values has another signature and belongs in formattedKeys
    // instead.
    QString (*member)();
};

// Every stored text and the key it must read.
const StoredText storedTexts[] = {
    {"activate_microphone", &L10n::activateMicrophone},
    {"activate_voice_mode", &L10n::activateVoiceMode},
    {"agent_terminal", &L10n::agentTerminal},
    {"agent", &L10n::agent},
    {"all_ready", &L10n::allReady},
    {"appearance", &L10n::appearance},
    {"appearance_description", &L10n::appearanceDescription},
    {"auto_activate_voice", &L10n::autoActivateVoice},
    {"auto_update_check", &L10n::autoUpdateCheck},
    {"cancel", &L10n::cancel},
    {"cancel_execution", &L10n::cancelExecution},
    {"cert_key_generation_failed", &L10n::certKeyGenerationFailed},
    {"cert_generation_failed", &L10n::certGenerationFailed},
    {"cert_identity_not_found", &L10n::certIdentityNotFound},
    {"cert_invalid", &L10n::certInvalid},
    {"cert_encoding_failed", &L10n::certEncodingFailed},
    {"close", &L10n::close},
    {"close_session", &L10n::closeSession},
    {"close_session_help", &L10n::closeSessionHelp},
    {"close_session_processing_confirm", &L10n::closeSessionProcessingConfirm},
    {"compacting_context", &L10n::compactingContext},
    {"compacting_session", &L10n::compactingSession},
    {"connection_status", &L10n::connectionStatus},
    {"connection_error", &L10n::connectionError},
    {"could_not_transcribe", &L10n::couldNotTranscribe},
    {"create", &L10n::create},
    {"create_session_to_start", &L10n::createSessionToStart},
    {"create_session", &L10n::createSession},
    {"debug_start_capture", &L10n::debugStartCapture},
    {"debug_stop_and_share", &L10n::debugStopAndShare},
    {"debug_bug_report", &L10n::debugBugReport},
    {"debug_duration", &L10n::debugDuration},
    {"debug_copy_report", &L10n::debugCopyReport},
    {"debug_share_report", &L10n::debugShareReport},
    {"debug_copied", &L10n::debugCopied},
    {"delete", &L10n::deleteText},
    {"delete_project", &L10n::deleteProject},
    {"delete_project_confirm", &L10n::deleteProjectConfirm},
    {"delete_project_and_sessions", &L10n::deleteProjectAndSessions},
    {"delete_project_keep_sessions", &L10n::deleteProjectKeepSessions},
    {"delete_session", &L10n::deleteSession},
    {"disable_co_authorship", &L10n::disableCoAuthorship},
    {"disable_co_authorship_description", &L10n::disableCoAuthorshipDescription},
    {"enter_project_name", &L10n::enterProjectName},
    {"enter_pin_on_ios", &L10n::enterPinOnIos},
    {"feedback_sounds", &L10n::feedbackSounds},
    {"feedback_sounds_enabled", &L10n::feedbackSoundsEnabled},
    {"feedback_volume", &L10n::feedbackVolume},
    {"feedback_volume_description", &L10n::feedbackVolumeDescription},
    {"finish", &L10n::finish},
    {"finish_voice_mode", &L10n::finishVoiceMode},
    {"git_no_pending_changes", &L10n::gitNoPendingChanges},
    {"git_working_directory_clean", &L10n::gitWorkingDirectoryClean},
    {"git_no_changes", &L10n::gitNoChanges},
    {"git_directory_clean", &L10n::gitDirectoryClean},
    {"git_add_to_stage", &L10n::gitAddToStage},
    {"how_it_works", &L10n::howItWorks},
    {"how_it_works_2", &L10n::howItWorks2},
    {"how_it_works_3", &L10n::howItWorks3},
    {"how_it_works_tagline", &L10n::howItWorksTagline},
    {"initializing_voice_detection", &L10n::initializingVoiceDetection},
    {"initializing_voice_recognition", &L10n::initializingVoiceRecognition},
    {"initializing_tts", &L10n::initializingTTS},
    {"install", &L10n::install},
    {"installed_agents", &L10n::installedAgents},
    {"ios_connected", &L10n::iosConnected},
    {"ios_remote_control", &L10n::iosRemoteControl},
    {"language_header", &L10n::languageHeader},
    {"licenses_header", &L10n::licensesHeader},
    {"licenses_footer", &L10n::licensesFooter},
    {"listening", &L10n::listening},
    {"listening_ellipsis", &L10n::listeningEllipsis},
    {"loading_terminal", &L10n::loadingTerminal},
    {"loading_voices", &L10n::loadingVoices},
    {"mic_not_available", &L10n::micNotAvailable},
    {"mic_permission_denied", &L10n::micPermissionDenied},
    {"microphone_permission", &L10n::microphonePermission},
    {"microphone_permission_denied", &L10n::microphonePermissionDenied},
    {"model_load_error", &L10n::modelLoadError},
    {"mute_microphone", &L10n::muteMicrophone},
    {"new_project", &L10n::newProject},
    {"new_session", &L10n::newSession},
    {"new_name", &L10n::newName},
    {"next_session", &L10n::nextSession},
    {"next", &L10n::next},
    {"no_sessions", &L10n::noSessions},
    {"no_active_sessions", &L10n::noActiveSessions},
    {"no_device_connected", &L10n::noDeviceConnected},
    {"no_mic_permission", &L10n::noMicPermission},
    {"no_session", &L10n::noSession},
    {"no_devices_paired", &L10n::noDevicesPaired},
    {"not_installed", &L10n::notInstalled},
    {"not_found", &L10n::notFound},
    {"onboarding_title", &L10n::onboardingTitle},
    {"onboarding_subtitle", &L10n::onboardingSubtitle},
    {"onboarding_feature_1", &L10n::onboardingFeature1},
    {"onboarding_feature_2", &L10n::onboardingFeature2},
    {"onboarding_feature_3", &L10n::onboardingFeature3},
    {"onboarding_tagline", &L10n::onboardingTagline},
    {"open_settings", &L10n::openSettings},
    {"pair_device", &L10n::pairDevice},
    {"permission_required", &L10n::permissionRequired},
    {"permission_mode", &L10n::permissionMode},
    {"permission_mode_default", &L10n::permissionModeDefault},
    {"permission_mode_default_desc", &L10n::permissionModeDefaultDesc},
    {"permission_mode_accept_edits", &L10n::permissionModeAcceptEdits},
    {"permission_mode_accept_edits_desc", &L10n::permissionModeAcceptEditsDesc},
    {"permission_mode_bypass", &L10n::permissionModeBypass},
    {"permission_mode_bypass_desc", &L10n::permissionModeBypassDesc},
    {"permission_mode_footer", &L10n::permissionModeFooter},
    {"permission_question", &L10n::permissionQuestion},
    {"previous_session", &L10n::previousSession},
    {"previous", &L10n::previous},
    {"processing_volume", &L10n::processingVolume},
    {"processing_volume_description", &L10n::processingVolumeDescription},
    {"processing", &L10n::processing},
    {"project_name", &L10n::projectName},
    {"project_color", &L10n::projectColor},
    {"project_icon", &L10n::projectIcon},
    {"quit_confirm_title", &L10n::quitConfirmTitle},
    {"quit_confirm_quit", &L10n::quitConfirmQuit},
    {"quit_confirm_cancel", &L10n::quitConfirmCancel},
    {"ready", &L10n::ready},
    {"ready_to_start", &L10n::readyToStart},
    {"remote_access", &L10n::remoteAccess},
    {"remote_access_manual", &L10n::remoteAccessManual},
    {"remote_access_available", &L10n::remoteAccessAvailable},
    {"rename_project", &L10n::renameProject},
    {"rename_session", &L10n::renameSession},
    {"rename", &L10n::rename},
    {"reset_to_defaults", &L10n::resetToDefaults},
    {"reset_to_defaults_description", &L10n::resetToDefaultsDescription},
    {"reset_confirm_title", &L10n::resetConfirmTitle},
    {"reset_confirm_message", &L10n::resetConfirmMessage},
    {"reset_confirm_button", &L10n::resetConfirmButton},
    {"restore_sessions", &L10n::restoreSessions},
    {"restore_sessions_description", &L10n::restoreSessionsDescription},
    {"retry", &L10n::retry},
    {"retry_test", &L10n::retryTest},
    {"searching", &L10n::searching},
    {"select_project_folder", &L10n::selectProjectFolder},
    {"select_folder", &L10n::selectFolder},
    {"session", &L10n::session},
    {"session_name", &L10n::sessionName},
    {"session_ended", &L10n::sessionEnded},
    {"session_resumed", &L10n::sessionResumed},
    {"session_started_api", &L10n::sessionStartedAPI},
    {"session_started", &L10n::sessionStarted},
    {"settings", &L10n::settings},
    {"settings_general", &L10n::settingsGeneral},
    {"settings_conversation", &L10n::settingsConversation},
    {"settings_devices", &L10n::settingsDevices},
    {"settings_agent", &L10n::settingsAgent},
    {"settings_advanced", &L10n::settingsAdvanced},
    {"settings_licenses", &L10n::settingsLicenses},
    {"silence_duration", &L10n::silenceDuration},
    {"silence_duration_description", &L10n::silenceDurationDescription},
    {"sleep_prevention", &L10n::sleepPrevention},
    {"sleep_prevention_never", &L10n::sleepPreventionNever},
    {"sleep_prevention_never_description", &L10n::sleepPreventionNeverDescription},
    {"sleep_prevention_idle_only", &L10n::sleepPreventionIdleOnly},
    {"sleep_prevention_idle_only_description", &L10n::sleepPreventionIdleOnlyDescription},
    {"sleep_prevention_always", &L10n::sleepPreventionAlways},
    {"sleep_prevention_always_description", &L10n::sleepPreventionAlwaysDescription},
    {"speaker", &L10n::speaker},
    {"speaker_off", &L10n::speakerOff},
    {"start", &L10n::start},
    {"start_test", &L10n::startTest},
    {"start_at_login", &L10n::startAtLogin},
    {"start_at_login_description", &L10n::startAtLoginDescription},
    {"starting_session", &L10n::startingSession},
    {"starting", &L10n::starting},
    {"step_create_session", &L10n::stepCreateSession},
    {"step_activate_voice", &L10n::stepActivateVoice},
    {"stop", &L10n::stop},
    {"system", &L10n::system},
    {"tasks", &L10n::tasks},
    {"tasks_no_tasks", &L10n::tasksNoTasks},
    {"tasks_new_placeholder", &L10n::tasksNewPlaceholder},
    {"tasks_pending", &L10n::tasksPending},
    {"tasks_done", &L10n::tasksDone},
    {"tasks_verified", &L10n::tasksVerified},
    {"tasks_clear_section", &L10n::tasksClearSection},
    {"tasks_delete_task", &L10n::tasksDeleteTask},
    {"tasks_add_note", &L10n::tasksAddNote},
    {"tasks_delete_note", &L10n::tasksDeleteNote},
    {"tasks_edit_task", &L10n::tasksEditTask},
    {"tasks_run_task", &L10n::tasksRunTask},
    {"tasks_priority", &L10n::tasksPriority},
    {"tasks_no_priority", &L10n::tasksNoPriority},
    {"terminal_native", &L10n::terminalNative},
    {"terminal_native_description", &L10n::terminalNativeDescription},
    {"test_voice", &L10n::testVoice},
    {"theme_light", &L10n::themeLight},
    {"theme_dark", &L10n::themeDark},
    {"theme_system", &L10n::themeSystem},
    {"tips_title", &L10n::tipsTitle},
    {"tips_keyboard_section", &L10n::tipsKeyboardSection},
    {"tips_voice_section", &L10n::tipsVoiceSection},
    {"tips_general_section", &L10n::tipsGeneralSection},
    {"tips_kb_next_session", &L10n::tipsKbNextSession},
    {"tips_kb_prev_session", &L10n::tipsKbPrevSession},
    {"tips_kb_close_session", &L10n::tipsKbCloseSession},
    {"tips_kb_skip_tts", &L10n::tipsKbSkipTts},
    {"tips_voice_list_sessions", &L10n::tipsVoiceListSessions},
    {"tips_voice_open_session", &L10n::tipsVoiceOpenSession},
    {"tips_voice_clear_session", &L10n::tipsVoiceClearSession},
    {"tips_voice_create_task", &L10n::tipsVoiceCreateTask},
    {"tips_voice_list_tasks", &L10n::tipsVoiceListTasks},
    {"tips_general_connect_iphone", &L10n::tipsGeneralConnectIphone},
    {"tips_general_background", &L10n::tipsGeneralBackground},
    {"tool_volume", &L10n::toolVolume},
    {"tool_volume_description", &L10n::toolVolumeDescription},
    {"transcribing_audio", &L10n::transcribingAudio},
    {"tts_header", &L10n::ttsHeader},
    {"tts_provider_apple", &L10n::ttsProviderApple},
    {"unpair_all", &L10n::unpairAll},
    {"unpair_device", &L10n::unpairDevice},
    {"update_section_title", &L10n::updateSectionTitle},
    {"update_check_button", &L10n::updateCheckButton},
    {"vad_not_initialized", &L10n::vadNotInitialized},
    {"verify_requirements", &L10n::verifyRequirements},
    {"verify_again", &L10n::verifyAgain},
    {"voice_detection", &L10n::voiceDetection},
    {"voice_default", &L10n::voiceDefault},
    {"voice", &L10n::voice},
    {"voice_mode_paused", &L10n::voiceModePaused},
    {"voice_mode", &L10n::voiceMode},
    {"voice_handoff", &L10n::voiceHandoff},
    {"voice_handoff_description", &L10n::voiceHandoffDescription},
    {"voice_or_keyboard_hint", &L10n::voiceOrKeyboardHint},
    {"voice_test_title", &L10n::voiceTestTitle},
    {"voice_test_subtitle", &L10n::voiceTestSubtitle},
    {"voice_test_ready", &L10n::voiceTestReady},
    {"voice_test_success", &L10n::voiceTestSuccess},
    {"voice_not_available", &L10n::voiceNotAvailable},
    {"waiting_connection", &L10n::waitingConnection},
    {"waiting", &L10n::waiting},
    {"waiting_permission", &L10n::waitingPermission},
    {"reading", &L10n::reading},
    {"downloading_voice_models", &L10n::downloadingVoiceModels},
    {"always", &L10n::always},
    {"question", &L10n::question},
    {"connecting", &L10n::connecting},
    {"secure_connection_hint", &L10n::secureConnectionHint},
    {"visible_to_ios", &L10n::visibleToIos},
    {"choose", &L10n::choose},
    {"custom_image", &L10n::customImage},
    {"detecting_environments", &L10n::detectingEnvironments},
    {"duplicate_session", &L10n::duplicateSession},
    {"folder", &L10n::folder},
    {"move_to_project", &L10n::moveToProject},
    {"name", &L10n::name},
    {"none", &L10n::none},
    {"remove_custom_image", &L10n::removeCustomImage},
    {"restart_session", &L10n::restartSession},
    {"sessions", &L10n::sessions},
    {"show_chat", &L10n::showChat},
    {"behavior", &L10n::behavior},
    {"compatible_with", &L10n::compatibleWith},
    {"connected", &L10n::connected},
    {"download_voices_hint", &L10n::downloadVoicesHint},
    {"general", &L10n::general},
    {"playing_response", &L10n::playingResponse},
    {"preferred_language", &L10n::preferredLanguage},
    {"speed", &L10n::speed},
    {"to_get_started", &L10n::toGetStarted},
    {"verifying", &L10n::verifying},
    {"what_you_need", &L10n::whatYouNeed},
    {"will_detect_automatically", &L10n::willDetectAutomatically},
    {"allow", &L10n::allow},
    {"options", &L10n::options},
    {"skip", &L10n::skip},
    {"app_name", &L10n::appName},
};

// Holds no function pointer, unlike StoredText, because the functions behind these keys differ in
// their parameters. The tests therefore call them one by one and use this table for the shape of
// the texts.
struct FormattedKey {
    const char* key;
    // Counts the placeholders in the text, numbered from %1 without gaps, not the parameters of
    // the function. how_it_works_1 has 1 although L10n::howItWorks1() takes no argument, because
    // the function inserts the app name itself.
    int valueCount;
};

// Keys of the texts that take values, with how many each takes. The singular tool counts are
// shown as they are, so they must carry no placeholder.
const FormattedKey formattedKeys[] = {
    {"tool_lines_from_of", 3},
    {"tool_lines_of", 2},
    {"tool_one_line", 0},
    {"tool_n_lines", 1},
    {"tool_one_file", 0},
    {"tool_n_files", 1},
    {"tool_one_result", 0},
    {"tool_n_results", 1},
    {"tool_n_files_truncated", 1},
    {"tool_in_path", 1},
    {"cert_keychain_error", 1},
    {"session_source", 1},
    {"session_count_one", 1},
    {"session_count_other", 1},
    {"delete_session_confirm_named", 1},
    {"hook_server_failed", 1},
    {"hooks_not_installed", 2},
    {"tasks_not_saved", 2},
    {"paired_on", 1},
    {"install_to_use", 1},
    {"quit_confirm_message", 1},
    {"devices_connected", 1},
    {"lines_more", 1},
    {"how_it_works_1", 1},
    {"how_it_works_4", 1},
    {"step_talk_naturally", 1},
    {"permission_required_for", 1},
    {"permission_run_command", 1},
    {"permission_write_named", 1},
    {"permission_edit_named", 1},
    {"duplicate_session_name", 1},
};

// Keys the catalog holds for views that look them up directly rather than through a member:
// spare task texts, and Spanish literals some views use as their own key, so that English
// readers see English.
const char* const directKeys[] = {
    "tasks_notes", "tasks_show_notes", "tasks_hide_notes",
    "tasks_edit_note", "tasks_priority_high", "tasks_priority_medium",
    "Elegir...", "Cargando...", "Recargar", "Selecciona un archivo",
    "Haz clic en un archivo del sidebar para ver sus cambios", "Descartar cambios",
    "Descartar todos los cambios", "Eliminar archivo", "Quitar del stage", "Renombrado desde: ",
    "Todos", "Buscar eventos...", "Grabando", "Pausado", "Copiar al portapapeles", "Limpiar eventos",
    "Vista completa", "BEFORE", "AFTER", "Previous change", "Next change", "New file", "U", "Unstage all",
    "Stage all", "git_load_failed", "git_file_changed_title", "Cambios pendientes", "Recargar cambios",
    "Cargando cambios...", "Debug", "REC", "The report holds the agent's events and transcripts from the capture.",
    "ready_without_voice_test", "no_microphone_found", "no_output_device",
    "git_remove_untracked_title", "git_remove_untracked_button", "git_unsaved_title", "git_unsaved_discard",
    "git_unsaved_marker", "git_editor_stopped", "git_editor_missing",
    "git_discard_title", "git_discard_button", "git_discard_all_title", "git_discard_all_message",
    "git_discard_all_button", "git_repository_refused",
    "permission_run_bash_command", "permission_write_file", "permission_edit_file",
    "opencode_unknown_error", "opencode_connection_failed", "opencode_connection_lost",
    "opencode_permission_reply_failed", "opencode_new_conversation_failed", "waiting_opencode_server",
    "agent_waits_in_terminal", "show_agent_terminal", "menu_toggle_agent_chat", "menu_focus_sidebar",
    "pairing_waiting_for_phone",
};

// Keys looked up directly whose texts take values (%1, %2 ...), with how many.
const std::pair<const char*, int> directCountKeys[] = {
    { "%lld eventos", 1 }, { "%lld archivo(s)", 1 }, { "git_file_changed_message", 1 },
    { "git_save_outside_repository", 1 }, { "git_save_cancelled_changed_on_disk", 1 }, { "git_save_failed", 2 },
    { "git_remove_untracked_message", 1 }, { "git_unsaved_message", 1 },
    { "git_discard_message", 1 },
    { "agent_ended", 1 }, { "agent_exit_status", 1 }, { "pairing_listen_failed", 1 },
    { "voice_not_sent_unclear", 1 },
};

// Merges the two member tables into one map from key to number of values. The keys that views look
// up directly are left out, so the size of the result can be checked against the number of texts
// that have a member; the placeholder test adds the direct keys itself.
QHash<QString, int> valueCountByKey()
{
    QHash<QString, int> counts;
    // A stored text is returned as it stands, with nothing to fill in, so it counts as taking 0
    // values and a placeholder in it is an error in any language.
    for (const StoredText& text : storedTexts)
        counts.insert(QString::fromLatin1(text.key), 0);
    // Inserting a key that is already there replaces its count, so a key listed twice, in one
    // table or across both, leaves the map one entry short. The size check in
    // HoldsAnEnglishTextForEveryKey is what notices this.
    for (const FormattedKey& key : formattedKeys)
        counts.insert(QString::fromLatin1(key.key), key.valueCount);
    return counts;
}

// Collects the distinct placeholder numbers of a text. Order and repetition are dropped on purpose
// of the comparison: "%2 of %1" and "%1, %2, %1" both give {1, 2}, so a translation may reorder or
// repeat its values. A percent sign without a digit right after it, as in "100%" or "%lld", adds
// nothing.
QSet<int> placeholdersIn(const QString& text)
{
    // Static, so the pattern is compiled once although the function runs for each text of each
    // language. The digits are matched greedily, so "%12" yields 12 and not 1.
    static const QRegularExpression placeholder(QStringLiteral("%(\\d+)"));
    QSet<int> found;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text))
        found.insert(match.captured(1).toInt());
    return found;
}

// Reads one catalog file without going through the shared catalog, so a test sees exactly what
// that file holds, with no fallback to a key or another language.
TextCatalog::Table readCatalogFile(const QString& path)
{
    QFile file(path);
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that returns a table. After a failed open the code runs on, and the test is
    // already marked as failed.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::optional<TextCatalog::Table> table = TextCatalog::parseTable(file.readAll());
    EXPECT_TRUE(table.has_value()) << path.toStdString() << " is no JSON object";
    // An unparsable file becomes an empty table. A caller that loops over the entries then has
    // nothing to check, so it is the expectation above that makes the test fail.
    return table.value_or(TextCatalog::Table{});
}

// The ":/" prefix names Qt's resource system, so the tests read the catalogs compiled into the
// test binary and do not depend on the working directory.
const QString catalogFolder = QStringLiteral(":/l10n");

// Builds a new catalog from the resources on each call. English is the sole language asked for,
// which keeps the expected texts the same whatever language the machine is set to.
std::shared_ptr<const TextCatalog> englishCatalog()
{
    return std::make_shared<const TextCatalog>(TextCatalog::fromFolder(catalogFolder, {QStringLiteral("en")}));
}

// Wraps a hand-written table as a catalog whose one language is English. Nothing is loaded from
// the resources, so a key left out of the table has no entry, even if the real en.json holds it.
std::shared_ptr<const TextCatalog> catalogOf(TextCatalog::Table table)
{
    return std::make_shared<const TextCatalog>(QHash<QString, TextCatalog::Table>{{QStringLiteral("en"), table}},
                                               QStringList{QStringLiteral("en")});
}

// Puts the compiled-in catalog back, so a test that swaps it leaves no trace. Stored texts
// read under a swapped catalog keep what they read; every test here reads them under the
// real English catalog first.
class L10nTest : public testing::Test {
protected:
    // Set before each test too, so that a test does not depend on the shared catalog the process
    // happened to start with, nor on the order in which tests run.
    void SetUp() override { TextCatalog::setShared(englishCatalog()); }
    // GoogleTest runs this even after a fatal failure in the test body, so a swapped catalog does
    // not outlive the test that installed it.
    void TearDown() override { TextCatalog::setShared(englishCatalog()); }
};

// Needs no fixture, since it reads en.json directly and touches neither the shared catalog nor a
// stored text. English is the one language required to be complete here; the next test does not
// ask that of the others.
TEST(L10nCatalogFile, HoldsAnEnglishTextForEveryKey)
{
    const TextCatalog::Table english = readCatalogFile(catalogFolder + QStringLiteral("/en.json"));
    const QHash<QString, int> counts = valueCountByKey();
    // The total is written out so that a row lost from a table, or a key listed twice, stops the
    // test instead of quietly shrinking what is checked. Adding a stored or formatted text means
    // adding its row, its English entry and one to this number.
    ASSERT_EQ(counts.size(), 305);
    // Looking up an absent key in the table gives an empty string, so a missing entry, an empty
    // one and one made of spaces all fail the same check.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        EXPECT_FALSE(english.value(it.key()).trimmed().isEmpty()) << "no English text for " << it.key().toStdString();
    // For directly looked-up keys the check is presence alone: unlike the member texts above, an
    // entry with a blank text would pass.
    for (const char* key : directKeys)
        EXPECT_TRUE(english.contains(QString::fromUtf8(key))) << key;
    // The value counts play no part here; the next test compares them with the placeholders.
    for (const auto& [key, count] : directCountKeys)
        EXPECT_TRUE(english.contains(QString::fromUtf8(key))) << key;
}

// Walks the entries of each file rather than the list of keys. It therefore finds unknown keys and
// wrong placeholders in any language, but a key that a translation leaves out is not reported.
TEST(L10nCatalogFile, EveryLanguageCarriesExactlyThePlaceholdersOfItsMember)
{
    // A local copy that is extended below with the direct keys that take values. By the end it
    // must cover each key with a count above 0, because a key it lacks is treated as taking none.
    QHash<QString, int> counts = valueCountByKey();
    QSet<QString> known(counts.keyBegin(), counts.keyEnd());
    // These keys go into the known set but not into the counts. The lookup below then gives 0 for
    // them, which is the intended rule: their texts may hold no placeholder.
    for (const char* key : directKeys)
        known.insert(QString::fromUtf8(key));
    // Keys with values must go into both collections. In the known set alone, git_save_failed
    // would be expected to carry no placeholder, and its %1 and %2 would be reported as errors.
    for (const auto& [key, count] : directCountKeys) {
        known.insert(QString::fromUtf8(key));
        counts.insert(QString::fromUtf8(key), count);
    }

    // The list is taken from the folder itself, so a new language file is checked as soon as it is
    // among the resources, with no change here. The entries are bare file names, which is why the
    // folder is put in front again below.
    const QStringList files = QDir(catalogFolder).entryList({QStringLiteral("*.json")}, QDir::Files);
    // Guards against passing without checking anything: if the folder were missing or empty, the
    // list would be empty and the loop would not run at all.
    ASSERT_TRUE(files.contains(QStringLiteral("en.json")));
    for (const QString& file : files) {
        const TextCatalog::Table table = readCatalogFile(catalogFolder + u'/' + file);
        for (auto it = table.begin(); it != table.end(); ++it) {
            // Names the file and key in each failure message, since one run covers many entries
            // and the same key occurs in several languages.
            const std::string where = file.toStdString() + ": " + it.key().toStdString();
            // A misspelt key would never be read: the member would show its own key instead.
            EXPECT_TRUE(known.contains(it.key())) << where << " is no key of the catalog";
            // Builds the full set 1 to n and compares for equality, so both missing and extra
            // placeholders fail. For git_save_failed, with 2 values, the set is {1, 2}: a text
            // with just %1 fails, and so does one with %1 and %3. For a count of 0 the loop does
            // not run and the set stays empty.
            QSet<int> expected;
            for (int n = 1; n <= counts.value(it.key()); ++n)
                expected.insert(n);
            EXPECT_EQ(placeholdersIn(it.value()), expected) << where << ": \"" << it.value().toStdString() << '"';
        }
    }
}

// Calls each stored-text function while the real English catalog is shared. Since the first read
// is kept for the life of the process, this also relies on no earlier test having first read one
// of these texts under a swapped catalog.
TEST_F(L10nTest, EveryStoredTextReadsItsOwnKey)
{
    // A separate catalog, built from the same resources, supplies the expected texts, so the
    // comparison does not go through the L10n functions under test.
    const TextCatalog english = TextCatalog::fromFolder(catalogFolder, {QStringLiteral("en")});
    QSet<const void*> members;
    for (const StoredText& text : storedTexts) {
        const QString key = QString::fromLatin1(text.key);
        EXPECT_EQ(text.member(), english.text(key)) << text.key;
        // Needed beside the equality above: if the entry were missing and both sides fell back to
        // the key, they would still be equal. It also means that an English text may not be
        // spelled exactly like its key; a difference in case, such as "Cancel" for cancel, is
        // enough.
        EXPECT_NE(text.member(), key) << text.key;
        // The function's address serves purely as an identity in the set and is not called through
        // this pointer. The cast turns it into an ordinary pointer type that QSet can hash.
        members.insert(reinterpret_cast<const void*>(text.member));
    }
    // Catches what the text comparison cannot: when two keys have the same English text, a row
    // that names the other key's function still returns the right words. The set then holds fewer
    // addresses than the table has rows.
    EXPECT_EQ(members.size(), std::size(storedTexts)) << "two keys share a member";
}

// Pins down the two lifetimes side by side: a stored text survives a change of catalog, while a
// direct lookup and a text with values take the new one at once.
TEST_F(L10nTest, StoredTextKeepsItsFirstReadWhileFormattedTextsFollowTheCatalog)
{
    // Both stored texts have to be read before the swap. Read for the first time afterwards, they
    // would be fixed as "Erledigt" and "Other" for the rest of the process, and later tests that
    // expect the English texts would fail.
    const QString firstRead = L10n::tasksDone();
    const QString appName = L10n::appName();
    TextCatalog::setShared(catalogOf({
        {QStringLiteral("tasks_done"), QStringLiteral("Erledigt")},
        {QStringLiteral("app_name"), QStringLiteral("Other")},
        {QStringLiteral("how_it_works_1"), QStringLiteral("Sprich mit %1.")},
        {QStringLiteral("tool_n_lines"), QStringLiteral("%1 Zeilen")},
    }));

    // The same key gives two answers from here on: the function returns the English text it kept,
    // and the lookup on the next line returns the new entry.
    EXPECT_EQ(L10n::tasksDone(), firstRead);
    EXPECT_EQ(L10n::lookup(QStringLiteral("tasks_done")), QStringLiteral("Erledigt"));
    EXPECT_EQ(L10n::toolLineCount(3), QStringLiteral("3 Zeilen"));
    // The text is looked up again, but the name inserted is the one fixed at its first read.
    EXPECT_EQ(L10n::howItWorks1(), QStringLiteral("Sprich mit %1.").arg(appName));
}

// Replaces the real wording with texts that spell out their own key, then compares complete
// results. For toolLinesFromOf(20, 41, 300) the text is "tool_lines_from_of(%1,%2,%3)" and the
// result must be "tool_lines_from_of(20,41,300)".
TEST_F(L10nTest, TextFunctionsInsertTheirValuesInOrder)
{
    // Each key's text names the key and shows the values in placeholder order, so a wrong key,
    // a swapped value or a grouped number all show.
    TextCatalog::Table table;
    for (const FormattedKey& key : formattedKeys) {
        QStringList placeholders;
        // In "%%1" the first percent sign stays and "%1" is replaced by the number, so n = 2 gives
        // the placeholder "%2". With a count of 0 nothing is added, and the key's text ends in an
        // empty pair of brackets.
        for (int n = 1; n <= key.valueCount; ++n)
            placeholders << QStringLiteral("%%1").arg(n);
        table.insert(QString::fromLatin1(key.key),
                     QString::fromLatin1(key.key) + u'(' + placeholders.join(u',') + u')');
    }
    table.insert(QStringLiteral("tool_one_line"), QStringLiteral("tool_one_line(%1)"));
    // Read while the English catalog is still shared. The table built above has no app_name entry,
    // so a first read after the swap would fix the bare key as the app name for all later tests.
    const QString name = L10n::appName();
    TextCatalog::setShared(catalogOf(table));

    // The values are picked for their edge cases. 9000000000 does not fit in 32 bits, so a
    // narrower parameter would show; -1 must appear as given; 1000 and 1234567 must come out
    // without separators. The name "api %1" must be inserted literally, without its own %1 being
    // filled in. A truncated file count of 1 still uses tool_n_files_truncated, as that text has
    // no singular twin.
    const struct {
        // Each call is kept as a function so that cases with different parameters fit in one
        // array; it runs in the loop below, with the test catalog shared.
        std::function<QString()> call;
        QString expected;
    } cases[] = {
        {[] { return L10n::toolLinesFromOf(20, 41, 300); }, "tool_lines_from_of(20,41,300)"},
        {[] { return L10n::toolLinesOf(20, 300); }, "tool_lines_of(20,300)"},
        {[] { return L10n::toolFileCountTruncated(1); }, "tool_n_files_truncated(1)"},
        {[] { return L10n::toolInPath(QStringLiteral("src")); }, "tool_in_path(src)"},
        {[] { return L10n::certKeychainError(-25300); }, "cert_keychain_error(-25300)"},
        {[] { return L10n::sessionSource(QStringLiteral("unknown")); }, "session_source(unknown)"},
        {[] { return L10n::deleteSessionConfirmNamed(QStringLiteral("api %1")); }, "delete_session_confirm_named(api %1)"},
        {[] { return L10n::pairedOn(QStringLiteral("3 Mar 2025, 10:15")); }, "paired_on(3 Mar 2025, 10:15)"},
        {[] { return L10n::installToUse(QStringLiteral("OpenCode")); }, "install_to_use(OpenCode)"},
        {[] { return L10n::quitConfirmMessage(1000); }, "quit_confirm_message(1000)"},
        {[] { return L10n::devicesConnected(2); }, "devices_connected(2)"},
        {[] { return L10n::linesMore(1234567); }, "lines_more(1234567)"},
        {[] { return L10n::toolLinesOf(Q_INT64_C(9000000000), -1); }, "tool_lines_of(9000000000,-1)"},
        {[] { return L10n::howItWorks1(); }, "how_it_works_1(" + name + ")"},
        {[] { return L10n::howItWorks4(); }, "how_it_works_4(" + name + ")"},
        {[] { return L10n::stepTalkNaturally(); }, "step_talk_naturally(" + name + ")"},
    };
    // The expected string starts with the key, so a failure message shows which case it belongs to
    // without an extra label.
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.call(), testCase.expected);
}

// The singular is chosen for exactly 1; 0 and -1 take the plural, as 2 does. Each row runs one
// count through four functions, so a function that tested for "at most 1" or used the absolute
// value would fail on 0 or -1.
TEST_F(L10nTest, CountsChooseSingularByEqualityWithOne)
{
    // The tool singulars carry a %1 here, which the real texts may not, to prove that it comes out
    // untouched. session_count_one differs: its singular is formatted like the plural, so a count
    // of 1 gives "1 session".
    TextCatalog::setShared(catalogOf({
        // A singular tool text is shown as it is, never formatted.
        {QStringLiteral("tool_one_line"), QStringLiteral("one line %1")},
        {QStringLiteral("tool_n_lines"), QStringLiteral("%1 lines")},
        {QStringLiteral("tool_one_file"), QStringLiteral("one file %1")},
        {QStringLiteral("tool_n_files"), QStringLiteral("%1 files")},
        {QStringLiteral("tool_one_result"), QStringLiteral("one result %1")},
        {QStringLiteral("tool_n_results"), QStringLiteral("%1 results")},
        {QStringLiteral("session_count_one"), QStringLiteral("%1 session")},
        {QStringLiteral("session_count_other"), QStringLiteral("%1 sessions")},
    }));

    const struct {
        qint64 count;
        const char* lines;
        const char* files;
        const char* results;
        const char* sessions;
    } cases[] = {
        {1, "one line %1", "one file %1", "one result %1", "1 session"},
        {0, "0 lines", "0 files", "0 results", "0 sessions"},
        {2, "2 lines", "2 files", "2 results", "2 sessions"},
        {-1, "-1 lines", "-1 files", "-1 results", "-1 sessions"},
        {1000, "1000 lines", "1000 files", "1000 results", "1000 sessions"},
    };
    for (const auto& c : cases) {
        // Adds the count to the message of any failure in this pass, since the four expectations
        // are the same lines of code for each row.
        SCOPED_TRACE(c.count);
        EXPECT_EQ(L10n::toolLineCount(c.count), QString::fromUtf8(c.lines));
        EXPECT_EQ(L10n::toolFileCount(c.count), QString::fromUtf8(c.files));
        EXPECT_EQ(L10n::toolResultCount(c.count), QString::fromUtf8(c.results));
        EXPECT_EQ(L10n::sessionCount(c.count), QString::fromUtf8(c.sessions));
    }
}

// An empty catalog shows the last fallback: the key itself. A gap in a catalog thus gives a
// readable, if raw, label instead of an empty one.
TEST_F(L10nTest, KeyWithoutEntryShowsTheKeyWhateverTheValues)
{
    TextCatalog::setShared(std::make_shared<const TextCatalog>());

    // Goes through lookup rather than L10n::tasksDone(), because a first read of the stored text
    // under this empty catalog would fix the key as its text for the rest of the process.
    EXPECT_EQ(L10n::lookup(QStringLiteral("tasks_done")), QStringLiteral("tasks_done"));
    EXPECT_EQ(L10n::lookup(QStringLiteral("Recargar")), QStringLiteral("Recargar"));
    // The key has no placeholder to fill, so "today" does not appear anywhere in the result.
    EXPECT_EQ(L10n::pairedOn(QStringLiteral("today")), QStringLiteral("paired_on"));
    // The singular or plural key is chosen from the count, not from what the catalog holds, so 1
    // and 5 fall back to different keys.
    EXPECT_EQ(L10n::toolLineCount(1), QStringLiteral("tool_one_line"));
    EXPECT_EQ(L10n::toolLineCount(5), QStringLiteral("tool_n_lines"));
    EXPECT_EQ(L10n::sessionCount(1), QStringLiteral("session_count_one"));
}

// Runs against the real en.json and compares exact wording, so rewording one of these English
// entries means changing the expectation here as well. It complements the tests above, which use
// made-up texts and would not notice a sentence with its values in the wrong places.
TEST_F(L10nTest, ShippedEnglishToolSummariesReadNaturally)
{
    EXPECT_EQ(L10n::toolLinesOf(20, 300), QStringLiteral("20 of 300 lines"));
    EXPECT_EQ(L10n::toolLinesFromOf(20, 41, 300), QStringLiteral("20 lines from line 41 of 300"));
    // The 1 is part of the stored wording and not an inserted value, because the singular tool
    // texts carry no placeholder.
    EXPECT_EQ(L10n::toolLineCount(1), QStringLiteral("1 line"));
    EXPECT_EQ(L10n::toolFileCount(1200), QStringLiteral("1200 files"));
    EXPECT_EQ(L10n::toolInPath(QStringLiteral("src")), QStringLiteral("in src"));
}

} // namespace

/*
 * Declares the tools offered to clients and carries out their calls. A call enters through handle,
 * which finds the handler by name; the handler reads its arguments, builds a payload and passes it
 * to post with a function that words the success. post sends the payload through the IPC client
 * and sorts the outcome into three kinds: the exchange failed, the application reported an error,
 * or it succeeded. The declared schemas only inform the client, so each handler does its own
 * checking. Apart from the tool list and the handler table, which are fixed once built, calls
 * share no state here.
 */
#include "zelvio_tools.h"

#include "ipc_client.h"

#include <functional>
#include <optional>

namespace zelvio::bridge {

// Limits how much of a client's text is repeated in an error: a name of 100 bytes comes back
// whole, one of 250 bytes as its first 100 plus "...".
std::string echoedName(const std::string& name)
{
    constexpr std::size_t maxBytes = 100;
    if (name.size() <= maxBytes)
        return name;
    // A cut through a UTF-8 sequence is replaced when the answer is written.
    return name.substr(0, maxBytes) + "...";
}

namespace {

Json property(const char* type, const char* description)
{
    return Json{{"type", type}, {"description", description}};
}

// The allowed values are only published in the schema. The handlers pass on whatever string they
// are given and do not compare it with this list.
Json enumProperty(const char* description, std::initializer_list<const char*> values)
{
    Json schema = property("string", description);
    schema["enum"] = Json::array();
    for (const char* value : values)
        schema["enum"].push_back(value);
    return schema;
}

// Null properties become an empty object, so the schema has a "properties" object either way.
// "required" is left out altogether when no argument is required.
Json tool(const char* name, const char* description, Json properties, std::initializer_list<const char*> required = {})
{
    Json schema{{"type", "object"}, {"properties", properties.is_null() ? Json::object() : std::move(properties)}};
    if (required.size() > 0) {
        schema["required"] = Json::array();
        for (const char* argument : required)
            schema["required"].push_back(argument);
    }
    return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// The order here is the order in which clients see the tools. Each name must also stand in the
// table in handle, or calling the tool is answered with "Unknown tool". An argument added here has
// no effect until its handler reads it.
Json buildToolList()
{
    Json tools = Json::array();
    tools.push_back(tool(
        "show_notification",
        "Show a notification on the user's connected devices (macOS and iOS). Use this to alert the user about "
        "important events, task completions, or when you need their attention.",
        Json{{"title", property("string", "Notification title")},
             {"body", property("string", "Notification body text")}},
        {"title", "body"}));
    tools.push_back(tool(
        "open_webview",
        "Open a URL in a web view on the user's connected devices (macOS and iOS). Use this to preview web pages, "
        "local development servers, or any URL the user wants to see on their mobile device.",
        Json{{"url", property("string", "The URL to open")},
             {"title", property("string", "Optional title for the web view")}},
        {"url"}));
    tools.push_back(tool(
        "list_tasks",
        "List tasks for the current session. Returns all tasks or filtered by status. Use this to see what tasks "
        "are pending, in progress, completed, or verified.",
        Json{{"status", enumProperty("Filter by status: pending, done, or verified. Omit to list all.",
                                     {"pending", "done", "verified"})}}));
    tools.push_back(tool(
        "create_task",
        "Create a new task in the current session. Use this when you discover sub-tasks or want to track work items.",
        Json{{"title", property("string", "Task title")},
             {"priority", enumProperty("Task priority: high, medium, or none", {"high", "medium", "none"})},
             {"notes", property("string", "Optional notes with context, instructions, or details")}},
        {"title"}));
    tools.push_back(tool(
        "update_task",
        "Update an existing task. Only the task_id is required; all other fields are optional and only provided "
        "fields will be changed (partial update). When you finish a task, set status to \"done\" and add notes "
        "explaining what was done and how to test/verify it.",
        Json{{"task_id", property("string", "UUID of the task to update")},
             {"status", enumProperty("New status: pending, done, or verified", {"pending", "done", "verified"})},
             {"title", property("string", "New title for the task")},
             {"notes", property("string", "Notes about the task (testing instructions, design decisions, etc.)")},
             {"priority", enumProperty("New priority: high, medium, or none", {"high", "medium", "none"})},
             {"is_running", property("boolean", "Set to true to mark task as currently being executed")}},
        {"task_id"}));
    tools.push_back(tool("delete_task", "Delete a task by its ID.",
                         Json{{"task_id", property("string", "UUID of the task to delete")}}, {"task_id"}));
    // Takes no arguments, so the schema has empty properties and no "required".
    tools.push_back(tool(
        "list_sessions",
        "List all available sessions with their name, project, working directory, and running status. Use this to "
        "discover sessions the user can switch to.",
        Json::object()));
    tools.push_back(tool(
        "open_session",
        "Open a session by name or ID, making it the active session. If the session is not running, it will be "
        "launched automatically. Use list_sessions to find available sessions. Accepts partial name matches "
        "(case-insensitive).",
        Json{{"session", property("string", "Session name or UUID to switch to")}}, {"session"}));
    tools.push_back(tool(
        "clear_session",
        "Clear the current session context, resetting the conversation history. The session stays open but starts "
        "fresh. Use this when the user wants to start working on a different topic or feature within the same "
        "project.",
        Json::object()));
    return tools;
}

// An argument counts only when it is a JSON string; numbers, null and the rest count as absent.
std::optional<std::string> text(const Json& arguments, const char* name)
{
    // Arguments are null when the client sent none, so this is an expected case and not an error.
    if (!arguments.is_object())
        return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// As strict as text: the string "true" and the number 1 both count as absent.
std::optional<bool> boolean(const Json& arguments, const char* name)
{
    if (!arguments.is_object())
        return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

// A required text must also hold at least one character.
std::optional<std::string> requiredText(const Json& arguments, const char* name)
{
    // Both "" and 5 are refused here, but a single space passes, since nothing is trimmed.
    auto value = text(arguments, name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

// The true marks a tool result that failed. The client gets it as readable content under its
// request, not as a JSON-RPC error.
CallToolResult missing(const char* name)
{
    return {std::string("Missing required parameter: ") + name, true};
}

// Posts the action and turns the reply into the tool's result: a text "error" in the reply
// fails with the tool's prefix; anything else is read by `onSuccess`.
ToolCallOutcome post(const IPCClient& ipc, const char* action, Json payload, const char* failurePrefix,
                     const std::function<ToolCallOutcome(const Json& reply)>& onSuccess)
{
    IPCClient::Outcome outcome = ipc.send(action, std::move(payload));
    // The exchange itself failed, so there is no reply to read. This kind ends as a JSON-RPC
    // internal error, and the tool's prefix is not added.
    if (auto* error = std::get_if<IPCClient::IPCError>(&outcome))
        return ToolCallError{error->description};
    // Refers into `outcome`, so onSuccess may read the reply during the call but must not keep a
    // reference to it.
    const Json& reply = std::get<Json>(outcome);
    // Only a string counts as a failure: "not found" from delete_task gives "Failed to delete
    // task: not found", while an "error" of null goes on to onSuccess.
    if (const auto found = reply.find("error"); found != reply.end() && found->is_string())
        return CallToolResult{failurePrefix + found->get<std::string>(), true};
    return onSuccess(reply);
}

// The reply's list, pretty-printed with sorted keys; anything but an array of objects reads
// as an empty list.
ToolCallOutcome renderList(const Json& reply, const char* key, const char* emptyText)
{
    const auto found = reply.find(key);
    // A missing key, a value of another type and an empty array all give the same text, so the
    // client cannot tell them apart.
    if (found == reply.end() || !found->is_array() || found->empty())
        return CallToolResult{emptyText};
    // One wrong element discards the whole list: [{"id": "a"}, 3] gives the empty text, not a list
    // of one.
    for (const Json& element : *found) {
        if (!element.is_object())
            return CallToolResult{emptyText};
    }
    // dump throws on broken UTF-8, as it is called without a replacing error handler. Catching it
    // here turns that into a ToolCallError that says what failed.
    try {
        // nlohmann::json keeps object members in a sorted map: converting sorts every level.
        const nlohmann::json sorted = nlohmann::json::parse(found->dump());
        // An indent of 2 puts real line breaks in the text; they are escaped when the answer is
        // serialized, so it still takes one line.
        return CallToolResult{sorted.dump(2)};
    } catch (const nlohmann::json::exception& error) {
        return ToolCallError{std::string("cannot encode the list: ") + error.what()};
    }
}

} // namespace

// Built on the first call and kept until the program ends, which matters because the server holds
// a reference to it and not a copy. Initialization of a local static is thread-safe.
const Json& ZelvioTools::all()
{
    static const Json tools = buildToolList();
    return tools;
}

ToolCallOutcome ZelvioTools::handle(const std::string& name, const Json& arguments, const IPCClient& ipc)
{
    using Handler = ToolCallOutcome (*)(const Json&, const IPCClient&);
    // The table lives inside the member function because the handlers are reached through the
    // class. They share one signature, so a new tool needs one row here and one entry in
    // buildToolList.
    static const std::pair<const char*, Handler> handlers[] = {
        {"show_notification", &handleShowNotification},
        {"open_webview", &handleOpenWebview},
        {"list_tasks", &handleListTasks},
        {"create_task", &handleCreateTask},
        {"update_task", &handleUpdateTask},
        {"delete_task", &handleDeleteTask},
        {"list_sessions", &handleListSessions},
        {"open_session", &handleOpenSession},
        {"clear_session", &handleClearSession},
    };
    // Names must match exactly, including case. The order of the rows does not affect the result,
    // since no name occurs twice.
    for (const auto& [toolName, handler] : handlers) {
        if (name == toolName)
            return handler(arguments, ipc);
    }
    // Reported as a failed tool result, unlike an unknown JSON-RPC method, which is answered with
    // an error code.
    return CallToolResult{"Unknown tool: " + echoedName(name), true};
}

ToolCallOutcome ZelvioTools::handleShowNotification(const Json& arguments, const IPCClient& ipc)
{
    // Nothing is refused here: without arguments the notification still goes out, titled "Zelvio"
    // and with an empty body. A title given as "" stays empty, because the default replaces only
    // an absent one.
    const std::string title = text(arguments, "title").value_or("Zelvio");
    const std::string body = text(arguments, "body").value_or("");
    // Capturing by reference works because post calls the function before it returns, while
    // `title` is still alive. The other handlers rely on the same.
    return post(ipc, "show_notification", Json{{"title", title}, {"body", body}}, "Failed to send notification: ",
                [&](const Json&) { return CallToolResult{"Notification sent: " + title}; });
}

ToolCallOutcome ZelvioTools::handleOpenWebview(const Json& arguments, const IPCClient& ipc)
{
    const auto url = requiredText(arguments, "url");
    if (!url)
        return missing("url");
    Json payload{{"url", *url}};
    // Sent only when given, so the application can tell a missing title from an empty one.
    if (auto title = text(arguments, "title"))
        payload["title"] = *title;
    return post(ipc, "open_webview", std::move(payload), "Failed to open web view: ",
                [&](const Json&) { return CallToolResult{"Web view opened: " + *url}; });
}

ToolCallOutcome ZelvioTools::handleListTasks(const Json& arguments, const IPCClient& ipc)
{
    // Starts as an object, so that without a filter the payload is {} and not null.
    Json payload = Json::object();
    if (auto status = text(arguments, "status"))
        payload["status"] = *status;
    return post(ipc, "list_tasks", std::move(payload), "Failed to list tasks: ",
                [](const Json& reply) { return renderList(reply, "tasks", "No tasks found."); });
}

ToolCallOutcome ZelvioTools::handleCreateTask(const Json& arguments, const IPCClient& ipc)
{
    const auto title = requiredText(arguments, "title");
    if (!title)
        return missing("title");
    // The inner braces form a key and value pair, which makes this an object with one member; the
    // optional fields are added to it below.
    Json payload{{"title", *title}};
    if (auto priority = text(arguments, "priority"))
        payload["priority"] = *priority;
    if (auto notes = text(arguments, "notes"))
        payload["notes"] = *notes;
    return post(ipc, "create_task", std::move(payload), "Failed to create task: ", [&](const Json& reply) {
        // The id is read for the message only. A reply without one, or with a number such as 42,
        // still counts as a success and reads "(id: unknown)".
        const auto id = reply.find("id");
        const std::string idText = id != reply.end() && id->is_string() ? id->get<std::string>() : "unknown";
        return CallToolResult{"Task created: " + *title + " (id: " + idText + ")"};
    });
}

ToolCallOutcome ZelvioTools::handleUpdateTask(const Json& arguments, const IPCClient& ipc)
{
    const auto taskId = requiredText(arguments, "task_id");
    if (!taskId)
        return missing("task_id");
    Json payload{{"task_id", *taskId}};
    // Copies only the fields that were given, which is what makes the update partial: notes of ""
    // are sent as an empty string, absent notes are not mentioned at all. A field of the wrong
    // type is left out without an error.
    for (const char* name : {"status", "title", "notes", "priority"}) {
        if (auto value = text(arguments, name))
            payload[name] = *value;
    }
    // Tests whether the argument was given, not its value, so an explicit false is sent as well.
    if (auto isRunning = boolean(arguments, "is_running"))
        payload["is_running"] = *isRunning;
    return post(ipc, "update_task", std::move(payload), "Failed to update task: ",
                [&](const Json&) { return CallToolResult{"Task updated: " + *taskId}; });
}

ToolCallOutcome ZelvioTools::handleDeleteTask(const Json& arguments, const IPCClient& ipc)
{
    const auto taskId = requiredText(arguments, "task_id");
    if (!taskId)
        return missing("task_id");
    return post(ipc, "delete_task", Json{{"task_id", *taskId}}, "Failed to delete task: ",
                [&](const Json&) { return CallToolResult{"Task deleted: " + *taskId}; });
}

// The arguments are ignored, so anything a client adds to the call has no effect.
ToolCallOutcome ZelvioTools::handleListSessions(const Json&, const IPCClient& ipc)
{
    return post(ipc, "list_sessions", Json::object(), "Failed to list sessions: ",
                [](const Json& reply) { return renderList(reply, "sessions", "No sessions found."); });
}

ToolCallOutcome ZelvioTools::handleOpenSession(const Json& arguments, const IPCClient& ipc)
{
    const auto session = requiredText(arguments, "session");
    if (!session)
        return missing("session");
    return post(ipc, "open_session", Json{{"session", *session}}, "Failed to switch session: ", [&](const Json& reply) {
        // The reply's name is preferred because the client may have passed a UUID or part of a
        // name: for "api" the reply might say "api-server". Without a string name, the text the
        // client gave is repeated.
        const auto name = reply.find("name");
        return CallToolResult{"Switched to session: "
                              + (name != reply.end() && name->is_string() ? name->get<std::string>() : *session)};
    });
}

ToolCallOutcome ZelvioTools::handleClearSession(const Json&, const IPCClient& ipc)
{
    // The reply's content is not used: once post has found no error text in it, the fixed message
    // is returned.
    return post(ipc, "clear_session", Json::object(), "Failed to clear session: ", [](const Json&) {
        return CallToolResult{"Session cleared. Conversation history has been reset."};
    });
}

} // namespace zelvio::bridge

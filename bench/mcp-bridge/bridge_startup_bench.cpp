// Cold start of ZelvioMCP as an agent sees it: spawn the program, send initialize and
// tools/list, wait for the tools/list answer. Also reports the bridge's own peak resident
// memory once it has answered both (VmHWM of its process, read while it still runs: the
// rusage of a spawned child also counts pages of the parent it was cloned from).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Run {
    bool ok = false;
    long maxRssKb = 0;
};

// The peak resident set of a running process in KiB, from /proc/<pid>/status; 0 when unknown.
long peakResidentKb(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return 0;
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    }
    std::fclose(file);
    return kb;
}

Run startListAndStop(benchmark::State& state)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    char* const argv[] = {const_cast<char*>(ZELVIO_MCP_BINARY), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, ZELVIO_MCP_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return {};
    }

    const std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
        R"("clientInfo":{"name":"bench","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n";
    Run run;
    if (::write(toChild[1], requests.data(), requests.size()) == static_cast<ssize_t>(requests.size())) {
        // Read until the second answer (the tool list) is complete.
        std::string output;
        char buffer[65536];
        int lines = 0;
        while (lines < 2) {
            const ssize_t count = ::read(fromChild[0], buffer, sizeof buffer);
            if (count <= 0)
                break;
            for (ssize_t i = 0; i < count; ++i)
                lines += buffer[i] == '\n';
            output.append(buffer, static_cast<std::size_t>(count));
        }
        run.ok = lines == 2 && output.find("\"clear_session\"") != std::string::npos;
    }
    state.PauseTiming();
    // Still running, its input still open: the figure is the bridge's own.
    run.maxRssKb = peakResidentKb(pid);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ok = run.ok && run.maxRssKb > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    state.ResumeTiming();
    return run;
}

void BridgeColdStartToToolList(benchmark::State& state)
{
    long peakRssKb = 0;
    for (auto _ : state) {
        const Run run = startListAndStop(state);
        if (!run.ok) {
            state.SkipWithError("the bridge did not answer initialize and tools/list, its memory could not be read, or it did not exit with 0");
            return;
        }
        peakRssKb = std::max(peakRssKb, run.maxRssKb);
    }
    state.counters["max_rss_mb"] = static_cast<double>(peakRssKb) / 1024.0;
}
BENCHMARK(BridgeColdStartToToolList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();

// The main() of the benchmarks that need a Qt application object: queued calls, timers,
// sockets and QCoreApplication::applicationDirPath() (where installed model files are found)
// all need one. Process-wide engines are shut down before it goes.

#include "bench_command.h"
#include "core/process_shutdown.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

namespace zelvio::bench {

namespace {

std::map<std::string, BenchCommand>& commands()
{
    static std::map<std::string, BenchCommand> registered;
    return registered;
}

} // namespace

bool registerCommand(const std::string& name, BenchCommand command)
{
    commands()[name] = std::move(command);
    return true;
}

} // namespace zelvio::bench

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0)
            continue;
        const auto found = zelvio::bench::commands().find(argv[i] + 2);
        if (found == zelvio::bench::commands().end())
            continue;
        const int status = found->second(argv[i + 1], argc, argv);
        zelvio::shutdownProcessEngines();
        return status;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zelvio::shutdownProcessEngines();
    return 0;
}

// The main() of the benchmarks that need a Qt application object: queued calls, timers,
// sockets and QCoreApplication::applicationDirPath() (where installed model files are found)
// all need one. Process-wide engines are shut down before it goes.

#include "core/process_shutdown.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zelvio::shutdownProcessEngines();
    return 0;
}

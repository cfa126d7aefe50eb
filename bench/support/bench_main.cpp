// The main() of the benchmarks that need a Qt application object: queued calls, timers,
// sockets and QCoreApplication::applicationDirPath() (where installed model files are found)
// all need one.

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#pragma once

#include <functional>
#include <string>

namespace zelvio::bench {

// A mode of a benchmark program run instead of its benchmarks when `--<name> VALUE` is on its
// command line (say, a measurement of files given from outside). Register from a static
// initialiser; the program's exit status is the command's return value.
using BenchCommand = std::function<int(const std::string& value, int argc, char** argv)>;
bool registerCommand(const std::string& name, BenchCommand command);

} // namespace zelvio::bench

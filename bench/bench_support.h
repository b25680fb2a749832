// What the benchmarks that generate a cache share: their options (the size of the data, where it is kept,
// Google Benchmark's own flags with the suite's defaults), the data directory, and stopping on an error.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace benchdata {

// The program's name for error lines, set by parseDatasetOptions.
inline std::string& programName() {
  static std::string name = "benchmark";
  return name;
}

// Stops the program with a line on stderr when err is set: a benchmark cannot go on without its data.
inline void check(const base::Error& err, const char* what) {
  if (!err) return;
  fmt::print(stderr, "{}: {}: {}\n", programName(), what, err.message());
  std::exit(1);
}

template <typename T>
T check(base::Result<T> result, const char* what) {
  if (!result) check(result.error(), what);
  return std::move(*result);
}

// --rows=N sets the size of the generated data, --keep=DIR leaves it in DIR, --reuse=DIR measures what an
// earlier --keep left there instead of generating it. Everything else goes to Google Benchmark.
struct DatasetOptions {
  std::uint32_t rows = 100'000;
  std::string keep;
  std::string reuse;
};

// Parses the options, adds each of `defaults` ("--flag=value") that the caller did not give, and initialises
// Google Benchmark with the rest.
inline DatasetOptions parseDatasetOptions(int argc, char** argv, std::vector<std::string> defaults) {
  DatasetOptions options;
  programName() = std::filesystem::path(argv[0]).filename().string();
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--rows=")) {
      options.rows = std::uint32_t(std::stoul(std::string(arg.substr(7))));
    } else if (arg.starts_with("--keep=")) {
      options.keep = std::string(arg.substr(7));
    } else if (arg.starts_with("--reuse=")) {
      options.reuse = std::string(arg.substr(8));
    } else {
      rest.push_back(argv[i]);
    }
  }
  for (auto& d : defaults) {
    const std::string flag = d.substr(0, d.find('='));
    if (std::none_of(rest.begin() + 1, rest.end(), [&](char* a) { return std::string_view(a).starts_with(flag); })) {
      rest.push_back(d.data());
    }
  }
  int restCount = int(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  return options;
}

// The directory of the data: the reused or kept one, else a new temporary directory named after `prefix`
// (nullopt when it cannot be made). Only a temporary one is the caller's to remove.
inline std::optional<std::filesystem::path> datasetRoot(const DatasetOptions& options, std::string_view prefix) {
  if (!options.reuse.empty()) return std::filesystem::path(options.reuse);
  if (!options.keep.empty()) {
    std::filesystem::create_directories(options.keep);
    return std::filesystem::path(options.keep);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return std::filesystem::path(pattern);
}

}  // namespace benchdata

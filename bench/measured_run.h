#pragma once

// One program run to its end and measured: wall time, CPU time and peak memory of it and of
// every process it waited for; and the long match both per-turn benchmarks play.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// A board on which the first-valid-move player keeps finding moves for a long time.
inline constexpr char kLongMatchBoard[] =
    "62163315\r\n31366253\r\n41655654\r\n54543263\r\n52155122\r\n24351353\r\n53424616\r\n31653556\r"
    "\n"
    "6515346221526243332244415233666515162465141456\r\n"
    "3344541141666111525535356346252153211634633\r\n"
    "615444333462655213615256643615142462462123362646434\r\n"
    "66244451543221441161244653225131446662564152426236\r\n"
    "1552245152421562656565124415614151641\r\n2113436425256356454526464243323532651633233334\r\n"
    "54122322155525462525446216126116444625\r\n"
    "2655124232664362236234531532641355153435113226114\r\n";

inline double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct MeasuredRun {
  double seconds = 0;
  double cpuSeconds = 0;  // of the program and every child it waited for
  long peakKiB = 0;
  std::string output;  // its standard output
};

// Runs argv (argv[0] a path) to its end in dir.
inline MeasuredRun runAndMeasure(const std::vector<std::string>& argv,
                                 const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path outputFile = dir / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  MeasuredRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::current_path(before);
  posix_spawn_file_actions_destroy(&actions);
  run.peakKiB = usage.ru_maxrss;
  run.cpuSeconds = cpuSeconds(usage);
  std::ifstream in(outputFile);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(outputFile);
  return run;
}

}  // namespace bench

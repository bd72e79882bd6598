// A player's helper for the end-to-end tests: appends to the file named by its argument one line
// listing every descriptor it was started with, as "N=TARGET" words, and the signals it was
// started with blocked and ignored ("SigBlk=MASK SigIgn=MASK", as /proc shows them), and then,
// if more arguments follow, runs them in its place (the player proper).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 1;
  std::string line;
  while (const dirent* entry = readdir(fds)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(fds)) continue;
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    line += (line.empty() ? "" : " ") + name + "=" +
            std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  }
  closedir(fds);
  std::ifstream status("/proc/self/status");
  for (std::string field; std::getline(status, field);) {
    if (field.starts_with("SigBlk:") || field.starts_with("SigIgn:")) {
      line += " " + field.substr(0, 6) + "=" + field.substr(field.find_first_not_of(" \t", 7));
    }
  }
  line += "\n";
  const int out = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0 || write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return 1;
  }
  close(out);
  if (argc > 2) {
    execv(argv[2], argv + 2);
    return 127;
  }
  return 0;
}

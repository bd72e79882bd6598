#include "tools/sandbox/box_identity_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "common/unique_fd.h"

namespace tessor::sandbox {
namespace {

// One write of the whole text, as the kernel's id map files want it.
bool writeFileText(const std::string& path, const std::string& text) {
  const UniqueFd file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return file.valid() &&
         write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// What a lock file says once no process was found with its id.
constexpr char kCheckedMark[] = "checked\n";

std::string readSmallFile(int dirFd, const char* path) {
  const UniqueFd file(openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return "";
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(file.get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The numbers in the third field of each line of /etc/passwd or /etc/group. Read directly: the
// launcher is linked statically, where the name service cannot be loaded.
std::set<std::uint32_t> idsOfAccounts(const char* file) {
  std::set<std::uint32_t> ids;
  const std::string text = readSmallFile(AT_FDCWD, file);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::uint32_t id = 0;
    const char* from = line.data() + second + 1;
    const auto [stop, error] = std::from_chars(from, line.data() + line.size(), id);
    if (error == std::errc() && stop != from) ids.insert(id);
  }
  return ids;
}

// Whether any process of the machine has `id` among its user or group ids (real, effective, saved
// or for the file system), as its status in /proc says.
bool anyProcessHas(std::uint32_t id) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool found = false;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string status =
        readSmallFile(dirfd(proc), (std::string(entry->d_name) + "/status").c_str());
    for (const char* field : {"\nUid:", "\nGid:"}) {
      const std::size_t at = status.find(field);
      if (at == std::string::npos) continue;
      const char* next = status.data() + at + std::strlen(field);
      const char* end = status.data() + status.size();
      for (int i = 0; i < 4 && next < end; ++i) {
        while (next < end && (*next == '\t' || *next == ' ')) ++next;
        std::uint32_t value = 0;
        const auto [stop, error] = std::from_chars(next, end, value);
        if (error != std::errc()) break;
        if (value == id) found = true;
        next = stop;
      }
    }
    if (found) break;
  }
  closedir(proc);
  return found;
}

// The lock folder, made root's alone or found so: nobody else may make or replace a lock file.
UniqueFd openLockFolder() {
  if (mkdir(kBoxIdLockFolder, 0700) != 0 && errno != EEXIST) return UniqueFd();
  UniqueFd folder(open(kBoxIdLockFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (folder.valid() &&
      (fstat(folder.get(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 077) != 0)) {
    return UniqueFd();
  }
  return folder;
}

// The lock of `id`, held; none when another box holds it or it cannot be had.
UniqueFd lockId(int folder, std::uint32_t id) {
  const std::string name = std::to_string(id);
  UniqueFd lock(
      openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!lock.valid()) return lock;
  struct stat info {};
  if (fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return UniqueFd();
  }
  if (info.st_size != 0) return lock;
  // First use since boot: something outside the sandbox may run as this id.
  if (anyProcessHas(id) ||
      write(lock.get(), kCheckedMark, sizeof kCheckedMark - 1) != sizeof kCheckedMark - 1) {
    return UniqueFd();
  }
  return lock;
}

}  // namespace

BoxIdClaim::BoxIdClaim(const UserIdRange& range, std::uint64_t preference) {
  const std::string described = std::to_string(range.first) + "-" + std::to_string(range.last);
  const UniqueFd folder = openLockFolder();
  if (!folder.valid()) {
    error_ = std::string("nelze pouzit slozku ") + kBoxIdLockFolder + ": " + std::strerror(errno);
    return;
  }
  const std::set<std::uint32_t> users = idsOfAccounts("/etc/passwd");
  const std::set<std::uint32_t> groups = idsOfAccounts("/etc/group");
  const std::uint64_t size = std::uint64_t{range.last} - range.first + 1;
  for (std::uint64_t i = 0; i < size && !lock_.valid(); ++i) {
    const auto id = static_cast<std::uint32_t>(range.first + (preference + i) % size);
    if (users.contains(id) || groups.contains(id)) continue;
    lock_ = lockId(folder.get(), id);
    if (lock_.valid()) id_ = id;
  }
  if (!lock_.valid()) {
    error_ = "zadne volne id uzivatele v rozsahu " + described +
             " (volba --user-ids): vsechna drzi jine prostory, ucty nebo procesy";
  }
}

Identity chooseIdentity(const UserIdRange& userIds, pid_t judge, std::optional<BoxIdClaim>& claim) {
  Identity identity;
  identity.callerUid = geteuid();
  identity.callerGid = getegid();
  identity.asRoot = identity.callerUid == 0;
  if (!identity.asRoot) {
    identity.uid = identity.callerUid;
    identity.gid = identity.callerGid;
    return identity;
  }
  // The judge's pid, so that a match's turns keep one id and with it their kept file system.
  claim.emplace(userIds, static_cast<std::uint64_t>(judge != 0 ? judge : getpid()));
  identity.uid = claim->id();
  identity.gid = claim->id();
  return identity;
}

bool mapOwnIds(pid_t box, const Identity& identity) {
  const std::string proc = "/proc/" + std::to_string(box);
  const std::string uid = std::to_string(identity.uid);
  const std::string gid = std::to_string(identity.gid);
  return writeFileText(proc + "/setgroups", "deny") &&
         writeFileText(proc + "/uid_map", uid + " " + uid + " 1\n") &&
         writeFileText(proc + "/gid_map", gid + " " + gid + " 1\n");
}

}  // namespace tessor::sandbox

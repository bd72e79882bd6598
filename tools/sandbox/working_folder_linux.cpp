#include "tools/sandbox/working_folder_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace tessor::sandbox {
namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
// An ACL of a few dozen entries; one longer than this is put back only as far as it is removed.
constexpr std::size_t kLargestAcl = 4096;

// Whether nobody but its owner, root or the caller, may pass through the folder. With an ACL the
// group's bits are its mask, which bounds every named user and group.
bool closesTheWay(const struct stat& info) {
  return S_ISDIR(info.st_mode) && (info.st_uid == 0 || info.st_uid == geteuid()) &&
         (info.st_mode & (S_IXGRP | S_IXOTH)) == 0;
}

std::string aclOf(int fd, const char* name) {
  char buffer[kLargestAcl];
  const ssize_t size = fgetxattr(fd, name, buffer, sizeof buffer);
  return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

void putAclBack(int fd, const char* name, const std::string& kept) {
  if (aclOf(fd, name) == kept) return;
  if (kept.empty()) {
    fremovexattr(fd, name);
  } else {
    fsetxattr(fd, name, kept.data(), kept.size(), 0);
  }
}

}  // namespace

std::string refuseReachableWorkingFolder(const std::string& folder) {
  if (geteuid() != 0) return "";
  for (std::size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
       slash = folder.rfind('/', slash - 1)) {
    struct stat info {};
    if (lstat(folder.substr(0, slash).c_str(), &info) == 0 && closesTheWay(info)) return "";
  }
  return "Pracovni slozka '" + folder +
         "' nelezi v zadne slozce, kterou smi projit jen volajici (vlastnik root, bez prava x pro "
         "skupinu a ostatni, napr. 0700): hrac ji muze otevrit vsem (chmod 0777 .) a kdokoli by "
         "pak za nej psal odpovedi. Spustte rozhodciho v podslozce takove slozky!";
}

WorkingFolderModes::WorkingFolderModes() {
  const UniqueFd folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || fstat(folder.get(), &info) != 0) return;
  known_ = true;
  mode_ = info.st_mode & 07777;
  accessAcl_ = aclOf(folder.get(), kAccessAcl);
  defaultAcl_ = aclOf(folder.get(), kDefaultAcl);
}

void WorkingFolderModes::restore() const {
  if (!known_) return;
  const UniqueFd folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  // The ACL first: a mode set after it is the ACL's own mask and base entries again.
  putAclBack(folder.get(), kAccessAcl, accessAcl_);
  putAclBack(folder.get(), kDefaultAcl, defaultAcl_);
  struct stat info {};
  if (fstat(folder.get(), &info) == 0 && (info.st_mode & 07777) != mode_) {
    fchmod(folder.get(), mode_);
  }
}

}  // namespace tessor::sandbox

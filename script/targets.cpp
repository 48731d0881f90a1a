/*
 * Decides from the state of the file system whether a command's paths can be used together and
 * written, and throws OptionError at the first that cannot, having created and changed nothing.
 * refuse_shared_files turns each path into an Identity and looks it up among the inputs, then
 * among the outputs before it. The check functions look at the target when it exists, or else at
 * the folder that would take it.
 */
#include "script/targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "script/options.h"

namespace brelvan::script {

namespace {

namespace fs = std::filesystem;

// What makes two paths the same file: device and inode of an existing one, the resolved path of
// one that does not exist yet.
struct Identity {
  // An existing file leaves resolved empty and a new one leaves both numbers 0; as exists is
  // compared too, the two kinds cannot be equal.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;
  bool operator<(const Identity& o) const {
    return std::tie(exists, device, inode, resolved) <
           std::tie(o.exists, o.device, o.inode, o.resolved);
  }
};

std::optional<Identity> identity_of(const std::string& path) {
  if (path.empty() || path == "-") return std::nullopt;
  struct stat st {};
  // stat follows symbolic links, so a link and its target give one device and inode.
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;  // devices aside
    return Identity{true, st.st_dev, st.st_ino, ""};
  }
  std::error_code ec;
  // Made absolute first, so that a relative and an absolute spelling of one new file agree.
  // weakly_canonical then follows the links of the part that exists: with link pointing to real,
  // link/x and real/x both end in real/x.
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return Identity{false, 0, 0, path};
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  return Identity{false, 0, 0, (ec ? absolute.lexically_normal() : resolved).string()};
}

[[noreturn]] void refuse(const std::string& message) { throw OptionError{message}; }

std::string cause(int err) { return std::strerror(err); }

fs::path folder_of(const std::string& path) {
  // A bare name such as out.json has an empty parent, which stat could not find; "." stands for
  // it.
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The folder must be a directory this process may create files in.
void check_folder(const std::string& option, const std::string& what, const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) bad_option(option, what + ": the directory " + folder.string() +
                                              " does not exist");
    bad_option(option, what + ": the directory " + folder.string() + ": " + cause(err));
  }
  if (!S_ISDIR(st.st_mode))
    bad_option(option, what + ": " + folder.string() + " is not a directory");
  // Making an entry in a directory takes both write and search permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    bad_option(option, what + ": the directory " + folder.string() + " cannot be written: " +
                           cause(errno));
}

}  // namespace

void refuse_shared_files(const std::vector<FileUse>& inputs, const std::vector<FileUse>& outputs) {
  std::map<Identity, const FileUse*> read;
  // emplace keeps the first of two inputs that share a file, so the message names that one.
  for (const FileUse& in : inputs)
    if (const auto id = identity_of(in.path)) read.emplace(*id, &in);
  std::map<Identity, const FileUse*> written;
  for (const FileUse& out : outputs) {
    const auto id = identity_of(out.path);
    if (!id) continue;
    if (const auto it = read.find(*id); it != read.end())
      refuse(out.what + " would replace " + it->second->what + ": they are the same file");
    // When the identity is already there, emplace leaves it, and it->second is the earlier output:
    // the message names the two in the order given.
    const auto [it, fresh] = written.emplace(*id, &out);
    if (!fresh)
      refuse(it->second->what + " and " + out.what +
             " are the same file: one would replace the other");
  }
}

void check_file_target(const std::string& option, const std::string& path) {
  if (path.empty() || path == "-") return;
  struct stat st {};
  // A regular file passes both tests below and is judged by its folder alone, since its own
  // permission bits do not matter to a rename over it.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) bad_option(option, "cannot write " + path + ": it is a directory");
    if (!S_ISREG(st.st_mode)) {  // a device or a pipe is written in place
      if (::access(path.c_str(), W_OK) != 0)
        bad_option(option, "cannot write " + path + ": " + cause(errno));
      return;
    }
  }
  // A regular file is replaced by a new one made in its folder.
  check_folder(option, "cannot write " + path, folder_of(path));
}

void check_folder_of(const std::string& option, const std::string& path) {
  if (path.empty()) return;
  check_folder(option, "cannot write files beside " + path, folder_of(path));
}

void check_directory_target(const std::string& option, const std::string& dir) {
  if (dir.empty()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      bad_option(option, "cannot make the directory " + dir + ": a file of that name exists");
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      bad_option(option, "cannot write into the directory " + dir + ": " + cause(errno));
    return;
  }
  // Made with its missing parents: the nearest part that exists must take them.
  fs::path existing = fs::path(dir);
  // Climbs until stat succeeds, which leaves st describing that part for the tests below.
  // "new/deeper/" goes to "new/deeper", "new" and then "."; the stops at "." and the root keep the
  // loop finite.
  while (true) {
    existing = existing.parent_path();
    if (existing.empty()) existing = ".";
    if (::stat(existing.c_str(), &st) == 0 || existing == "." || existing == existing.root_path())
      break;
  }
  if (!S_ISDIR(st.st_mode))
    bad_option(option, "cannot make the directory " + dir + ": " + existing.string() +
                           " is not a directory");
  if (::access(existing.c_str(), W_OK | X_OK) != 0)
    bad_option(option, "cannot make the directory " + dir + ": " + existing.string() + ": " +
                           cause(errno));
}

}  // namespace brelvan::script

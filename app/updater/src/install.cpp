/*
 * Puts a downloaded program on disk as a release and makes it the one that starts. begin_release
 * hands out a StagedRelease, the caller fills it with write and closes it with finish, and
 * commit_release then renames its folder into place and switches the link; exec_current starts
 * whatever the link names. Flushes sit between the renames so that a later step never reaches the
 * disk ahead of one it depends on. A StagedRelease owns its folder and descriptor until the commit
 * takes the folder over. The name prefixes let a later begin_release recognise and clear what an
 * interrupted run left.
 */
#include "tressavo/app/updater/install.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace tressavo::app::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view staging_prefix = ".staging-";
constexpr std::string_view link_prefix = ".current-";
constexpr std::string_view trash_prefix = ".trash-";

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Flushes through a descriptor of its own. The errno of fsync is kept across close, which may
// overwrite it before errno_text reads it.
common::Result<void, std::string> fsync_path(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("open for flush"));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (rc != 0) return std::unexpected(errno_text("flush"));
  return {};
}

// A new or renamed entry survives a power loss only once the folder holding it is flushed;
// flushing the file alone does not cover its name.
common::Result<void, std::string> fsync_dir(const fs::path& dir) {
  return fsync_path(dir, O_RDONLY | O_DIRECTORY);
}

common::Result<void, std::string> make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return fsync_dir(dir.parent_path());
  if (errno != EEXIST) return std::unexpected(errno_text("create folder"));
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place is refused even if it
  // leads to a folder. An existing folder keeps the permissions it has.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected("install folder is not a folder");
  }
  return {};
}

// Ten random letters and digits, for names that must not collide with a leftover.
std::string random_suffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  // The size minus one leaves out the terminating NUL, so the index runs from 0 to 35.
  for (int i = 0; i < 10; ++i) s += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return s;
}

// Looks in both folders because temporary links lie in the root, staging and trash folders in
// versions(). Errors are ignored, as leftovers do not block an install. A staging folder still in
// use would go as well, so only one release may be staged per layout at a time.
void remove_leftovers(const InstallLayout& layout) {
  std::error_code ec;
  for (const auto& dir : {layout.root, layout.versions()}) {
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.starts_with(staging_prefix) || name.starts_with(link_prefix) ||
          name.starts_with(trash_prefix)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
    }
    ec.clear();
  }
}

// Keeps the new release and the one it replaces (the program still running from it); older
// ones are moved aside in one rename each, so none is ever seen half removed.
void remove_old_releases(const InstallLayout& layout, const std::string& keep,
                         const std::string& previous) {
  std::error_code ec;
  // The names are collected before anything is renamed, because changing a folder during iteration
  // leaves it open which entries are seen. With `keep` 1.3.0 and `previous` 1.2.0, a folder 1.1.0
  // is removed; an empty `previous` protects nothing. A folder that cannot be renamed stays for
  // the next commit to try.
  std::vector<fs::path> old;
  for (auto it = fs::directory_iterator(layout.versions(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(".") || name == keep || name == previous) continue;
    old.push_back(it->path());
  }
  for (const auto& dir : old) {
    const fs::path trash = layout.versions() / (std::string(trash_prefix) + random_suffix());
    if (::rename(dir.c_str(), trash.c_str()) != 0) continue;
    std::error_code ignored;
    fs::remove_all(trash, ignored);
  }
}

}  // namespace

common::Result<fs::path, std::string> default_install_root() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data && fs::path(data).is_absolute()) return fs::path(data) / "velmora-tressavo";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected("no home folder");
  return fs::path(home) / ".local" / "share" / "velmora-tressavo";
}

// The source is left with no folder and no descriptor, so its destructor removes and closes
// nothing.
StagedRelease::StagedRelease(StagedRelease&& o) noexcept
    : dir_(std::exchange(o.dir_, {})),
      file_(std::exchange(o.file_, {})),
      fd_(std::exchange(o.fd_, -1)),
      size_(o.size_),
      limit_(o.limit_) {}

StagedRelease& StagedRelease::operator=(StagedRelease&& o) noexcept {
  if (this != &o) {
    // The release held so far is dropped first, folder included; without the self-check above,
    // assigning an object to itself would delete its own files.
    discard();
    dir_ = std::exchange(o.dir_, {});
    file_ = std::exchange(o.file_, {});
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    limit_ = o.limit_;
  }
  return *this;
}

StagedRelease::~StagedRelease() { discard(); }

// May be called repeatedly: the descriptor becomes -1 and the folder path empty, so a second call
// does nothing.
void StagedRelease::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

common::Result<void, std::string> StagedRelease::write(std::span<const char> bytes) {
  if (fd_ < 0) return std::unexpected("package file is not open");
  // size_ never exceeds limit_, so the subtraction cannot wrap, whereas adding the sizes could
  // overflow. With a limit of 100 and 90 written, 10 more bytes pass and 11 are refused before any
  // of them is written.
  if (bytes.size() > limit_ - size_) return std::unexpected("package larger than allowed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A write may be interrupted or take only part of the bytes; the loop carries on with the
    // rest, and size_ counts what was really written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("write package"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

common::Result<void, std::string> StagedRelease::finish() {
  if (fd_ < 0) return std::unexpected("package file is not open");
  if (::fsync(fd_) != 0) return std::unexpected(errno_text("flush package"));
  // fd_ is -1 before the result of close is known, so discard cannot close the same number again.
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(errno_text("close package"));
  return {};
}

common::Result<StagedRelease, std::string> begin_release(const InstallLayout& layout,
                                                         std::uint64_t limit) {
  if (sodium_init() < 0) return std::unexpected("libsodium could not start");
  if (layout.root.empty() || !layout.root.is_absolute()) {
    return std::unexpected("install folder is not an absolute path");
  }
  std::error_code ec;
  // Errors here are ignored because the mkdir of the root right after fails and reports them.
  fs::create_directories(layout.root.parent_path(), ec);
  TRY_VOID(make_private_dir(layout.root));
  TRY_VOID(make_private_dir(layout.versions()));
  remove_leftovers(layout);
  // Staging lies inside versions() so that the later rename stays within one file system. mkdtemp
  // replaces the X characters in `tmpl` itself.
  std::string tmpl = (layout.versions() / (std::string(staging_prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    return std::unexpected(errno_text("create staging folder"));
  StagedRelease staged;
  // From here on an early return removes the folder through the destructor.
  staged.dir_ = tmpl;
  staged.file_ = staged.dir_ / layout.program_name;
  staged.limit_ = limit;
  // The program: owner-only, executable once complete.
  staged.fd_ = ::open(staged.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (staged.fd_ < 0) return std::unexpected(errno_text("create package file"));
  return staged;
}

common::Result<void, std::string> commit_release(const InstallLayout& layout, StagedRelease& staged,
                                                 const Version& version) {
  // Refuses a release that was never begun, was moved from or is already committed, and one whose
  // file is still open.
  if (staged.dir_.empty() || staged.fd_ >= 0) return std::unexpected("package is not finished");
  if (::chmod(staged.file_.c_str(), 0700) != 0) return std::unexpected(errno_text("mark program"));
  TRY_VOID(fsync_dir(staged.dir_));

  const std::string name = version.text();
  const fs::path target = layout.versions() / name;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // A missing link gives an error, which compares unequal to any name, so the code goes on to
    // move the folder aside.
    if (current_release(layout) == name) {
      // Already installed and current (a restart that failed, then the same release again):
      // the folder that runs stays untouched.
      staged.discard();
      return {};
    }
    // A folder of this version left by an earlier attempt is moved aside first: rename() does
    // not replace a folder that has files in it.
    const fs::path trash = layout.versions() / (std::string(trash_prefix) + random_suffix());
    if (::rename(target.c_str(), trash.c_str()) != 0) {
      return std::unexpected(errno_text("move earlier copy aside"));
    }
    std::error_code ec;
    fs::remove_all(trash, ec);
  }
  if (::rename(staged.dir_.c_str(), target.c_str()) != 0) {
    return std::unexpected(errno_text("place release"));
  }
  staged.dir_.clear();  // it is the release now, not a staging folder to discard
  // The release's new name must be on disk before the link points to it, or a crash could leave
  // `current` naming a folder that is not there.
  TRY_VOID(fsync_dir(layout.versions()));

  // Read before the switch; afterwards the link would already give the new name, and the release
  // being replaced would be deleted as an old one.
  const auto previous = current_release(layout);
  const fs::path link = layout.root / (std::string(link_prefix) + random_suffix());
  // Relative to the root, for example "versions/1.2.3", from which current_release takes the last
  // part, "1.2.3".
  const std::string link_target = "versions/" + name;
  if (::symlink(link_target.c_str(), link.c_str()) != 0) {
    return std::unexpected(errno_text("create link"));
  }
  // symlink() cannot replace an existing name but rename() can, in one step, so `current` is at no
  // moment missing.
  if (::rename(link.c_str(), layout.current().c_str()) != 0) {
    const auto error = errno_text("switch release");
    ::unlink(link.c_str());
    return std::unexpected(error);
  }
  TRY_VOID(fsync_dir(layout.root));
  // Old releases go only after the switched link is flushed, since until then a crash could bring
  // back the previous one.
  remove_old_releases(layout, name, previous.value_or(""));
  return {};
}

common::Result<std::string, std::string> current_release(const InstallLayout& layout) {
  std::error_code ec;
  // Reads the link's text alone; whether the folder it names exists is not checked.
  const auto target = fs::read_symlink(layout.current(), ec);
  if (ec) return std::unexpected("no installed release");
  return target.filename().string();
}

common::Result<void, std::string> exec_current(const InstallLayout& layout,
                                               std::span<const std::string> args) {
  const std::string program = layout.current_program().string();
  // execv wants writable, null-terminated arrays, hence the copies; `owned` must not change once
  // argv points into it. Arguments {"old", "--x"} become {program, "--x"}, and an empty list still
  // gets its argv[0].
  std::vector<std::string> owned(args.begin(), args.end());
  if (owned.empty()) owned.emplace_back();
  owned[0] = program;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::unexpected(errno_text("start new release"));
}

}  // namespace tressavo::app::updater

// The executor inside the privileged helper: one task, its operations in
// order, the first failure ends it. Runs as root on the operator's behalf, so
// every path and argument it is handed is checked before it is used: package
// files must be absolute paths of existing `.deb` files (never an option),
// files it reads are never reached through a link, and files it creates get
// their owner and mode on the open file before they are renamed into place,
// never through a link.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "veltrane/common/spawn.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/helper/elevated_helper.hpp"
#include "veltrane/installer/keys/key_stores.hpp"

namespace veltrane::installer::elevated {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- owners

struct Ids {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

std::optional<unsigned long> all_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned long v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uid_t> lookup_user(const std::string& name) {
  if (auto n = all_digits(name)) return static_cast<uid_t>(*n);
  std::array<char, 16384> buf{};
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->pw_uid;
}

std::optional<gid_t> lookup_group(const std::string& name) {
  if (auto n = all_digits(name)) return static_cast<gid_t>(*n);
  std::array<char, 16384> buf{};
  struct group gr {};
  struct group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->gr_gid;
}

// "user", "user:group", "user:" (the user's login group) or numeric ids, as
// chown(1) reads them. Nothing when a name is unknown.
std::optional<Ids> resolve_owner(const std::string& owner) {
  if (owner.empty()) return std::nullopt;
  const auto colon = owner.find(':');
  const std::string user = owner.substr(0, colon);
  Ids ids;
  if (!user.empty()) {
    auto uid = lookup_user(user);
    if (!uid) return std::nullopt;
    ids.uid = *uid;
  }
  if (colon != std::string::npos) {
    const std::string group = owner.substr(colon + 1);
    if (!group.empty()) {
      auto gid = lookup_group(group);
      if (!gid) return std::nullopt;
      ids.gid = *gid;
    } else if (!user.empty()) {
      std::array<char, 16384> buf{};
      struct passwd pw {};
      struct passwd* found = nullptr;
      if (::getpwuid_r(ids.uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        ids.gid = found->pw_gid;
    }
  }
  return ids;
}

void fchown_ids(int fd, const std::optional<std::string>& owner) {
  if (!owner) return;
  auto ids = resolve_owner(*owner);
  if (!ids) return;
  (void)::fchown(fd, ids->uid, ids->gid);
}

// ---------------------------------------------------------------- apt

constexpr std::size_t kTailLines = 6;
constexpr std::size_t kMaxOutputLine = 64 * 1024;   // longer apt-get lines are cut
constexpr std::size_t kMaxStderrBytes = 64 * 1024;  // the newest bytes are kept

// An entry must be an absolute path of an existing regular file whose name
// ends in ".deb": anything else could be read by apt-get as an option or as
// a package name to fetch. A link is refused, whatever it points at.
Result<void> check_deb(const std::string& path) {
  if (path.empty()) return Err{"apt: an empty package path"};
  if (path.front() == '-') return Err{"apt: a package path may not start with '-'"};
  if (path.front() != '/') return Err{"apt: " + path + " is not an absolute path"};
  if (path.size() < 5 || path.compare(path.size() - 4, 4, ".deb") != 0)
    return Err{"apt: " + path + " is not a .deb file"};
  // The entry itself, never what a link there points at: O_PATH opens a link
  // as the link, which is then no regular file.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Err{"apt: " + path + ": " + last_sys_error()};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{"apt: " + path + ": " + last_sys_error()};
  if (!S_ISREG(st.st_mode)) return Err{"apt: " + path + " is not a regular file"};
  return ok();
}

// Reads apt-get's two pipes together so neither can fill and stall it.
class AptReader {
 public:
  explicit AptReader(const ProgressFn& progress) : progress_(progress) {}

  void on_out(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n') {
        end_line();
      } else if (line_.size() < kMaxOutputLine) {
        line_ += c;
      }
    }
  }
  void finish_out() {
    if (!line_.empty()) end_line();
  }
  void on_err(std::string_view chunk) {
    err_.append(chunk);
    if (err_.size() > 2 * kMaxStderrBytes) err_.erase(0, err_.size() - kMaxStderrBytes);
  }

  std::string detail() const {
    std::string err = err_;
    if (!utf8::is_valid(err)) err.clear();
    // The last line of standard error that is not blank.
    std::size_t end = err.size();
    while (end > 0) {
      std::size_t start = err.rfind('\n', end - 1);
      start = start == std::string::npos ? 0 : start + 1;
      std::string_view line(err.data() + start, end - start);
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!text::ascii_blank(line)) return std::string(line);
      if (start == 0) break;
      end = start - 1;
    }
    if (!tail_.empty()) return tail_.back();
    return {};
  }

 private:
  void end_line() {
    std::string line = std::move(line_);
    line_.clear();
    if (stopped_) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::is_valid(line)) {
      // Output that is not text ends the reading of it; the pipe is still
      // drained to its end so that apt-get never blocks on it.
      stopped_ = true;
      return;
    }
    if (auto record = parse_status_line(line)) {
      if (progress_) progress_(*record);
      return;
    }
    if (line.rfind("pmstatus:", 0) == 0) return;
    if (text::ascii_blank(line)) return;
    tail_.push_back(std::move(line));
    if (tail_.size() > kTailLines) tail_.pop_front();
  }

  const ProgressFn& progress_;
  std::string line_;
  std::string err_;
  std::deque<std::string> tail_;
  bool stopped_ = false;
};

Result<void> run_apt(const op::Apt& apt, const ProgressFn& progress) {
  for (const auto& deb : apt.debs) {
    if (auto checked = check_deb(deb); !checked) return checked;
  }
  process::SpawnOptions o;
  o.argv = {"apt-get", "install", "-y", "--allow-downgrades", "-o", "APT::Status-Fd=1",
            "-o", "Dpkg::Use-Pty=0"};
  o.argv.insert(o.argv.end(), apt.debs.begin(), apt.debs.end());
  o.env_set = {{"DEBIAN_FRONTEND", "noninteractive"}};
  o.stdin_mode = process::Stdin::Null;
  o.stdout_mode = process::Output::Capture;
  o.stderr_mode = process::Output::Capture;
  // A transaction cut short leaves dpkg half-done: apt-get, dpkg and the
  // maintainer scripts form a group of their own, which no signal meant for
  // the helper's group (a Ctrl-C relayed by sudo) reaches.
  o.group = process::Group::Own;
  auto child = process::spawn(o);
  if (!child) return Err{child.error()};  // "apt-get: {system error}"

  AptReader reader(progress);
  std::array<pollfd, 2> fds{pollfd{child->stdout_fd().get(), POLLIN, 0},
                            pollfd{child->stderr_fd().get(), POLLIN, 0}};
  std::array<char, 8192> buf{};
  int open_fds = 2;
  while (open_fds > 0) {
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (i == 0) reader.finish_out();
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      const std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
      if (i == 0) {
        reader.on_out(chunk);
      } else {
        reader.on_err(chunk);
      }
    }
  }
  child->stdout_fd().reset();
  child->stderr_fd().reset();
  auto status = child->wait();
  if (!status) return Err{"apt-get: " + status.error()};
  if (status->success()) return ok();
  // The status, then the line that says why, when there is one: a reason
  // never ends in a separator.
  std::string reason = "apt-get exited with " + std::to_string(status->code);
  if (const std::string detail = reader.detail(); !detail.empty()) reason += ": " + detail;
  return Err{std::move(reason)};
}

// ---------------------------------------------------------------- run

Result<void> run_program(const op::Run& run) {
  if (run.argv.empty()) return Err{"empty command"};
  process::SpawnOptions o;
  o.argv = run.argv;
  o.stdin_mode = process::Stdin::Null;  // never the helper's task lines
  o.stdout_mode = process::Output::Inherit;
  o.stderr_mode = process::Output::Inherit;
  auto child = process::spawn(o);
  if (!child) return Err{child.error()};
  auto status = child->wait();
  if (!status) return Err{run.argv.front() + ": " + status.error()};
  if (status->success()) return ok();
  return Err{run.argv.front() + " exited with " + std::to_string(status->code)};
}

// ---------------------------------------------------------------- keys

std::optional<std::string> owner_of_dir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid == 0) return std::nullopt;
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

Result<void> run_keys(const op::Keys& k) {
  // The folder first: the owner decided from it needs it to exist. The
  // sealing reports a failure to create it in its own words.
  std::error_code ec;
  fs::create_directories(k.dir, ec);
  const std::optional<std::string> owner = k.owner ? k.owner : owner_of_dir(k.dir);
  // Files the sealing writes get their owner before they are renamed into
  // place; an existing secret.key is handed over afterwards.
  auto sealed = keys::seal_keys_file(k.dir, k.keys, [&](int fd) { fchown_ids(fd, owner); });
  if (!sealed) return Err{sealed.error()};
  chown((fs::path(k.dir) / "secret.key").string(), owner);
  chown((fs::path(k.dir) / "keys.json").string(), owner);
  return ok();
}

// ---------------------------------------------------------------- place

std::optional<std::string> invoking_user() {
  if (const char* uid = std::getenv("PKEXEC_UID"); uid && *uid) return std::string(uid);
  if (const char* user = std::getenv("SUDO_USER"); user && *user) return std::string(user);
  return std::nullopt;
}

// Moves `src` to `dest` when both are on one file system and `src` is a
// regular file: its owner and mode are set on the open file first, then the
// rename puts it in place (replacing whatever entry `dest` was, a link
// included, without following it). False when the move did not happen. An
// entry swapped in at `src` after the checks (a link) is taken back out.
bool try_move(const op::Place& p, const std::optional<std::string>& owner) {
  UniqueFd fd(::open(p.src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const fs::path parent = fs::path(p.dest).parent_path();
  struct stat pst {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev)
    return false;
  fchown_ids(fd.get(), owner);
  (void)::fchmod(fd.get(), 0644);
  if (::rename(p.src.c_str(), p.dest.c_str()) != 0) return false;
  struct stat moved {};
  if (::lstat(p.dest.c_str(), &moved) != 0 || moved.st_dev != st.st_dev ||
      moved.st_ino != st.st_ino) {
    ::unlink(p.dest.c_str());
    return false;
  }
  return true;
}

// Copies `src` to "{dest}.part" (created afresh, never through a link), sets
// owner and mode on it, syncs it and renames it over `dest`. A link at `src`
// is refused: root would read whatever it points at on the operator's behalf.
Result<void> copy_into_place(const op::Place& p, const std::optional<std::string>& owner) {
  const std::string fail = "copy to " + p.dest + ": ";
  UniqueFd in(::open(p.src.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return Err{fail + last_sys_error()};
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Err{fail + last_sys_error()};
  if (!S_ISREG(st.st_mode)) return Err{fail + p.src + " is not a regular file"};
  (void)::fcntl(in.get(), F_SETFL, 0);

  const std::string part = p.dest + ".part";
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return Err{fail + last_sys_error()};
  UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return Err{fail + last_sys_error()};
  auto failed = [&](std::string text) -> Result<void> {
    out.reset();
    ::unlink(part.c_str());
    return Err{fail + text};
  };
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(last_sys_error());
    }
    if (n == 0) break;
    if (auto w = process::write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !w)
      return failed(w.error());
  }
  fchown_ids(out.get(), owner);
  if (::fchmod(out.get(), 0644) != 0) return failed(last_sys_error());
  if (::fsync(out.get()) != 0) return failed(last_sys_error());
  if (::close(out.release()) != 0) return failed(last_sys_error());
  if (::rename(part.c_str(), p.dest.c_str()) != 0) return failed(last_sys_error());
  return ok();
}

Result<void> run_place(const op::Place& p) {
  if (p.dest.empty()) return Err{"copy to : " + sys_error_text(ENOENT)};
  const fs::path parent = fs::path(p.dest).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err{"mkdir " + parent.string() + ": " + sys_error_text(ec.value())};
  }
  const std::optional<std::string> owner = p.owner ? p.owner : invoking_user();
  if (p.movable && try_move(p, owner)) return ok();
  return copy_into_place(p, owner);
}

}  // namespace

// ---------------------------------------------------------------- public

std::optional<json> parse_status_line(std::string_view line) {
  constexpr std::string_view kPrefix = "pmstatus:";
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = line.substr(kPrefix.size());
  const auto first = rest.find(':');
  if (first == std::string_view::npos) return std::nullopt;  // no percentage piece
  rest.remove_prefix(first + 1);
  const auto second = rest.find(':');
  std::string_view percent = rest.substr(0, second);
  const std::string_view text =
      second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);
  if (!percent.empty() && percent.front() == '+') percent.remove_prefix(1);
  if (percent.empty()) return std::nullopt;
  double value = 0;
  const auto [p, ec] = std::from_chars(percent.data(), percent.data() + percent.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // A decimal number too large for a double still reads as one.
    value = percent.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (ec != std::errc{} || p != percent.data() + percent.size()) {
    return std::nullopt;
  }
  json record = json::object();
  record["progress"] = std::isfinite(value) ? json(value) : json(nullptr);
  record["text"] = utf8::lossy(text);
  return record;
}

void chown(const std::string& path, const std::optional<std::string>& owner) {
  if (!owner) return;
  auto ids = resolve_owner(*owner);
  if (!ids) return;
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  // A second name of the file (a hard link planted in a folder its owner can
  // write) would hand over a file that is not ours to give.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
  (void)::fchownat(fd.get(), "", ids->uid, ids->gid, AT_EMPTY_PATH);
}

Result<void> run_elevated_task(const Task& task, const ProgressFn& progress) {
  for (const auto& op : task.ops) {
    Result<void> done = std::visit(
        [&](const auto& o) -> Result<void> {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, op::Apt>) {
            return run_apt(o, progress);
          } else if constexpr (std::is_same_v<T, op::Keys>) {
            return run_keys(o);
          } else if constexpr (std::is_same_v<T, op::Place>) {
            return run_place(o);
          } else {
            return run_program(o);
          }
        },
        op);
    if (!done) return done;
  }
  return ok();
}

}  // namespace veltrane::installer::elevated

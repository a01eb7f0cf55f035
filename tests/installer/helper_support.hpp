#pragma once
// The built installer, run as a child: as its privileged helper on pipes, or
// once with arguments. Lines are read with a deadline so that a hung helper
// fails the test instead of stalling it.
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veltrane/common/spawn.hpp"

namespace veltrane::installer::testing {

inline const std::string kInstaller = VELTRANE_INSTALLER_BIN;

class HelperProc {
 public:
  explicit HelperProc(std::vector<std::pair<std::string, std::string>> env = {},
                      std::vector<std::string> extra_args = {}) {
    process::SpawnOptions o;
    o.argv = {kInstaller, "--elevated-serve"};
    o.argv.insert(o.argv.end(), extra_args.begin(), extra_args.end());
    o.env_set = std::move(env);
    // Who invoked the helper is set by each test, never inherited.
    o.env_unset = {"PKEXEC_UID", "SUDO_USER"};
    o.stdin_mode = process::Stdin::Pipe;
    o.stdout_mode = process::Output::Capture;
    o.stderr_mode = process::Output::Capture;
    auto child = process::spawn(o);
    if (child) child_ = std::move(*child);
    started_ = child.has_value();
  }
  bool started() const { return started_; }

  void send(const std::string& text) { (void)process::write_all(child_.stdin_fd().get(), text); }
  void close_input() { child_.stdin_fd().reset(); }

  // The next line of standard output, or nothing at its end or after the
  // deadline.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return read_line(child_.stdout_fd().get(), out_, limit);
  }
  // Everything left on standard error (after the child has ended).
  std::string drain_err() {
    std::string all;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(child_.stderr_fd().get(), buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }
  int wait() {
    auto s = child_.wait();
    return s ? s->code : -100;
  }

  // A task line and its reply (progress lines skipped).
  std::string ask(const std::string& task) {
    send(task + "\n");
    for (;;) {
      auto got = line();
      if (!got) return "<no reply>";
      if (got->find("\"progress\"") == std::string::npos) return *got;
    }
  }

 private:
  static std::optional<std::string> read_line(int fd, std::string& buf,
                                              std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string out = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  }

  process::Child child_;
  bool started_ = false;
  std::string out_;
};

// A fresh tmpfs, mounted in a mount namespace of this test process's own,
// for tests that run the helper as root: whatever it writes there vanishes
// with the test and is seen by no other process. The helper and every child
// started afterwards share the namespace. Each test runs in a process of its
// own, so entering a namespace here touches no other test. `reason()` says
// why there is none (not root, no namespaces in this container).
class PrivateMount {
 public:
  PrivateMount() {
    if (::geteuid() != 0) {
      reason_ = "a private mount namespace needs root";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      reason_ = std::string("no private mount namespace here: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("mounts cannot be made private here: ") + std::strerror(errno);
      return;
    }
    char t[] = "/tmp/veltrane-private-XXXXXX";
    if (::mkdtemp(t) == nullptr) {
      reason_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    root_ = t;
    if (::mount("tmpfs", t, "tmpfs", MS_NODEV, "mode=0755,size=64m") != 0) {
      reason_ = std::string("no tmpfs here: ") + std::strerror(errno);
      ::rmdir(t);
      root_.clear();
    }
  }
  ~PrivateMount() {
    if (root_.empty()) return;
    ::umount2(root_.c_str(), MNT_DETACH);
    ::rmdir(root_.c_str());
  }
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;

  bool ready() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

 private:
  std::filesystem::path root_;
  std::string reason_;
};

// Runs the installer once: status, standard output and error.
inline process::RunOutput run_installer(std::vector<std::string> args,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
  process::SpawnOptions o;
  o.argv = {kInstaller};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env_set = std::move(env);
  auto out = process::run(o, std::chrono::seconds(30));
  return out ? *out : process::RunOutput{};
}

}  // namespace veltrane::installer::testing

#pragma once
// A folder of recording stand-ins put first on PATH (copies of
// tests/support/recording-standin), and the stand-in privileged helper
// (tests/support/standin-helper), for the tests of the installer's outside
// programs. Everything lives below a scratch folder of the test, the
// programs the stand-ins run included.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.hpp"

namespace veltrane::installer::testing {

inline std::filesystem::path support_dir() {
  return std::filesystem::path(VELTRANE_TEST_FIXTURES).parent_path() / "support";
}

// One recorded call: the program's name, then its arguments.
using Call = std::vector<std::string>;

class StandinBin {
 public:
  // `names`: the programs to stand in for. The folder goes first on PATH;
  // the rest of PATH stays (the stand-ins run sh, readlink, cat).
  explicit StandinBin(const std::vector<std::string>& names) {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(tools_);
    // The stand-ins run from a copy in this folder, never from the checkout:
    // a child of the test running as another user may be unable to reach the
    // checkout (a clone under a private home), and its modes are not ours to
    // change.
    std::filesystem::copy_file(support_dir() / "recording-standin", standin_,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(standin_, std::filesystem::perms(0755));
    for (const auto& name : names) add(name);
    // PATH holds the stand-ins and links to a few harmless real tools only,
    // so no real sudo, pkexec, apt-get or systemctl can ever be reached.
    const char* old = std::getenv("PATH");
    const std::string search = old ? old : "/usr/bin:/bin";
    for (const char* tool : {"cat", "readlink", "sleep", "head", "tr", "mkdir", "touch", "cp",
                             "rm", "ls", "env", "kill", "printf", "dirname", "basename"}) {
      std::string rest = search;
      while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string entry = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const auto candidate = std::filesystem::path(entry) / tool;
        if (!entry.empty() && ::access(candidate.c_str(), X_OK) == 0) {
          std::error_code ec;
          std::filesystem::create_symlink(candidate, tools_ / tool, ec);
          break;
        }
      }
    }
    env_.set("PATH", bin_.string() + ":" + tools_.string());
  }

  void add(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(bin_ / name, ec);
    std::filesystem::create_symlink(standin_, bin_ / name);
  }
  void remove(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(bin_ / name, ec);
  }

  // What a stand-in prints, its exit code and custom behaviour.
  void out(const std::string& name, const std::string& text) { write_text(bin_ / (name + ".out"), text); }
  void err(const std::string& name, const std::string& text) { write_text(bin_ / (name + ".err"), text); }
  void code(const std::string& name, int code) {
    write_text(bin_ / (name + ".code"), std::to_string(code));
  }
  void clear_code(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(bin_ / (name + ".code"), ec);
  }
  void script(const std::string& name, const std::string& body) {
    write_text(bin_ / (name + ".sh"), body);
  }

  // `id -u` prints 0 (root) or 1000.
  void as_root(bool root) { out("id", root ? "0\n" : "1000\n"); }

  std::vector<Call> calls() const { return read_calls(bin_ / "calls.log"); }
  // The calls of one program only.
  std::vector<Call> calls_of(const std::string& name) const {
    std::vector<Call> out;
    for (auto& c : calls()) {
      if (!c.empty() && c[0] == name) out.push_back(c);
    }
    return out;
  }
  // The meta lines ("name pgid=N stdin=…").
  std::vector<std::string> meta() const { return lines(bin_ / "meta.log"); }

  const std::filesystem::path& path() const { return bin_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  ScopedEnv& env() { return env_; }

  static std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }

  static std::vector<Call> read_calls(const std::filesystem::path& file) {
    std::vector<Call> out;
    for (const auto& line : lines(file)) {
      Call call;
      std::size_t start = 0;
      for (;;) {
        const auto tab = line.find('\t', start);
        call.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      out.push_back(call);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::filesystem::path bin_ = dir_.path() / "bin";
  std::filesystem::path tools_ = dir_.path() / "tools";
  std::filesystem::path standin_ = dir_.path() / "recording-standin";
  ScopedEnv env_;
};

// The stand-in helper, copied into a folder of its own and reached through
// APPIMAGE (the installer then starts `/usr/bin/env
// APPIMAGE_EXTRACT_AND_RUN=1 <helper> --elevated-serve`).
class StandinHelper {
 public:
  explicit StandinHelper(const std::filesystem::path& under) : dir_(under / "helper") {
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(support_dir() / "standin-helper", program(),
                               std::filesystem::copy_options::overwrite_existing);
    env_.set("APPIMAGE", program().string());
  }

  std::filesystem::path program() const { return dir_ / "veltrane-installer.AppImage"; }
  // The answer (lines, each ending in a line feed) to the n-th task.
  void answer(int n, const std::string& lines) { write_text(dir_ / ("task-" + std::to_string(n) + ".out"), lines); }
  // A script sourced for the n-th task.
  void on_task(int n, const std::string& body) { write_text(dir_ / ("task-" + std::to_string(n) + ".sh"), body); }
  void first_line(const std::string& line) { write_text(dir_ / "helper.first", line); }
  // After its first line the helper exits with `code`.
  void exit_after_first(int code) { write_text(dir_ / "helper.exit", std::to_string(code)); }
  std::vector<std::string> starts() const { return StandinBin::lines(dir_ / "helper-starts.log"); }
  std::vector<std::string> tasks() const { return StandinBin::lines(dir_ / "helper-tasks.log"); }

 private:
  std::filesystem::path dir_;
  ScopedEnv env_;
};

}  // namespace veltrane::installer::testing

// Installation by method.
#include "veltrane/installer/install/install_methods.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/commands/commands.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"
#include "veltrane/installer/machine/placeholders.hpp"

namespace veltrane::installer::install {

namespace fs = std::filesystem;

namespace {

// Each read in copy_into asks for up to this many bytes (4u << 20 = 4,194,304), so
// `progress.verified` rises once per chunk: a 10 MiB file reports 4, 8, then 10 MiB.
constexpr std::size_t kCopyBuffer = 4u << 20;  // 4 MiB
// The wait in install_app between asking a running app to quit and removing its old bundle.
constexpr std::chrono::milliseconds kQuitPause{600};

// The path as text, invalid UTF-8 replaced.

// The messages of this file, each in one place.
namespace msg {
std::string unknown_method(std::string_view method) {
  return "unknown install method '" + std::string(method) + "'";
}
std::string mkdir_failed(const fs::path& dir, const std::string& error) {
  return "mkdir " + utf8::path_text(dir) + ": " + error;
}
std::string system_owned(const std::string& dir) {
  return dir + " is system-owned \u2014 placing with administrator rights";
}
std::string placed_in(std::string_view file, const std::string& dir) {
  return std::string(file) + " placed in " + dir;
}
// run_setup compares a start failure's text to this exactly; only that text leads to the run with
// administrator rights.
constexpr const char* kElevationRequired = "ELEVATION_REQUIRED";
constexpr const char* kAskingWindows = "Installer needs administrator rights \u2014 asking Windows\u2026";
constexpr const char* kNoApp = "No .app found inside the disk image";
}  // namespace msg

// The cause defaults to empty, which is how a failure names no folder.
Unexpected<Failure> failed(std::string text, FailureCause cause = {}) {
  return Unexpected<Failure>(Failure(std::move(text), std::move(cause)));
}

// Creates `dir` with its missing ancestors (0777 before the umask). A
// failure names the folder that could not take them.
Result<void, Failure> make_dirs(const fs::path& dir) {
  // An empty path needs no folder, so it succeeds without touching the file system.
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The cause carries the system error and `dir`, so a full disk or a folder that cannot be
  // written names this folder.
  if (ec) return failed(msg::mkdir_failed(dir, sys_error_text(ec.value())), system_cause(ec.value(), dir));
  return {};
}

// Declared here because place_locally uses it; its definition comes after the public helpers
// below.
Result<void, Failure> copy_into(const fs::path& source, const fs::path& dest, JobProgress& progress);

// Runs a command captured; a start failure ends the method with its text.
Result<void> run_checked(const std::string& program, const std::vector<std::string>& args,
                         std::string_view name) {
  // A failure to start returns its text unchanged; a process that ran is judged by check_output,
  // which is passed `name`.
  auto ran = run_capture(program, args, false);
  if (!ran) return Err{ran.error()};
  return check_output(std::move(*ran), name);
}

// Runs a command whose outcome does not matter.
void run_ignored(const std::string& program, const std::vector<std::string>& args) {
  (void)run_capture(program, args, false);
}

// lstat rather than stat, so a dangling symbolic link still counts as something at `path`.
bool anything_at(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// --- store -----------------------------------------------------------------

// Puts `source` at `target`: kept when a file of the same length is already
// there, else renamed (when movable) or copied. The error is the text that
// decides whether the administrator may try instead.
Result<void, Failure> place_locally(const fs::path& source, const fs::path& target, JobProgress& progress,
                                    bool movable) {
  struct stat src{};
  if (::stat(source.c_str(), &src) != 0) return failed(utf8::path_text(source) + ": " + last_sys_error());
  struct stat dst{};
  // stat follows links, so a target that is a link to a file of the same length also counts as
  // already placed, and nothing is written or renamed.
  if (::stat(target.c_str(), &dst) == 0 && dst.st_size == src.st_size) return {};
  if (target.has_parent_path()) {
    if (auto made = make_dirs(target.parent_path()); !made) return made;
  }
  // Across file systems the rename fails; the copy below does the work.
  if (movable && ::rename(source.c_str(), target.c_str()) == 0) return {};
  return copy_into(source, target, progress);
}

Result<std::string, Failure> place_file(const fs::path& source, const Artifact& artifact,
                                        const InstallCtx& ctx, JobProgress& progress, bool movable) {
  // The file name is checked before it is joined to the folder; a refusal carries that check's
  // text and no cause.
  if (auto plain = paths::check_file_name(artifact.file); !plain) return failed(plain.error());
  const std::string dest_dir = paths::expand_placeholders(artifact.dest.value_or("{models}"), ctx.dirs);
  const fs::path target = fs::path(dest_dir) / artifact.file;

  auto placed = place_locally(source, target, progress, movable);
  if (placed) {
    // After a successful move the source is gone, so its "<source>.ok" sibling is removed as well;
    // when the file was copied, or an equal-length target was kept, the source and its marker
    // stay.
    if (movable && !anything_at(source)) {
      const fs::path marker = source.native() + ".ok";
      ::unlink(marker.c_str());
    }
    // The owner goes through the chown program and its outcome is ignored, so a failed chown still
    // ends in "Ready".
    if (artifact.owner) run_ignored("chown", {*artifact.owner, utf8::path_text(target)});
  } else if (is_permission_error(placed.error().text)) {
    ctx.log_line(msg::system_owned(dest_dir));
    elevated::Task task{{elevated::op::Place{utf8::path_text(source), utf8::path_text(target), artifact.owner,
                                             movable}}};
    // The helper's error is returned as text alone, without a cause.
    if (auto done = elevated::elevated_helper_call(task, nullptr, ctx.terminal); !done) {
      return failed(done.error());
    }
  } else {
    return Unexpected<Failure>(placed.error());
  }
  // Logged for both the local placement and the helper's.
  ctx.log_line(msg::placed_in(artifact.file, dest_dir));
  return std::string("Ready");
}

// --- archives, AppImage, Debian packages ---------------------------------------

Result<std::string> unpack(const fs::path& source, const Artifact& artifact, const InstallCtx& ctx) {
  const std::string dest = paths::expand_placeholders(artifact.dest.value_or("{models}"), ctx.dirs);
  // Only the text of a mkdir failure is kept: the methods other than store name no cause.
  if (auto made = make_dirs(dest); !made) return Err{made.error().text};
  if (auto ran = run_checked("tar", {"-xf", utf8::path_text(source), "-C", dest}, "tar"); !ran) {
    return Err{ran.error()};
  }
  ctx.log_line("unpacked to " + dest);
  return std::string("Unpacked");
}

Result<std::string> install_appimage(const fs::path& source, const Artifact& artifact,
                                     const InstallCtx& ctx, JobProgress& progress) {
  // Without `dest` the folder is the home folder's Applications; the file keeps the source's own
  // name, not `artifact.file`.
  const std::string dir = artifact.dest ? paths::expand_placeholders(*artifact.dest, ctx.dirs)
                                        : ctx.dirs.home + "/Applications";
  const fs::path target = fs::path(dir) / source.filename();
  if (auto copied = copy_file(source, target, progress); !copied) return Err{copied.error()};
  // chmod's outcome is ignored, so an AppImage that could not be made executable is still reported
  // "Installed".
  run_ignored("chmod", {"755", utf8::path_text(target)});
  ctx.log_line("placed in " + dir);
  return std::string("Installed");
}

// --- Windows installers ----------------------------------------------------

// Runs an installer program; one that needs elevation to start is run again
// with administrator rights.
Result<std::string> run_setup(const std::string& program, const std::vector<std::string>& args,
                              const InstallCtx& ctx, bool announce) {
  auto ran = run_capture(program, args, false);
  // When elevation is needed the program is run again through run_elevated_once, and its success
  // alone gives "Installed"; check_output is not applied to that second run.
  if (!ran && ran.error() == msg::kElevationRequired) {
    // `announce` is true for nsis and false for exe, so only NSIS setups log the request for
    // rights.
    if (announce) ctx.log_line(msg::kAskingWindows);
    if (auto elevated = run_elevated_once(program, args, ctx); !elevated) {
      return Err{elevated.error()};
    }
    return std::string("Installed");
  }
  if (!ran) return Err{ran.error()};
  if (auto judged = check_output(std::move(*ran), "Setup"); !judged) return Err{judged.error()};
  return std::string("Installed");
}

Result<std::string> install_nsis(const fs::path& source, const Artifact& artifact,
                                 const std::vector<std::string>& args, const InstallCtx& ctx) {
  // /S comes first and /D= last, since NSIS takes everything after /D= as the install folder,
  // spaces included.
  std::vector<std::string> all{"/S"};
  all.insert(all.end(), args.begin(), args.end());
  if (artifact.dest) all.push_back("/D=" + paths::expand_placeholders(*artifact.dest, ctx.dirs));
  return run_setup(utf8::path_text(source), all, ctx, true);
}

Result<std::string> install_msi(const fs::path& source, const std::vector<std::string>& args,
                                const InstallCtx& ctx) {
  std::vector<std::string> all{"/i", utf8::path_text(source), "/qn", "/norestart"};
  all.insert(all.end(), args.begin(), args.end());
  // A per-user install runs msiexec without elevation and is judged by check_output; any other
  // goes straight to one-shot elevation.
  if (msi_per_user(args)) {
    if (auto ran = run_checked("msiexec", all, "msiexec"); !ran) return Err{ran.error()};
  } else if (auto ran = run_elevated_once("msiexec", all, ctx); !ran) {
    return Err{ran.error()};
  }
  return std::string("Installed");
}

// --- macOS -----------------------------------------------------------------

Result<std::string> install_pkg(const std::string& package, const InstallCtx& ctx) {
  // The package is always installed onto the root volume with administrator rights.
  if (auto ran = run_elevated_once("installer", {"-pkg", package, "-target", "/"}, ctx); !ran) {
    return Err{ran.error()};
  }
  return std::string("Package installed");
}

// The app's name without its ".app" suffix (repeated ones too), as a quoted
// AppleScript string: a quote or backslash in the name cannot end the string.
std::string quit_script(std::string name) {
  while (text::ends_with(name, ".app")) name.resize(name.size() - 4);
  std::string quoted;
  for (const char c : name) {
    // Each quote or backslash gets a backslash before it: a name `My "App".app` becomes `tell
    // application "My \"App\"" to quit`.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return "tell application \"" + quoted + "\" to quit";
}

// Where an app goes: /Applications when we may write there (the home
// folder's Applications under a sandbox or when we may not).
fs::path applications_folder(const InstallCtx& ctx) {
  const fs::path home_apps = fs::path(ctx.dirs.home) / "Applications";
  std::error_code ec;
  // Under a sandbox /Applications is never tried; errors from creating the home folder are ignored
  // here and surface when the copy fails.
  if (paths::sandbox_root()) {
    fs::create_directories(home_apps, ec);
    return home_apps;
  }
  const fs::path system_apps = "/Applications";
  // The probe name holds the process id, so two installers probing at once do not share a file.
  const fs::path probe = system_apps / (".veltrane-write-test-" + std::to_string(::getpid()));
  // O_NOFOLLOW keeps a link planted at the probe name from being followed; any failure to create
  // the probe counts as no right to write.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fs::create_directories(home_apps, ec);
    return home_apps;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return system_apps;
}

Result<std::string> install_app(const fs::path& app, const InstallCtx& ctx) {
  const std::string name = app.filename().string();
  const fs::path target = applications_folder(ctx) / name;
  // An app already in place is asked to quit, given kQuitPause, then removed; each of these steps
  // ignores its own failure.
  if (anything_at(target)) {
    run_ignored("osascript", {"-e", quit_script(name)});
    std::this_thread::sleep_for(kQuitPause);
    std::error_code ec;
    fs::remove_all(target, ec);
  }
  if (auto ran = run_checked("ditto", {utf8::path_text(app), utf8::path_text(target)}, "ditto"); !ran) {
    return Err{ran.error()};
  }
  // The quarantine attribute is removed recursively from the copied bundle; failure is ignored.
  run_ignored("xattr", {"-dr", "com.apple.quarantine", utf8::path_text(target)});
  ctx.log_line("installed to " + utf8::path_text(target));
  return std::string("Installed");
}

// What the mounted image holds: the first .app and the first .pkg in the
// order the file system lists them.
struct ImageContents {
  std::optional<fs::path> app;
  std::optional<fs::path> pkg;
};

Result<ImageContents> list_image(const fs::path& mount) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(mount.c_str()), ::closedir);
  if (!dir) return Err{"read dmg: " + last_sys_error()};
  ImageContents found;
  for (;;) {
    // errno is cleared before each readdir so that a null return can be told apart: errno still 0
    // means the end, anything else a read error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Err{"read dmg: " + last_sys_error()};
      break;
    }
    // The lossy text is used only for matching; the stored paths are built from the raw `d_name`,
    // so names that are not UTF-8 keep their bytes.
    const std::string name = utf8::lossy(entry->d_name);
    if (name == "." || name == "..") continue;
    // Only the first match of each kind in listing order is kept; later ones are ignored.
    if (!found.app && text::ends_with(name, ".app")) found.app = mount / entry->d_name;
    if (!found.pkg && text::ends_with(name, ".pkg")) found.pkg = mount / entry->d_name;
  }
  return found;
}

Result<std::string> install_dmg(const fs::path& source, const InstallCtx& ctx) {
  std::error_code ec;
  const fs::path mount =
      fs::temp_directory_path(ec) / ("veltrane-dmg-" + std::to_string(::getpid()));
  fs::create_directories(mount, ec);
  const std::string mount_text = utf8::path_text(mount);
  // A failed attach returns at once, with no detach attempted.
  if (auto attached = run_checked("hdiutil",
                                  {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                                   mount_text, utf8::path_text(source)},
                                  "hdiutil attach");
      !attached) {
    return Err{attached.error()};
  }

  // The default stays when the image has neither an .app nor a .pkg; an .app is preferred when
  // both are present.
  Result<std::string> result = Err{std::string(msg::kNoApp)};
  if (auto contents = list_image(mount); !contents) {
    result = Err{contents.error()};
  } else if (contents->app) {
    result = install_app(*contents->app, ctx);
  } else if (contents->pkg) {
    result = install_pkg(utf8::path_text(*contents->pkg), ctx);
  }

  // Detaching runs whatever the outcome above; a failed or non-zero plain detach is followed by a
  // forced one, whose outcome is ignored.
  auto detached = run_capture("hdiutil", {"detach", mount_text, "-quiet"}, false);
  if (!detached || detached->code != 0) run_ignored("hdiutil", {"detach", mount_text, "-force", "-quiet"});
  return result;
}

}  // namespace

bool is_permission_error(std::string_view text) {
  // The first letter is left off so "Permission denied" and "permission denied" both match; any
  // substring match counts.
  return text::contains(text, "(os error 13)") || text::contains(text, "(os error 5)") ||
         text::contains(text, "ermission denied") || text::contains(text, "Access is denied");
}

bool msi_per_user(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // Each argument must equal the whole setting after lowering ASCII letters:
    // "MsiInstallPerUser=1" matches, while " MSIINSTALLPERUSER=1" or "MSIINSTALLPERUSER=0" do not.
    if (text::ascii_lower(arg) == "msiinstallperuser=1") return true;
  }
  return false;
}

namespace {

// copy_file, each failure with its cause: a full disk, or a folder that
// cannot be written, names the destination's folder.
Result<void, Failure> copy_into(const fs::path& source, const fs::path& dest, JobProgress& progress) {
  // Exceptions from path, string or buffer handling become a "copy task:" failure with no cause,
  // instead of leaving the worker's call.
  try {
    if (dest.has_parent_path()) {
      if (auto made = make_dirs(dest.parent_path()); !made) return made;
    }
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return failed("open " + utf8::path_text(source) + ": " + last_sys_error());
    // Reset before the first chunk, so the counter follows this copy only.
    progress.verified.store(0);
    const fs::path part = dest.native() + ".part";
    // O_TRUNC starts a leftover .part file over, O_NOFOLLOW refuses a link at that path, and 0666
    // is reduced by the umask.
    UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) {
      const int error = errno;
      return failed("create " + utf8::path_text(part) + ": " + sys_error_text(error), system_cause(error, part));
    }
    // Write failures name the .part file, so a full disk points at the destination's folder.
    const auto write_failed = [&part](int error) {
      return failed("write " + utf8::path_text(part) + ": " + sys_error_text(error), system_cause(error, part));
    };

    const auto buffer = std::make_unique<char[]>(kCopyBuffer);
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.get(), kCopyBuffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        // A read failure concerns the source, so it carries no cause.
        return failed("read: " + last_sys_error());
      }
      if (got == 0) break;
      std::size_t written = 0;
      while (written < static_cast<std::size_t>(got)) {
        const ssize_t n = ::write(out.get(), buffer.get() + written,
                                  static_cast<std::size_t>(got) - written);
        if (n < 0) {
          if (errno == EINTR) continue;
          return write_failed(errno);
        }
        written += static_cast<std::size_t>(n);
      }
      // Counted only after the whole chunk has been written, so `verified` never runs ahead of the
      // data in the .part file.
      progress.verified.fetch_add(static_cast<std::uint64_t>(got));
    }
    // A failed close can be a write that never reached the disk.
    if (::close(out.release()) != 0) return write_failed(errno);
    ::unlink(dest.c_str());
    // A failed rename names the destination's parent folder as its cause; the .part file is left
    // in place.
    if (::rename(part.c_str(), dest.c_str()) != 0) {
      const int error = errno;
      return failed("finalize " + utf8::path_text(dest) + ": " + sys_error_text(error),
                    system_cause(error, dest.parent_path()));
    }
    return {};
  } catch (const std::exception& e) {
    return failed(std::string("copy task: ") + e.what());
  }
}

}  // namespace

Result<void> copy_file(const fs::path& source, const fs::path& dest, JobProgress& progress) {
  // The public form drops the cause and keeps the failure's text.
  if (auto copied = copy_into(source, dest, progress); !copied) return Err{copied.error().text};
  return ok();
}

Result<void> apt_install(const std::vector<fs::path>& debs, const InstallCtx& ctx,
                         JobProgress* progress) {
  elevated::op::Apt apt;
  for (const auto& deb : debs) {
    std::error_code ec;
    // Relative paths are resolved against the current working folder: "cache/x.deb" run from /work
    // becomes "/work/cache/x.deb"; a path that cannot be resolved stops the call before the helper
    // is asked.
    const fs::path absolute = fs::absolute(deb, ec);
    if (ec) return Err{utf8::path_text(deb) + ": " + sys_error_text(ec.value())};
    apt.debs.push_back(utf8::path_text(absolute));
  }
  // All packages go into one Apt operation in one task, so the helper runs a single transaction.
  return elevated::elevated_helper_call(elevated::Task{{std::move(apt)}}, progress, ctx.terminal);
}

Result<std::string, Failure> install_artifact(const fs::path& source, const Artifact& artifact,
                                              const InstallCtx& ctx, JobProgress& progress, bool movable) {
  // The methods whose failures name no cause give their text alone.
  const auto plain = [](Result<std::string> done) -> Result<std::string, Failure> {
    if (!done) return failed(done.error());
    return std::move(*done);
  };
  std::vector<std::string> args;
  args.reserve(artifact.args.size());
  // Arguments are expanded for every method, even those that never pass them on.
  for (const auto& arg : artifact.args) args.push_back(paths::expand_placeholders(arg, ctx.dirs));

  const std::string& method = artifact.method;
  // Comparison is exact: "Store" or "DEB" falls through to the unknown-method failure.
  if (method == "none") return std::string("Ready");
  if (method == "store") return place_file(source, artifact, ctx, progress, movable);
  if (method == "tar" || method == "zip") return plain(unpack(source, artifact, ctx));
  if (method == "appimage") return plain(install_appimage(source, artifact, ctx, progress));
  if (method == "deb") {
    // The progress given here lets the package manager's percentage advance this job.
    if (auto done = apt_install({source}, ctx, &progress); !done) return failed(done.error());
    return std::string("Package installed");
  }
  if (method == "exe") return plain(run_setup(utf8::path_text(source), args, ctx, false));
  if (method == "nsis") return plain(install_nsis(source, artifact, args, ctx));
  if (method == "msi") return plain(install_msi(source, args, ctx));
  if (method == "pkg") return plain(install_pkg(utf8::path_text(source), ctx));
  if (method == "dmg") return plain(install_dmg(source, ctx));
  return failed(msg::unknown_method(method));
}

}  // namespace veltrane::installer::install

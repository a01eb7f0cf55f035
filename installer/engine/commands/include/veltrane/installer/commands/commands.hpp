#pragma once
// The command runner: every outside program the installer starts for an
// install goes through these four operations. No shell anywhere: a program
// and its arguments are passed on unchanged. Every failure is one text; a
// text that comes from the operating system ends in " (os error N)", which
// the permission checks of the install methods rely on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/commands/install_ctx.hpp"

namespace veltrane::installer::install {

// A program that ran to its end. The texts are the program's output decoded
// as UTF-8 (invalid sequences replaced by U+FFFD), empty in interactive mode;
// `code` is -1 when a signal ended the program.
struct CommandOutput {
  std::string out;
  std::string err;
  int code = 0;
};

// Starts `program` with `args` and waits for it. Interactive: the installer's
// own standard streams, in the installer's foreground process group (so sudo
// can ask for a password). Captured: standard input is /dev/null, both
// outputs are read to their end. A start or wait failure gives
// "{program}: {system message} (os error N)".
Result<CommandOutput> run_capture(const std::string& program, const std::vector<std::string>& args,
                                  bool interactive);

// Code 0: success. Otherwise "{name} exited with code {code}: {line}" with
// the last line of trimmed stderr (else of stdout), or
// "{name} exited with code {code}" when both are blank.
Result<void> check_output(CommandOutput output, std::string_view name);

// A name with a slash: itself when anything exists there. A bare name: the
// first PATH entry holding a regular file of that name; none when PATH is
// unset or nothing matches.
std::optional<std::string> which(std::string_view name);

// Runs one command with administrator rights: directly when `id -u` prints 0;
// else through pkexec (captured) when a display is present, the installer is
// not in terminal mode and pkexec is found; else through sudo (interactive in
// terminal mode). pkexec ending 126 or 127 gives "Administrator
// authentication was cancelled"; other results are judged by check_output
// with `program` as the name.
Result<void> run_elevated_once(const std::string& program, const std::vector<std::string>& args,
                               const InstallCtx& ctx);

}  // namespace veltrane::installer::install

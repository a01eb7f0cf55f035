#pragma once
// Installation by method: once the worker holds a verified local file for an
// artifact, install_artifact puts it in place as the artifact's `method`
// says (compared exactly, case-sensitive):
//
//   none      nothing                                           "Ready"
//   store     placed into `dest` (default {models})             "Ready"
//   tar, zip  unpacked with tar -xf into `dest` ({models})      "Unpacked"
//   appimage  copied into `dest` (~/Applications), chmod 755    "Installed"
//   deb       apt_install with this one file                    "Package installed"
//   exe       run with the arguments                            "Installed"
//   nsis      run with /S, the arguments, /D=<dest> last        "Installed"
//   msi       msiexec /i … /qn /norestart, elevated unless
//             per-user                                          "Installed"
//   pkg       installer -pkg … -target / as administrator       "Package installed"
//   dmg       attach, install the .app (or the .pkg), detach    "Installed" /
//                                                               "Package installed"
//   other     "unknown install method '{method}'"
//
// The artifact's `args` are expanded before the method; only exe, nsis and
// msi pass them on. Log lines go to the context's sink. Administrator work
// goes through the privileged helper (Debian packages, a `store` placement
// refused for lack of rights) or one-shot elevation (exe, nsis, msi, pkg,
// dmg's package).
//
// Blocking: each call runs on the caller's thread (the component worker's)
// until the method has ended. No state between calls.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/commands/install_ctx.hpp"
#include "veltrane/installer/core/failure_cause.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer::install {

// Installs one artifact from `source`. `movable`: the source may be moved
// into place instead of copied. Success: the method's message. A failure of
// `store` to place the file carries its cause (a full disk, or a folder that
// cannot be written, names the destination's folder); the others name none.
Result<std::string, Failure> install_artifact(const std::filesystem::path& source,
                                                     const Artifact& artifact, const InstallCtx& ctx,
                                                     JobProgress& progress, bool movable);

// One apt-get transaction for all `debs`, through the privileged helper.
// Every path is made absolute first (against the working folder), so a
// relative payload or cache folder still installs. `progress` (may be null)
// follows the package manager's percentage of its `total`.
Result<void> apt_install(const std::vector<std::filesystem::path>& debs, const InstallCtx& ctx,
                         JobProgress* progress);

// Copies `source` to `dest` through "<dest>.part" (parent folders created),
// raising `progress.verified` after every 4 MiB write; the destination is
// replaced only by the final rename, and on failure stays as it was (the
// .part file is left behind). A link planted at the .part path is not
// followed.
Result<void> copy_file(const std::filesystem::path& source, const std::filesystem::path& dest,
                       JobProgress& progress);

// The text holds "(os error 13)", "(os error 5)", "ermission denied" or
// "Access is denied".
bool is_permission_error(std::string_view text);

// An argument equal to "MSIINSTALLPERUSER=1", ASCII case ignored.
bool msi_per_user(const std::vector<std::string>& args);

}  // namespace veltrane::installer::install

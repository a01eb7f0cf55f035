#pragma once
// What the failed components of an install need before another run can
// bring them, said once for both faces. The rule from a failure's cause to
// its mend (which causes name something to mend first, which deleted the
// download, which only a server can mend, and what each needs named) is
// here alone; the snapshot carries its words as `mends`, and each face adds
// only its own tail to them ("then rerun", "then run setup again") and says
// in its own words what another run does.
//
// Two steps: classify_mends sorts the failures by what they need, each
// folder, file, holder and owner once; say_mends words that.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/core/failure_cause.hpp"

namespace veltrane::installer::engine {

// One component in error, as the mends read it.
struct FailedComponent {
  std::string name;    // the component's name in the manifest
  FailureCause cause;  // none for a failure another run mends, and for a stop
};

// What the failures need, sorted, in the order the components came: folders,
// files, holders and owners each once; components by name.
struct Mends {
  std::vector<std::string> full;        // folders to free space on
  std::vector<std::string> unwritable;  // folders and files to make writable
  std::vector<long> holders;            // installers (pids) to let finish
  std::vector<std::string> taken;       // folders another installer holds, the holder unnamed
  std::vector<std::string> in_the_way;  // what to remove
  std::vector<std::pair<std::string, std::vector<std::string>>> unreadable;  // owner, lock files
  std::vector<std::string> deleted;     // components whose downloads were deleted
  bool deleted_by_length = false;       // one of those came out longer than the file
  std::vector<std::string> no_resume;   // components whose server does not resume
  std::vector<std::string> redirects;   // … whose server redirects past following
  std::vector<std::string> sizes;       // … whose server names another size
  std::uint64_t resume = 0;             // failures another run resumes

  friend bool operator==(const Mends&, const Mends&) = default;
};

// The largest process id (pid_t): a holder's pid is named only from 1 to it.
inline constexpr long kPidMax = 0x7fffffffL;

// The failures sorted by what they need. A cause whose mend needs a folder
// or file and names none, a holder's pid out of range (then its folder is
// named), and a failure without a cause are failures another run resumes.
Mends classify_mends(const std::vector<FailedComponent>& failed);

// The words of the mends, as the snapshot carries them:
//   {"first": [what to mend before another run, each to be followed by the
//              face's "then …": "free space on {folders}", "make {paths}
//              writable", "let the installer with pid {n} finish, or bring
//              it back with fg if it is stopped,", "let the other installer
//              downloading into {folders} finish, …", "remove {paths}",
//              "have {owner} remove {paths} or make it readable"],
//    "deleted": null, or {"count": n, "check": "checksum" (or "check" when
//               one came out longer than the file), "words": "the download
//               of {names} failed its checksum and was deleted"},
//    "resume": the number of failures another run resumes,
//    "servers": [what only a server can mend, whole: "the server of {names}
//                does not resume and its link keeps dropping: try later or
//                over a steadier connection", "… answers with redirects that
//                cannot be followed: try later", "… sends a file of another
//                size than the manifest says: try later"]}
// Plural forms for several; folders and files joined with ", " and a last
// " and "; names (each cut to 80 characters) up to four, else three and
// "and {n} more".
json say_mends(const Mends& mends);

}  // namespace veltrane::installer::engine

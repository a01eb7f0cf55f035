#include "veltrane/installer/core/mends.hpp"

#include <algorithm>

#include "veltrane/common/utf8.hpp"

namespace veltrane::installer::engine {

namespace {

using Kind = FailureCause::Kind;

// What a cause needs before another run can bring its file.
enum class Mend : std::uint8_t {
  resume,         // nothing: another run resumes, or tries again
  free_space,     // free space on its folder
  make_writable,  // make its folder or file writable
  let_finish,     // let the installer that holds its folder finish
  remove,         // remove what is in the way
  owner_removes,  // have the lock file's owner remove it
  deleted,        // nothing: the download was deleted, another run brings it again
  server,         // nothing here: only the server can mend it
};

struct Rule {
  Mend mend;
  bool names_path;  // the mend needs the cause's folder or file
};

// The one table from a cause to its mend. A kind added to FailureCause
// without a row here stops the build (every kind is a case).
Rule rule_of(Kind kind) {
  switch (kind) {
    case Kind::none: return {Mend::resume, false};
    case Kind::disk_full: return {Mend::free_space, true};
    case Kind::not_writable: return {Mend::make_writable, true};
    case Kind::folder_taken: return {Mend::let_finish, true};
    case Kind::in_the_way: return {Mend::remove, true};
    case Kind::lock_unreadable: return {Mend::owner_removes, true};
    case Kind::checksum: return {Mend::deleted, false};
    case Kind::too_long: return {Mend::deleted, false};
    case Kind::no_resume: return {Mend::server, false};
    case Kind::redirects: return {Mend::server, false};
    case Kind::sizes_disagree: return {Mend::server, false};
  }
  return {Mend::resume, false};
}

template <typename T>
void add_once(std::vector<T>& list, T item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// A name in a sentence: at most this many characters (Unicode scalar
// values), else its first ones and "…".
constexpr std::size_t kNameMax = 80;
// A sentence names this many components, and counts the rest, when it would
// name more than one more.
constexpr std::size_t kNamesShown = 3;

std::string cut_name(const std::string& name) {
  std::size_t count = 0;
  std::size_t cut = 0;  // where the first kNameMax - 1 end
  for (std::size_t pos = 0; pos < name.size(); ++count) {
    if (count == kNameMax - 1) cut = pos;
    (void)utf8::next_code_point(name, pos);
  }
  if (count <= kNameMax) return name;
  return name.substr(0, cut) + "…";
}

// Up to four names in full, else three and "and {n} more".
std::string name_list(const std::vector<std::string>& names) {
  const std::size_t shown = names.size() <= kNamesShown + 1 ? names.size() : kNamesShown;
  std::string list;
  for (std::size_t i = 0; i < shown; ++i) list += (i ? ", " : "") + cut_name(names[i]);
  if (shown < names.size()) list += " and " + std::to_string(names.size() - shown) + " more";
  return list;
}

// Folders and files joined with ", " and a last " and ".
std::string and_list(const std::vector<std::string>& items) {
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return list;
}

}  // namespace

Mends classify_mends(const std::vector<FailedComponent>& failed) {
  Mends out;
  for (const FailedComponent& f : failed) {
    const FailureCause& cause = f.cause;
    const Rule rule = rule_of(cause.kind);
    if (rule.names_path && cause.path.empty()) {
      ++out.resume;
      continue;
    }
    switch (rule.mend) {
      case Mend::resume: ++out.resume; break;
      case Mend::free_space: add_once(out.full, cause.path); break;
      case Mend::make_writable: add_once(out.unwritable, cause.path); break;
      case Mend::let_finish:
        if (cause.pid && *cause.pid > 0 && *cause.pid <= kPidMax) {
          add_once(out.holders, *cause.pid);
        } else {
          add_once(out.taken, cause.path);
        }
        break;
      case Mend::remove: add_once(out.in_the_way, cause.path); break;
      case Mend::owner_removes: {
        auto at = std::find_if(out.unreadable.begin(), out.unreadable.end(),
                               [&](const auto& entry) { return entry.first == cause.owner; });
        if (at == out.unreadable.end()) at = out.unreadable.insert(out.unreadable.end(), {cause.owner, {}});
        add_once(at->second, cause.path);
        break;
      }
      case Mend::deleted:
        out.deleted.push_back(f.name);
        out.deleted_by_length = out.deleted_by_length || cause.kind == Kind::too_long;
        break;
      case Mend::server:
        (cause.kind == Kind::no_resume   ? out.no_resume
         : cause.kind == Kind::redirects ? out.redirects
                                         : out.sizes)
            .push_back(f.name);
        break;
    }
  }
  return out;
}

json say_mends(const Mends& m) {
  json first = json::array();
  if (!m.full.empty()) first.push_back("free space on " + and_list(m.full));
  if (!m.unwritable.empty()) first.push_back("make " + and_list(m.unwritable) + " writable");
  if (m.holders.size() == 1) {
    first.push_back("let the installer with pid " + std::to_string(m.holders.front()) +
                    " finish, or bring it back with fg if it is stopped,");
  } else if (m.holders.size() > 1) {
    std::vector<std::string> pids;
    for (const long pid : m.holders) pids.push_back(std::to_string(pid));
    first.push_back("let the installers with pids " + and_list(pids) +
                    " finish, or bring them back with fg if they are stopped,");
  }
  if (!m.taken.empty()) {
    first.push_back("let the other installer downloading into " + and_list(m.taken) +
                    " finish, or bring it back with fg if it is stopped,");
  }
  if (!m.in_the_way.empty()) first.push_back("remove " + and_list(m.in_the_way));
  for (const auto& [owner, files] : m.unreadable) {
    first.push_back("have " + (owner.empty() ? std::string("its owner") : owner) + " remove " + and_list(files) +
                    " or make " + (files.size() == 1 ? "it" : "them") + " readable");
  }

  json deleted = nullptr;
  if (!m.deleted.empty()) {
    const bool one = m.deleted.size() == 1;
    const std::string check = m.deleted_by_length ? "check" : "checksum";
    deleted = json::object();
    deleted["count"] = static_cast<std::uint64_t>(m.deleted.size());
    deleted["check"] = check;
    deleted["words"] = one ? "the download of " + name_list(m.deleted) + " failed its " + check + " and was deleted"
                           : "the downloads of " + name_list(m.deleted) + " failed their " + check +
                                 "s and were deleted";
  }

  json servers = json::array();
  if (!m.no_resume.empty()) {
    servers.push_back(m.no_resume.size() == 1
                          ? "the server of " + name_list(m.no_resume) +
                                " does not resume and its link keeps dropping: try later or over a steadier "
                                "connection"
                          : "the servers of " + name_list(m.no_resume) +
                                " do not resume and their links keep dropping: try later or over a steadier "
                                "connection");
  }
  if (!m.redirects.empty()) {
    servers.push_back((m.redirects.size() == 1 ? "the server of " + name_list(m.redirects) + " answers"
                                               : "the servers of " + name_list(m.redirects) + " answer") +
                      " with redirects that cannot be followed: try later");
  }
  if (!m.sizes.empty()) {
    servers.push_back(m.sizes.size() == 1
                          ? "the server of " + name_list(m.sizes) +
                                " sends a file of another size than the manifest says: try later"
                          : "the servers of " + name_list(m.sizes) +
                                " send files of other sizes than the manifest says: try later");
  }

  json out = json::object();
  out["first"] = std::move(first);
  out["deleted"] = std::move(deleted);
  out["resume"] = m.resume;
  out["servers"] = std::move(servers);
  return out;
}

}  // namespace veltrane::installer::engine

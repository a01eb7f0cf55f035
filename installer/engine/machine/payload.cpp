/*
 * Finds the installer's payload and copies files out of it. read_overlay checks the trailer at the
 * end of the executable and reads the JSON index just before it. read_index turns that index into
 * OverlayEntry records, which are keyed by name; without a readable trailer, find_payload falls
 * back to a list of candidate directories. For an artifact, plan_take works out paths without
 * touching the disk; take then uses a directory file as it is, reuses an earlier unpack of the
 * right size, or calls unpack_entry. unpack_entry copies through a temporary sibling, guarded by a
 * process-wide claim registry, and renames it into place.
 */
#include "veltrane/installer/machine/payload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "veltrane/common/json.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/machine/dirs.hpp"
#include "veltrane/installer/manifest/manifest_messages.hpp"

namespace veltrane::installer {

namespace fs = std::filesystem;

namespace {

// Compared against the last 8 bytes of the executable.
constexpr std::string_view kMagic = "VLTRNPLD";
constexpr std::uint64_t kTrailerSize = 16;
// Bounds the index allocation before any index byte is read.
constexpr std::uint64_t kMaxIndex = 16u << 20;  // 16 MiB
// Also the step at which progress is reported and cancel is tested.
constexpr std::size_t kCopyBlock = 4u << 20;    // 4 MiB

// ---- index reading -------------------------------------------------------

std::string describe(const json& v) {
  // Builds the value part of a type error, e.g. integer `5` or string "x"; dump keeps the JSON
  // quotes of strings.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Err wrong_type(const json& v, std::string_view expected) {
  return Err{manifest_messages::invalid_type(describe(v), expected)};
}

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  return v.get<std::string>();
}

Result<std::uint64_t> read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, so only negatives get here: -1 gives
  // "invalid value: integer `-1`, expected u64". Floats fall through to a type error.
  if (v.is_number_integer()) return Err{"invalid value: integer `" + v.dump() + "`, expected u64"};
  return wrong_type(v, "u64");
}

Result<std::optional<std::string>> read_optional_string(const json& v) {
  // A null sha256 means the same as leaving it out.
  if (v.is_null()) return std::optional<std::string>();
  auto s = read_string(v);
  if (!s) return Err{s.error()};
  return std::optional<std::string>(std::move(*s));
}

Result<OverlayEntry> read_record(const json& v) {
  OverlayEntry entry;
  if (v.is_array()) {
    const auto n = v.size();
    // The array form is positional (name, offset, len, optional sha256): ["a.gguf", 0, 10] reads,
    // while 2 or 5 elements are refused with different texts.
    if (n < 3) {
      return Err{"invalid length " + std::to_string(n) +
                 ", expected struct OverlayEntry with 3 or 4 elements"};
    }
    if (n > 4)
      return Err{"invalid length " + std::to_string(n) + ", expected fewer elements in array"};
    auto name = read_string(v[0]);
    if (!name) return Err{name.error()};
    auto offset = read_u64(v[1]);
    if (!offset) return Err{offset.error()};
    auto len = read_u64(v[2]);
    if (!len) return Err{len.error()};
    entry.name = std::move(*name);
    entry.offset = *offset;
    entry.len = *len;
    if (n == 4) {
      auto sha = read_optional_string(v[3]);
      if (!sha) return Err{sha.error()};
      entry.sha256 = std::move(*sha);
    }
    return entry;
  }
  if (!v.is_object()) return wrong_type(v, "struct OverlayEntry");
  // Duplicates were refused while parsing; unknown keys are ignored.
  const auto name = v.find("name");
  const auto offset = v.find("offset");
  const auto len = v.find("len");
  // Presence is checked in the order name, offset, len, and before any type, so the first absent
  // field in that order is reported.
  if (name == v.end()) return Err{"missing field `name`"};
  if (offset == v.end()) return Err{"missing field `offset`"};
  if (len == v.end()) return Err{"missing field `len`"};
  auto name_value = read_string(*name);
  if (!name_value) return Err{name_value.error()};
  auto offset_value = read_u64(*offset);
  if (!offset_value) return Err{offset_value.error()};
  auto len_value = read_u64(*len);
  if (!len_value) return Err{len_value.error()};
  entry.name = std::move(*name_value);
  entry.offset = *offset_value;
  entry.len = *len_value;
  if (const auto sha = v.find("sha256"); sha != v.end()) {
    auto sha_value = read_optional_string(*sha);
    if (!sha_value) return Err{sha_value.error()};
    entry.sha256 = std::move(*sha_value);
  }
  return entry;
}

// ---- reading the trailer --------------------------------------------------

Result<void> pread_exact(int fd, char* buf, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the file offset alone and may return fewer bytes; the loop continues from got,
    // and 0 means the file ended early.
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Err{last_sys_error()};
    if (r == 0) return Err{"unexpected end of file"};
    got += static_cast<std::size_t>(r);
  }
  return ok();
}

std::optional<Payload> read_overlay(const fs::path& exe) {
  UniqueFd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  // A negative st_size is refused before the cast to unsigned.
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kTrailerSize) return std::nullopt;
  std::array<char, kTrailerSize> trailer{};
  if (!pread_exact(fd.get(), trailer.data(), trailer.size(), size - kTrailerSize))
    return std::nullopt;
  // The first 8 trailer bytes hold the index length; the magic takes the last 8.
  if (std::string_view(trailer.data() + 8, 8) != kMagic) return std::nullopt;
  std::uint64_t index_len = 0;
  // Little-endian: byte 0 is least significant, so bytes 2A 00 00 00 00 00 00 00 give 42; the loop
  // starts at the highest byte and shifts it up.
  for (int i = 7; i >= 0; --i) {
    index_len = (index_len << 8) | static_cast<unsigned char>(trailer[static_cast<std::size_t>(i)]);
  }
  // L is bounded by 16 MiB first, so L + 16 cannot overflow. For a 100-byte file, L = 90 needs 106
  // bytes and is refused.
  if (index_len < 1 || index_len > kMaxIndex || index_len + kTrailerSize > size)
    return std::nullopt;
  std::string index(index_len, '\0');
  // The index ends right where the trailer starts.
  if (!pread_exact(fd.get(), index.data(), index.size(), size - kTrailerSize - index_len)) {
    return std::nullopt;
  }
  auto entries = payload::read_index(index);
  // A malformed index yields nothing, so find_payload quietly tries the directories instead.
  if (!entries) return std::nullopt;
  return Payload::overlay(exe, payload::index_by_name(*entries));
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

bool is_existing_directory(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- copying out -----------------------------------------------------------

// Two entries whose names differ only in their extension share a temporary
// name ("a.gguf" and "a.json" both copy through "a.unpacking"). Copies that
// would meet on one temporary file take turns instead of overwriting each
// other's bytes.
class TempClaims {
 public:
  // A function-local static: one registry per process, created once even under concurrent first
  // calls.
  static TempClaims& instance() {
    static TempClaims claims;
    return claims;
  }

  // Waits until no other copy uses `name`; false when cancelled meanwhile.
  bool acquire(const std::string& name, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mutex_);
    // Waits in 100 ms slices, so a cancel is noticed even without a notification; cancel is tested
    // only while another copy holds the name.
    while (held_.contains(name)) {
      if (cancel.load()) return false;
      freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    held_.insert(name);
    return true;
  }

  void release(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(name);
    }
    // Wakes every waiter; each one rechecks its own name under the lock.
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::string> held_;
};

class TempClaim {
 public:
  explicit TempClaim(std::string name) : name_(std::move(name)) {}
  ~TempClaim() { TempClaims::instance().release(name_); }
  TempClaim(const TempClaim&) = delete;
  TempClaim& operator=(const TempClaim&) = delete;

 private:
  std::string name_;
};

Result<void> write_bytes(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked; the pointer and count move on by what it took.
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Err{last_sys_error()};
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return ok();
}

Result<void> read_exact(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // Reads continue from the offset set by lseek, so consecutive calls walk through the entry.
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Err{last_sys_error()};
    if (r == 0) return Err{"unexpected end of file"};
    got += static_cast<std::size_t>(r);
  }
  return ok();
}


}  // namespace

Payload::Payload(bool overlay, fs::path path, PayloadIndex index)
    : overlay_(overlay), path_(std::move(path)), index_(std::move(index)) {}

Payload Payload::directory(fs::path dir) { return Payload(false, std::move(dir), {}); }

Payload Payload::overlay(fs::path exe, PayloadIndex index) {
  return Payload(true, std::move(exe), std::move(index));
}

std::string Payload::location() const { return utf8::path_text(path_); }

// A brand that is not an object, or has no string installerName, gives the platform name: "X"
// becomes "X Installer".
std::string installer_display_name(const Manifest& manifest) {
  if (manifest.brand.is_object()) {
    const auto name = manifest.brand.find("installerName");
    if (name != manifest.brand.end() && name->is_string()) return name->get<std::string>();
  }
  return manifest.platform.name + " Installer";
}

namespace payload {

Result<std::vector<OverlayEntry>> read_index(std::string_view bytes) {
  // The parser keeps the last of two equal keys; a record naming one of its
  // own fields twice is refused, so watch the keys of each record as they go.
  std::optional<std::string> duplicate;
  std::set<std::string> record_keys;
  // Object starts at depth 1 are the records of the root array, and keys at depth 2 are their
  // fields; deeper objects and unknown keys are not watched. Only the first duplicate is kept, and
  // returning true keeps every value.
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start && depth == 1) record_keys.clear();
    if (event == json::parse_event_t::key && depth == 2 && !duplicate) {
      const auto& key = parsed.get_ref<const std::string&>();
      const bool known = key == "name" || key == "offset" || key == "len" || key == "sha256";
      if (known && !record_keys.insert(key).second) duplicate = key;
    }
    return true;
  };
  // The payload travels with the installer, yet a copied or damaged one is
  // still text from outside: refuse deep nesting before it becomes a value.
  if (json_nesting_exceeds(bytes)) return Err{json_too_deep_error()};
  // The position of the first NUL goes into the message.
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) return Err{json_nul_byte_error(nul)};
  json root;
  try {
    root = json::parse(bytes, watch, true);
  } catch (const json::exception& e) {
    // The callback never aborts the parse, so this covers a duplicate that came before a later
    // syntax error; the earlier fault is reported.
    if (duplicate) return Err{"duplicate field `" + *duplicate + "`"};
    std::string what = e.what();
    // Drops the library's "[json.exception.parse_error.101] " prefix, leaving its message text.
    if (const auto close = what.find("] ");
        what.starts_with("[json.exception") && close != what.npos) {
      what.erase(0, close + 2);
    }
    return Err{what};
  }
  if (duplicate) return Err{"duplicate field `" + *duplicate + "`"};
  // A top-level object, for example, is described as "map".
  if (!root.is_array()) return wrong_type(root, "a sequence");
  std::vector<OverlayEntry> entries;
  entries.reserve(root.size());
  // The first bad record ends the read; no partial list is returned.
  for (const auto& record : root) {
    auto entry = read_record(record);
    if (!entry) return Err{entry.error()};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

PayloadIndex index_by_name(const std::vector<OverlayEntry>& entries) {
  PayloadIndex index;
  // insert_or_assign lets a second "a.gguf" record replace the first one's offset and length.
  for (const auto& entry : entries) index.insert_or_assign(entry.name, entry);
  return index;
}

Payload find_payload(const std::optional<fs::path>& exe, std::string_view display_name) {
  if (exe) {
    // An appended payload wins over every directory, VELTRANE_PAYLOAD_DIR included.
    if (auto overlay = read_overlay(*exe)) return std::move(*overlay);
  }
  // Without an executable path, exe_dir is empty and the candidates become relative, e.g.
  // "payload" and "../Resources/payload".
  const fs::path exe_dir = exe ? exe->parent_path() : fs::path();
  const fs::path name{std::string(display_name)};
  std::vector<fs::path> candidates;
  // An empty VELTRANE_PAYLOAD_DIR or APPDIR counts as unset: an empty path
  // would make the working directory the payload.
  if (auto dir = env_text("VELTRANE_PAYLOAD_DIR")) candidates.emplace_back(*dir);
  candidates.push_back(exe_dir / "payload");
  candidates.push_back(exe_dir / ".." / "Resources" / "payload");
  candidates.push_back(exe_dir / ".." / "lib" / name / "payload");
  if (auto appdir = env_text("APPDIR"))
    candidates.push_back(fs::path(*appdir) / "usr" / "lib" / name / "payload");
  candidates.push_back(fs::path("/usr/lib") / name / "payload");

  for (const auto& candidate : candidates) {
    if (!is_existing_directory(candidate)) continue;
    std::error_code ec;
    // When canonical fails, the candidate is kept as it was found.
    auto canonical = fs::canonical(candidate, ec);
    return Payload::directory(ec ? candidate : canonical);
  }
  // With no existing directory, the first candidate is still returned, so location() names a
  // place; lookups there find nothing.
  return Payload::directory(candidates.front());
}

std::optional<std::uint64_t> lookup(const Payload& payload, std::string_view file) {
  if (payload.is_overlay()) {
    // Index names are not checked as path components here; plan_take checks them before joining.
    const auto found = payload.index().find(std::string(file));
    if (found == payload.index().end()) return std::nullopt;
    return found->second.len;
  }
  if (!paths::is_plain_component(file)) return std::nullopt;
  struct stat st {};
  const auto path = payload.path() / std::string(file);
  // A missing name, a directory or any non-regular file counts as absent; stat follows links.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> unpack_entry(const fs::path& exe, std::uint64_t offset, std::uint64_t len,
                          const fs::path& dest, CopyProgress progress) {
  // A bare file name has no parent and is written in the working directory.
  if (dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Err{"mkdir: " + sys_error_text(ec.value())};
  }
  UniqueFd self(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  if (!self) return Err{"open self: " + last_sys_error()};
  // off_t is signed; a larger offset is reported as EINVAL instead of wrapping to a negative seek.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return Err{"seek: " + sys_error_text(EINVAL)};
  }
  if (::lseek(self.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Err{"seek: " + last_sys_error()};
  }

  // ".../m.gguf" copies through ".../m.unpacking"; a destination without extension gets
  // ".unpacking" appended.
  const fs::path temp = fs::path(dest).replace_extension("unpacking");
  // The claim is taken before the temporary file is opened, so a waiting copy never truncates
  // bytes another is writing. TempClaim is built only after success, so release matches an actual
  // acquire.
  if (!TempClaims::instance().acquire(temp.native(), progress.cancel)) return Err{"cancelled"};
  TempClaim claim(temp.native());

  // O_TRUNC discards leftovers of a failed earlier attempt.
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return Err{"create " + utf8::path_text(temp) + ": " + last_sys_error()};

  // The buffer is min(4 MiB, len); for len 0 it is empty, the loop is skipped and an empty file is
  // renamed into place.
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, len)));
  std::uint64_t left = len;
  while (left > 0) {
    if (progress.cancel.load()) {
      // The descriptor is closed before the file is unlinked.
      out.reset();
      ::unlink(temp.c_str());
      return Err{"cancelled"};
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, left));
    // A failed read or write leaves the temporary file; the next attempt
    // truncates it.
    if (auto r = read_exact(self.get(), buf.data(), n); !r)
      return Err{"read payload: " + r.error()};
    if (auto w = write_bytes(out.get(), buf.data(), n); !w) return Err{"write: " + w.error()};
    // done is only added to, never reset; take stores total before calling.
    progress.done.fetch_add(n);
    left -= n;
  }
  // close() is where a delayed write error shows; the copy is not complete
  // without it.
  if (::close(out.release()) != 0 && errno != EINTR) return Err{"write: " + last_sys_error()};

  std::error_code ec;
  // Removing first lets an empty directory at dest give way; rename onto a directory would be
  // refused.
  fs::remove(dest, ec);  // a failure shows in the rename
  // The temporary file is a sibling, so rename stays within one directory and replaces dest in a
  // single step.
  if (::rename(temp.c_str(), dest.c_str()) != 0) return Err{"finalize: " + last_sys_error()};
  return ok();
}

PayloadTake plan_take(const Payload& payload, std::string_view file, const std::string& cache_dir,
                      std::string_view channel) {
  PayloadTake plan;
  // For a directory, only the file name is checked; cache_dir and channel play no part, and the
  // file is not movable.
  if (!payload.is_overlay()) {
    if (auto checked = paths::check_file_name(file); !checked) {
      plan.file = Err{checked.error()};
    } else {
      plan.file = payload.path() / std::string(file);
    }
    return plan;
  }

  // Set even when the plan fails; take returns the error before it reads movable.
  plan.movable = true;
  const auto found = payload.index().find(std::string(file));
  // Checks run in this order: index membership, then channel, then file name. So "a/b", when
  // listed in the index, is refused as a file name, and an unlisted "../x" as not embedded.
  if (found == payload.index().end()) {
    plan.file = Err{std::string(file) + " is not embedded"};
  } else if (auto channel_ok = paths::check_channel(channel); !channel_ok) {
    plan.file = Err{channel_ok.error()};
  } else if (auto file_ok = paths::check_file_name(file); !file_ok) {
    plan.file = Err{file_ok.error()};
  } else {
    plan.entry = found->second;
    // Cache "/c", channel "stable" and file "m.gguf" give /c/stable/unpacked/m.gguf.
    plan.file = fs::path(cache_dir) / std::string(channel) / "unpacked" / std::string(file);
  }
  return plan;
}

Result<PayloadFile> take(const Payload& payload, const PayloadTake& plan, CopyProgress progress) {
  if (!plan.file) return Err{plan.file.error()};
  const fs::path& dest = *plan.file;
  if (!plan.entry) {
    struct stat st {};
    // Only existence is checked now; total and done are both set to the size, so progress shows
    // complete at once.
    if (::stat(dest.c_str(), &st) != 0) return Err{utf8::path_text(dest) + ": " + last_sys_error()};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    progress.total.store(size);
    progress.done.store(size);
    return PayloadFile{dest, plan.movable};
  }

  const OverlayEntry& entry = *plan.entry;
  progress.total.store(entry.len);
  struct stat st {};
  // Only the size is compared with the entry; the file's bytes are not read.
  if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) == entry.len) {
    progress.done.store(entry.len);
    return PayloadFile{dest, plan.movable};
  }
  // unpack_entry adds to done from its current value.
  if (auto copied = unpack_entry(payload.path(), entry.offset, entry.len, dest, progress);
      !copied) {
    return Err{copied.error()};
  }
  return PayloadFile{dest, plan.movable};
}

Result<PayloadFile> take_artifact(const Payload& payload, std::string_view file,
                                  const std::string& cache_dir, std::string_view channel,
                                  CopyProgress progress) {
  return take(payload, plan_take(payload, file, cache_dir, channel), progress);
}

}  // namespace payload

namespace paths {

Payload payload_dir(std::string_view display_name) {
  std::error_code ec;
  // read_symlink yields the running binary's path. On failure the executable is unknown, so only
  // directory candidates apply, and those are relative to the working directory.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return payload::find_payload(ec ? std::nullopt : std::optional<fs::path>(exe), display_name);
}

}  // namespace paths
}  // namespace veltrane::installer

#pragma once
// The records that cross between the unprivileged installer and its
// privileged helper (the installer's own executable run again as root).
// On the persistent channel every record is one line of compact JSON.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veltrane/common/result.hpp"

namespace veltrane::installer::elevated {

namespace op {

// Debian package files installed together in one apt-get transaction.
struct Apt {
  std::vector<std::string> debs;
  friend bool operator==(const Apt&, const Apt&) = default;
};

// The daemon's sealed provider-key store written into `dir`; `owner` (user
// or user:group) receives the two store files, none to decide from `dir`.
struct Keys {
  std::string dir;
  std::optional<std::string> owner;
  std::map<std::string, std::string> keys;  // provider id -> plain key
  friend bool operator==(const Keys&, const Keys&) = default;
};

// The file `src` put at `dest` (moved when `movable` and possible); `owner`
// none hands it to the invoking user.
struct Place {
  std::string src;
  std::string dest;
  std::optional<std::string> owner;
  bool movable = false;
  friend bool operator==(const Place&, const Place&) = default;
};

// A program (a path, or a name looked up on PATH) and its arguments.
struct Run {
  std::vector<std::string> argv;
  friend bool operator==(const Run&, const Run&) = default;
};

}  // namespace op

using Op = std::variant<op::Apt, op::Keys, op::Place, op::Run>;

struct Task {
  std::vector<Op> ops;
  friend bool operator==(const Task&, const Task&) = default;
};

// The installer's side: compact JSON, members in the record's own order
// (`ops`; `op` first in each operation), the `keys` members in ascending
// byte order, an absent owner written as null. No line feed.
std::string write_task(const Task& task);

// The helper's side: `op` anywhere among an operation's members, unknown
// members ignored, `owner` null or absent. A document that is not JSON, an
// operation without `op` or with an unknown one, a task without `ops`, or a
// member of the wrong type is a bad task; the error describes the fault
// (the helper answers "bad task: " followed by it). Bounded: the common JSON
// reader's depth limit applies.
Result<Task> read_task(std::string_view text);

}  // namespace veltrane::installer::elevated

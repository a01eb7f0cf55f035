#pragma once
// The provider-key stores: the daemon's sealed store (`secret.key` and
// `keys.json`, the "vtke:v1:" envelope the desktop program opens too) and
// the two coding assistants' settings files.
//
// A store that exists but cannot be read, or does not hold what it should,
// is never replaced: its keys would be lost. A failure for lack of rights
// carries the system's wording ("Permission denied (os error 13)"), which
// the writer takes as the sign to retry through the privileged helper.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/installer/machine/dirs.hpp"
#include "veltrane/installer/elevated/elevated_task.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer {
struct Engine;
}

namespace veltrane::installer::keys {

inline constexpr const char* kEnvelopePrefix = "vtke:v1:";

// Called with each new store file's descriptor before it is renamed into
// place (the helper sets the files' owner there).
using PrepareFile = std::function<void(int fd)>;

// Seals `keys` (provider id -> plain key) into `dir`/keys.json under the
// key in `dir`/secret.key, creating the folder and the key when missing.
// Members of other providers stay; each written member gets a fresh nonce.
// Both files are written complete with mode 0600 (exclusive temporary file,
// no link followed, synced, renamed). Writes are serialised within the
// process and, through a lock on the folder, between processes. Returns the
// number of keys sealed.
Result<std::size_t> seal_keys_file(const std::string& dir,
                                   const std::map<std::string, std::string>& keys,
                                   const PrepareFile& prepare = {});

// The outside effects of writing the stores, replaceable in tests.
struct StoreWriters {
  // Merges `value` into the JSON file at `path` (the assistants' settings).
  std::function<Result<void>(const std::string& path, const json& value)> merge_json;
  // Runs a task through the privileged helper.
  std::function<Result<void>(const elevated::Task& task)> elevated;
  // Runs a program with the installer's own standard streams and waits:
  // the system's error text when it cannot start, else its exit code (-1
  // for a signal).
  std::function<Result<int>(const std::vector<std::string>& argv)> run;
};

// The writers of a running installer: install::write_json_merge,
// elevated::elevated_helper_call with the `terminal` flag and no progress,
// and a program started with inherited streams.
StoreWriters default_writers(bool terminal);

// The provider-key map as saved: both sides trimmed, pairs with an empty
// side dropped.
std::map<std::string, std::string> clean_keys(const std::map<std::string, std::string>& keys);

// Writes `keys` into each store of `stores` in order and runs the
// after-write commands; returns one line per store written and per failure
// (failures begin with "⚠ "). A "vtke" store that `elevated` marks, or whose
// sealing fails for lack of rights ("denied", "(os error 13)", "(os error
// 5)"), is written through one privileged task; a store of any other format
// cannot be written that way and says so.
std::vector<std::string> write_stores(const std::map<std::string, std::string>& keys, bool share,
                                      const std::vector<KeyStoreTarget>& stores, const Dirs& dirs,
                                      const StoreWriters& writers);

}  // namespace veltrane::installer::keys

namespace veltrane::installer::engine {

// Cleans `keys`; with nothing left answers {"deferred": false, "log": []}
// and leaves the pending keys as they were. Otherwise the keys become the
// pending keys and are written now when the core is ready, or before commit
// when the desktop application is already installed; else they wait
// ({"deferred": true, "log": []}).
json save_keys(const std::shared_ptr<Engine>& engine, const std::map<std::string, std::string>& keys,
               bool share);

// Writes the pending keys, if any (taking them out), into the manifest's
// stores; logs every line under "keys" and returns the lines.
std::vector<std::string> save_keys_to_stores(const std::shared_ptr<Engine>& engine);

// The same with given writers (tests).
std::vector<std::string> save_keys_to_stores(const std::shared_ptr<Engine>& engine,
                                             const keys::StoreWriters& writers);

}  // namespace veltrane::installer::engine

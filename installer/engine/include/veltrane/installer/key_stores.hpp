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
#include <string>
#include <vector>

#include "veltrane/common/result.hpp"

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

}  // namespace veltrane::installer::keys

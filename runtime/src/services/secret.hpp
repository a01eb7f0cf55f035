#pragma once
// Sealing of the page's stored secrets under a per-user key.
//
// The key is 32 random bytes in `secret.key`, in the directory named by the
// application identifier below XDG_CONFIG_HOME (or HOME/.config). The sealed
// text is the shared layout of veltrane/common/sealed.hpp, without any
// prefix: the page adds and strips its own "vtke:v1:", so a prefixed text
// does not decode here.
//
// Every failure is one of the "vtke_…" texts. Nothing is cached between
// calls; the key file is created on first use, complete and 0600, and
// between processes the first key put in place wins.
#include <string>
#include <string_view>

#include "veltrane/common/result.hpp"
#include "veltrane/common/sealed.hpp"

namespace veltrane::runtime::secret {

// The key directory: "{XDG_CONFIG_HOME or HOME/.config}/{application id}".
// Fails with "vtke_no_home" when neither variable is set.
Result<std::string> key_dir();

// The sealing key, created on first use.
Result<sealed::Key> aead_key();

// Seals the plaintext under aead_key().
Result<std::string> encrypt(std::string_view plaintext);

// Opens a sealed text. Its shape is checked before the key is touched, so a
// text too short to be a blob never creates a key file.
Result<std::string> decrypt(std::string_view token);

}  // namespace veltrane::runtime::secret

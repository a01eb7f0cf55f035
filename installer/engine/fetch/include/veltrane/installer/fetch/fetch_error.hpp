#pragma once
// What went wrong in a download, and whether trying again can mend it. The
// transfer operations fail with a FetchError: the text the job reports, and
// the kind of fault, which alone decides whether an attempt is repeated.
#include <string>

#include "veltrane/common/result.hpp"

namespace veltrane::installer::fetch {

enum class Fault {
  network,    // the connection could not be made, broke or stalled
  server,     // an answer, but not the bytes asked for: a status, a wrong range, a short body
  refused,    // where the server sent us is not followed (a redirect to a file: address)
  local,      // our own side: a link or a FIFO at a download's name, a file that cannot
              // be created, opened or written (a full disk), a thread that cannot start
  size,       // the whole transfer does not have the file's size
  checksum,   // the whole file is not the one the manifest's SHA-256 names
  slow,       // the download stayed under the rate floor for a whole stretch
  cancelled,  // the job was cancelled
};

// Whether another attempt may succeed where this one failed: only after a
// network or server fault. Every other fault comes back the same however
// often it is tried, and fails the job at once with its reason.
constexpr bool retryable(Fault fault) { return fault == Fault::network || fault == Fault::server; }

struct FetchError {
  Fault fault = Fault::network;
  std::string text;
};

template <class T = void>
using FetchResult = Result<T, FetchError>;

inline Unexpected<FetchError> fetch_failure(Fault fault, std::string text) {
  return Unexpected<FetchError>(FetchError{fault, std::move(text)});
}

}  // namespace veltrane::installer::fetch

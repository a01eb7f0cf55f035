#pragma once
// What went wrong in a download, and whether trying again can mend it. The
// transfer operations fail with a FetchError: the text the job reports, the
// kind of fault, which alone decides whether an attempt is repeated, and
// what the failure needs before another run can bring the file (its cause,
// for the last line the user reads).
#include <string>
#include <utility>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/failure_cause.hpp"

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
  FetchError() = default;
  FetchError(Fault fault_in, std::string text_in, FailureCause cause_in = {})
      : fault(fault_in), text(std::move(text_in)), cause(std::move(cause_in)) {}

  Fault fault = Fault::network;
  std::string text;
  FailureCause cause;
};

template <class T = void>
using FetchResult = Result<T, FetchError>;

inline Unexpected<FetchError> fetch_failure(Fault fault, std::string text, FailureCause cause = {}) {
  return Unexpected<FetchError>(FetchError{fault, std::move(text), std::move(cause)});
}

}  // namespace veltrane::installer::fetch

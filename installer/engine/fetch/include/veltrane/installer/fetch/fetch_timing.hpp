#pragma once
// The waits of the downloader and the artifact jobs, in one place. The
// defaults are the installer's; tests shorten them (set_timing) so that
// retries and the resume record's saver run in milliseconds.
#include <chrono>
#include <cstdint>

namespace veltrane::installer::fetch {

struct Timing {
  // Retry n (1 to 5) of a download after a request that brought nothing
  // waits attempt_backoff × 2^n (a whole stream's attempt), or
  // segment_backoff × 2^n (one segment's request).
  std::chrono::milliseconds attempt_backoff{400};
  std::chrono::milliseconds segment_backoff{300};
  // The resume record is rewritten this often while segments run.
  std::chrono::milliseconds saver_period{1500};
  // A background job re-tests the foreground downloads at least this often.
  std::chrono::milliseconds background_poll{500};
  // Limit for each URL's HEAD when a job chooses among its URLs.
  std::chrono::milliseconds mirror_probe_limit{8000};
  // Limit of one HEAD probe.
  std::chrono::milliseconds head_limit{10'000};
  // The rate floor: a download that brings fewer than rate_floor bytes a
  // second over a stretch of rate_window fails.
  std::uint64_t rate_floor = 1000;
  std::chrono::milliseconds rate_window{120'000};
  // A pause this long between two looks at the floor (made many times a
  // second while a request runs, and at least once a second while it
  // waits) is time in which the program did not run: it was stopped
  // (SIGSTOP, Ctrl-Z). It is not measured: the stretch starts again after it.
  std::chrono::milliseconds run_gap{10'000};
};

// The current waits (a copy). Safe from any thread.
Timing timing();
// Replaces the waits; meant for tests, before any job runs.
void set_timing(const Timing& timing);

}  // namespace veltrane::installer::fetch

#pragma once
// The daemon's model routes as the stand-in fakes them: the installed weight
// files, a download table that moves one step each time it is read, and
// pinned bundles.
//
//   GET    /admin/models                          {"models_dir", "models": [{"name", "size_bytes"}]}
//   DELETE /admin/models/{filename}               404 {"error": "model_not_found:{name}"} when absent
//   POST   /admin/models/download                 {"url", "filename", "sha256"?}
//   GET    /admin/models/downloads                the table, advanced one step first
//   POST   /admin/models/bundles/download         a bundle object with a text `name`; answers its `key`
//   POST   /admin/models/bundles/{bundle}/verify  body must be an object; {"ok", "bundle", …}
//
// No byte is fetched: `url` is only remembered. Each download walks through
// "queued", then `DownloadPlan::downloading_polls` reads of "downloading"
// with the bytes rising, then "verifying", then "done" (the file is
// installed, the bundle known) or, when planned to fail, "error". A test
// plans the next download's course with `plan_next_download`.
//
// Thread-safe: one lock around the state.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/http.hpp"
#include "standin/router.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::standin {

struct DownloadPlan {
  unsigned downloading_polls = 3;
  std::uint64_t total_bytes = 4 * 1024 * 1024;
  // Without it the rows carry no `total_bytes`.
  bool report_total = true;
  // Set: the download ends in "error" with this text as its `error` (an empty
  // text: a row without `error`).
  std::optional<std::string> fail_with;
};

class ModelsApi {
 public:
  explicit ModelsApi(std::string models_dir = "/var/lib/veltrane/models");

  void mount(Router& router);

  // Two installed files for `make run`.
  void seed_demo();

  // For tests.
  void add_installed(std::string name, std::uint64_t size_bytes);
  std::vector<std::string> installed() const;
  void plan_next_download(DownloadPlan plan);
  // Reads of the download table so far.
  std::size_t polls() const;
  // The body of the last download request, file or bundle (null before one).
  json last_download_request() const;

 private:
  struct Installed {
    std::string name;
    std::uint64_t size_bytes = 0;
  };
  struct Download {
    std::string key;  // the row's `filename`
    bool bundle = false;
    std::string bundle_name;
    DownloadPlan plan;
    unsigned reads = 0;
    bool finished = false;
  };

  json row_locked(const Download& d) const;
  void advance_locked(Download& d);
  void install_locked(std::string name, std::uint64_t size_bytes);

  Response list(const Request&);
  Response remove(const std::string& filename);
  Response download_file(const Request&);
  Response downloads(const Request&);
  Response download_bundle(const Request&);
  Response verify_bundle(const Request&, const std::string& bundle);

  mutable std::mutex mutex_;
  std::string models_dir_;
  std::vector<Installed> installed_;
  std::vector<Download> downloads_;
  std::vector<std::string> bundles_ok_;
  std::vector<std::string> bundles_failed_;
  std::optional<DownloadPlan> next_plan_;
  std::size_t polls_ = 0;
  json last_download_request_;
};

}  // namespace veltrane::standin

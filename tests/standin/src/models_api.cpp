/*
 * Serves an in-memory model store over the admin routes. It keeps a list of installed files, a
 * table of downloads that move forward only when the table is polled, and two lists of bundle
 * outcomes that the verify route reports. mount wraps every handler so it runs under mutex_, which
 * is why the route methods and the *_locked helpers touch state without locking, while the public
 * setters lock for themselves. A test may queue one DownloadPlan; the next file or bundle download
 * takes it, and later ones fall back to a default plan. Finished file downloads join the installed
 * list, and finished bundles land in bundles_ok_ or bundles_failed_.
 */
#include "standin/models_api.hpp"

#include <algorithm>
#include <utility>

#include "standin/errors.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::standin {

namespace {

// Accepts only a bare name: not empty, not a dot entry, and with no forward or back slash, so it
// names no other directory.
bool plain_filename(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Only exactly 64 lowercase hex digits pass; uppercase letters are rejected.
bool sha256_hex(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Returns a pointer into doc for a string member, or nullptr when doc is not an object, the key is
// absent or the value is not a string; the pointer is valid only as long as doc.
const std::string* text_member(const json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

ModelsApi::ModelsApi(std::string models_dir) : models_dir_(std::move(models_dir)) {}

void ModelsApi::mount(Router& router) {
  // Each wrapped handler holds mutex_ for its whole run, so the route methods below need no
  // locking of their own.
  auto route = [this](auto fn) {
    return [this, fn](const Request& request, const PathParams& params) {
      std::lock_guard lock(mutex_);
      return fn(request, params);
    };
  };
  // The router fills every placeholder of a matched pattern, so the name is looked up only on
  // routes that declare it.
  auto param = [](const PathParams& params, std::string_view name) { return params.find(name)->second; };

  router.add("GET", "/admin/models", route([this](const Request& r, const PathParams&) { return list(r); }));
  router.add("GET", "/admin/models/downloads",
             route([this](const Request& r, const PathParams&) { return downloads(r); }));
  router.add("POST", "/admin/models/download",
             route([this](const Request& r, const PathParams&) { return download_file(r); }));
  router.add("DELETE", "/admin/models/{filename}",
             route([this, param](const Request&, const PathParams& p) { return remove(param(p, "filename")); }));
  router.add("POST", "/admin/models/bundles/download",
             route([this](const Request& r, const PathParams&) { return download_bundle(r); }));
  router.add("POST", "/admin/models/bundles/{bundle}/verify",
             route([this, param](const Request& r, const PathParams& p) { return verify_bundle(r, param(p, "bundle")); }));
}

// Calling this again only rewrites the two sizes, since install_locked replaces by name.
void ModelsApi::seed_demo() {
  std::lock_guard lock(mutex_);
  install_locked("qwen2.5-7b-instruct-q4_k_m.gguf", 4683073184);
  install_locked("nomic-embed-text-v1.5.f16.gguf", 274290560);
}

void ModelsApi::add_installed(std::string name, std::uint64_t size_bytes) {
  std::lock_guard lock(mutex_);
  install_locked(std::move(name), size_bytes);
}

std::vector<std::string> ModelsApi::installed() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& m : installed_) out.push_back(m.name);
  return out;
}

// Only the next download, file or bundle, uses this plan; a second call before then replaces it.
void ModelsApi::plan_next_download(DownloadPlan plan) {
  std::lock_guard lock(mutex_);
  next_plan_ = std::move(plan);
}

std::size_t ModelsApi::polls() const {
  std::lock_guard lock(mutex_);
  return polls_;
}

json ModelsApi::last_download_request() const {
  std::lock_guard lock(mutex_);
  return last_download_request_;
}

// ----- State helpers (lock held) -----

void ModelsApi::install_locked(std::string name, std::uint64_t size_bytes) {
  // Upsert by name: an existing entry keeps its place and takes the new size, so list shows files
  // in first-install order.
  const auto it = std::find_if(installed_.begin(), installed_.end(), [&](const Installed& m) { return m.name == name; });
  if (it != installed_.end()) {
    it->size_bytes = size_bytes;
  } else {
    installed_.push_back(Installed{std::move(name), size_bytes});
  }
}

// One read of the table moves an unfinished download one step.
void ModelsApi::advance_locked(Download& d) {
  if (d.finished) return;
  ++d.reads;
  // With n = downloading_polls, reads 1 is queued, 2 to n+1 downloading, n+2 verifying, and reads
  // n+3 finishes it; e.g. n = 2 ends on the fifth poll. reads stops rising after that, so later
  // rows stay final.
  if (d.reads < d.plan.downloading_polls + 3) return;
  d.finished = true;
  const bool failed = d.plan.fail_with.has_value();
  // A bundle records its outcome by name and can appear more than once in either list; a file
  // joins installed_ only on success, sized to total_bytes.
  if (d.bundle) {
    (failed ? bundles_failed_ : bundles_ok_).push_back(d.bundle_name);
  } else if (!failed) {
    install_locked(d.key, d.plan.total_bytes);
  }
}

json ModelsApi::row_locked(const Download& d) const {
  const unsigned n = d.plan.downloading_polls;
  const std::uint64_t total = d.plan.total_bytes;
  std::string state;
  std::uint64_t received = 0;
  if (d.reads <= 1) {
    state = "queued";
  } else if (d.reads <= n + 1) {
    state = "downloading";
    // Progress steps by integer division: total 100 with n = 3 gives 33 then 66, and the last
    // downloading read is forced to the full 100 so the remainder is not lost.
    received = n == 0 ? total : total / n * (d.reads - 1);
    if (d.reads == n + 1) received = total;
  } else if (d.reads == n + 2) {
    state = "verifying";
    received = total;
  } else {
    state = d.plan.fail_with ? "error" : "done";
    received = total;
  }
  json row{{"filename", d.key}, {"state", state}, {"received_bytes", received}};
  // total_bytes appears only when the plan asks for it; received_bytes is always present.
  if (d.plan.report_total) row["total_bytes"] = total;
  // An error plan with an empty message still shows state error, but with no error field.
  if (state == "error" && !d.plan.fail_with->empty()) row["error"] = *d.plan.fail_with;
  return row;
}

// ----- Routes (lock held by the route wrapper) -----

Response ModelsApi::list(const Request&) {
  // Models come out in installed_ order, next to the configured directory.
  json models = json::array();
  for (const auto& m : installed_) models.push_back(json{{"name", m.name}, {"size_bytes", m.size_bytes}});
  return json_reply(200, json{{"models_dir", models_dir_}, {"models", models}});
}

Response ModelsApi::remove(const std::string& filename) {
  const auto it =
      std::find_if(installed_.begin(), installed_.end(), [&](const Installed& m) { return m.name == filename; });
  // Removing drops only the list entry; download rows and bundle outcomes are left as they are.
  if (it == installed_.end()) return error_reply(404, model_not_found(filename));
  installed_.erase(it);
  return json_reply(200, json{{"ok", true}, {"deleted", filename}});
}

Response ModelsApi::download_file(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  const std::string* url = text_member(*body, "url");
  const std::string* filename = text_member(*body, "filename");
  if (!url || !filename) return error_reply(400, download_body_invalid());
  if (!plain_filename(*filename)) return error_reply(400, filename_not_plain());
  // sha256 is optional, but once present it must be a lowercase hex string; a number or null fails
  // as well.
  if (body->contains("sha256")) {
    const std::string* digest = text_member(*body, "sha256");
    if (!digest || !sha256_hex(*digest)) return error_reply(400, sha256_invalid());
  }
  // Only requests that passed validation are remembered, and bundle requests overwrite the same
  // slot.
  last_download_request_ = *body;
  // A new request for the same file starts its row again.
  downloads_.erase(std::remove_if(downloads_.begin(), downloads_.end(),
                                  [&](const Download& d) { return !d.bundle && d.key == *filename; }),
                   downloads_.end());
  Download d;
  d.key = *filename;
  d.plan = next_plan_.value_or(DownloadPlan{});
  next_plan_.reset();
  downloads_.push_back(std::move(d));
  return json_reply(200, json{{"ok", true}, {"filename", *filename}});
}

Response ModelsApi::downloads(const Request&) {
  // Every call counts as a poll and advances each row once before rendering it, so separate
  // pollers all push the same downloads forward.
  ++polls_;
  json table = json::array();
  for (auto& d : downloads_) {
    advance_locked(d);
    table.push_back(row_locked(d));
  }
  return json_reply(200, table);
}

Response ModelsApi::download_bundle(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  const std::string* name = text_member(*body, "name");
  if (!name || name->empty()) return error_reply(400, bundle_body_invalid());
  last_download_request_ = *body;
  // The prefixed key keeps bundle rows apart from file rows, and only an earlier row for this
  // bundle is replaced.
  const std::string key = "bundle:" + *name;
  downloads_.erase(std::remove_if(downloads_.begin(), downloads_.end(), [&](const Download& d) { return d.key == key; }),
                   downloads_.end());
  Download d;
  d.key = key;
  d.bundle = true;
  d.bundle_name = *name;
  d.plan = next_plan_.value_or(DownloadPlan{});
  next_plan_.reset();
  downloads_.push_back(std::move(d));
  return json_reply(200, json{{"ok", true}, {"key", key}});
}

Response ModelsApi::verify_bundle(const Request& request, const std::string& bundle) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  // The body must parse and be an object, though none of its members are read.
  if (!body->is_object()) return error_reply(400, body_must_be_object("verify request"));
  // The ok list is checked first, so a bundle that both succeeded and failed over several
  // downloads verifies as ok; one still in progress gets 404.
  if (std::find(bundles_ok_.begin(), bundles_ok_.end(), bundle) != bundles_ok_.end()) {
    return json_reply(200, json{{"ok", true}, {"bundle", bundle}});
  }
  if (std::find(bundles_failed_.begin(), bundles_failed_.end(), bundle) != bundles_failed_.end()) {
    return json_reply(200, json{{"ok", false}, {"bundle", bundle}, {"error", "sha256_mismatch"}});
  }
  return error_reply(404, unknown_bundle(bundle));
}

}  // namespace veltrane::standin

/*
 * Compiles the top-frame content filter through WebKit's filter store, blocking on a private GLib
 * main loop until the asynchronous save reports back. It also provides PrivateFolder, a move-only
 * owner of a fresh temporary folder that is removed with its contents on destruction or on move
 * assignment.
 */
#include "top_frame_filter.hpp"

#include <webkit2/webkit2.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <veltrane/common/sys_error.hpp>

#include "bridge_protocol.hpp"

namespace brisel {

namespace {

// Filled in by on_saved; a null filter with an empty error means WebKit gave neither.
struct Compile {
  GMainLoop* loop = nullptr;
  WebKitUserContentFilter* filter = nullptr;
  std::string error;
};

// Stores the filter or GLib's error text, then quits the loop so compile_top_frame_filter can
// return.
void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Compile*>(data);
  GError* error = nullptr;
  job->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (error) {
    job->error = error->message;
    g_error_free(error);
  }
  g_main_loop_quit(job->loop);
}

}  // namespace

veltrane::Result<WebKitUserContentFilter*> compile_top_frame_filter(const protocol::OwnOrigin& origin,
                                                                    const std::string& store_dir) {
  // A folder that already exists is not an error.
  if (g_mkdir_with_parents(store_dir.c_str(), 0700) != 0) {
    return veltrane::Err{"cannot create the folder " + store_dir + ": " + veltrane::last_sys_error()};
  }
  const std::string rules = protocol::top_frame_rules(origin);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  Compile job;
  job.loop = g_main_loop_new(nullptr, FALSE);
  webkit_user_content_filter_store_save(store, "brisel-top-frame", source, nullptr, on_saved, &job);
  // job stays valid for the callback because the loop only ends once on_saved has run.
  g_main_loop_run(job.loop);
  g_main_loop_unref(job.loop);
  g_object_unref(store);
  g_bytes_unref(source);
  if (!job.filter) return veltrane::Err{job.error.empty() ? std::string("no filter") : job.error};
  return job.filter;
}

veltrane::Result<PrivateFolder> PrivateFolder::make(const std::string& prefix) {
  GError* error = nullptr;
  // GLib replaces "XXXXXX" with a unique suffix.
  gchar* made = g_dir_make_tmp((prefix + "-XXXXXX").c_str(), &error);  // mode 0700
  if (!made) {
    std::string text = error ? error->message : "cannot make a temporary folder";
    if (error) g_error_free(error);
    return veltrane::Err{text};
  }
  PrivateFolder folder{std::string(made)};
  g_free(made);
  return folder;
}

// The moved-from object is left with an empty path, so its destructor removes nothing.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before another is taken over.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateFolder::~PrivateFolder() { remove(); }

void PrivateFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  // Failures are ignored; the path is cleared regardless, so a second call does nothing.
  std::filesystem::remove_all(path_, ec);  // links inside are removed, never followed
  path_.clear();
}

}  // namespace brisel

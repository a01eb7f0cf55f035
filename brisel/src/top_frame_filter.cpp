#include "top_frame_filter.hpp"

#include <webkit2/webkit2.h>

#include "bridge_protocol.hpp"

namespace brisel {

namespace {

struct Compile {
  GMainLoop* loop = nullptr;
  WebKitUserContentFilter* filter = nullptr;
  std::string error;
};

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
  if (g_mkdir_with_parents(store_dir.c_str(), 0700) != 0) {
    return veltrane::Err{"cannot create the folder " + store_dir};
  }
  const std::string rules = protocol::top_frame_rules(origin);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  Compile job;
  job.loop = g_main_loop_new(nullptr, FALSE);
  webkit_user_content_filter_store_save(store, "brisel-top-frame", source, nullptr, on_saved, &job);
  g_main_loop_run(job.loop);
  g_main_loop_unref(job.loop);
  g_object_unref(store);
  g_bytes_unref(source);
  if (!job.filter) return veltrane::Err{job.error.empty() ? std::string("no filter") : job.error};
  return job.filter;
}

}  // namespace brisel

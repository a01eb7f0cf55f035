#include "page_sink.hpp"

#include <webkit2/webkit2.h>

#include <veltrane/common/log.hpp>

#include "bridge_protocol.hpp"

namespace brisel {

namespace {

constexpr const char* kReceiveBody =
    "if (window.__BRISEL_RECEIVE__) window.__BRISEL_RECEIVE__(batch);";

void on_delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // A page that is being replaced cannot take the batch; that is not worth
    // more than a line.
    veltrane::log_error("brisel", std::string("could not deliver to the page: ") + error->message);
    g_error_free(error);
  }
}

}  // namespace

bool PageSink::push(std::string item) {
  std::lock_guard lock(mutex_);
  if (detached_) return false;
  items_.push_back(std::move(item));
  if (!scheduled_) {
    scheduled_ = true;
    queue_->post([self = shared_from_this()] { self->flush(); });
  }
  return true;
}

void PageSink::detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
  items_.clear();
  view_ = nullptr;
}

void PageSink::flush() {
  std::vector<std::string> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    scheduled_ = false;
    if (detached_ || !view_ || items.empty()) return;
  }
  // Each batch is its own script call, so the page's reactions to the
  // answers that end one run before the next is read.
  for (const std::string& batch : protocol::delivery_batches(std::move(items))) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "batch", "s", batch.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    // Delivered to the bridge in its own script world, which passes the
    // batch on to the page's API script; page script cannot reach this entry.
    webkit_web_view_call_async_javascript_function(view_, kReceiveBody, -1, args, protocol::kScriptWorld,
                                                   nullptr, nullptr, on_delivered, nullptr);
  }
}

}  // namespace brisel

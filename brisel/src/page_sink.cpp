#include "page_sink.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include <veltrane/common/log.hpp>

#include "bridge_protocol.hpp"

namespace brisel {

namespace {

constexpr const char* kReceiveBody =
    "if (window.__BRISEL_RECEIVE__) window.__BRISEL_RECEIVE__(batch);";

// The offered items of one flush: their room is given back once every
// script call of the flush has ended (the page has run its receiver on them,
// or WebKit has given up on the call).
struct Delivery {
  std::weak_ptr<PageSink> sink;
  std::vector<PageSink::Taken> taken;
  std::size_t calls_left = 0;
};

void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // A page that is being replaced cannot take the batch; that is not worth
    // more than a line.
    veltrane::log_error("brisel", std::string("could not deliver to the page: ") + error->message);
    g_error_free(error);
  }
  std::unique_ptr<std::shared_ptr<Delivery>> delivery(static_cast<std::shared_ptr<Delivery>*>(data));
  if (--(*delivery)->calls_left == 0) {
    if (auto sink = (*delivery)->sink.lock()) sink->give_back((*delivery)->taken);
  }
}

}  // namespace

bool PageSink::push(std::string item) { return queue_item(std::move(item), nullptr, SIZE_MAX); }

bool PageSink::offer(std::string item, const std::string& source, std::size_t most) {
  Taken taken{source, item.size()};
  return queue_item(std::move(item), &taken, most);
}

bool PageSink::queue_item(std::string item, Taken* taken, std::size_t most) {
  std::lock_guard lock(mutex_);
  if (detached_) return false;
  if (taken) {
    if (!budget_.take(taken->source, taken->bytes, most)) return false;
    taken_.push_back(std::move(*taken));
  }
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
  for (const Taken& t : taken_) budget_.give_back(t.source, t.bytes);
  taken_.clear();
  view_ = nullptr;
}

void PageSink::give_back(const std::vector<Taken>& taken) {
  std::lock_guard lock(mutex_);
  for (const Taken& t : taken) budget_.give_back(t.source, t.bytes);
}

void PageSink::flush() {
  std::vector<std::string> items;
  auto delivery = std::make_shared<Delivery>();
  delivery->sink = weak_from_this();
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    delivery->taken.swap(taken_);
    scheduled_ = false;
    if (detached_ || !view_ || items.empty()) {
      for (const Taken& t : delivery->taken) budget_.give_back(t.source, t.bytes);
      return;
    }
  }
  // Each batch is its own script call, so the page's reactions to the
  // answers that end one run before the next is read.
  const std::vector<std::string> batches = protocol::delivery_batches(std::move(items));
  // (At least one: `items` is not empty.)
  delivery->calls_left = batches.size();
  for (const std::string& batch : batches) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "batch", "s", batch.c_str());
    // WebKit only borrows the arguments: the floating reference is ours to
    // take and to drop. (Left floating, every batch stayed in memory for
    // good, with the serialised copy WebKit makes of it.)
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    // Delivered to the bridge in its own script world, which passes the
    // batch on to the page's API script; page script cannot reach this entry.
    webkit_web_view_call_async_javascript_function(
        view_, kReceiveBody, -1, args, protocol::kScriptWorld, nullptr, nullptr,
        on_delivered, new std::shared_ptr<Delivery>(delivery));
    g_variant_unref(args);
  }
}

}  // namespace brisel

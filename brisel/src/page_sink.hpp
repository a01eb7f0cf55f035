#pragma once
// The outbound queue of one web view: channel messages and events bound for
// its page. Items are queued from any thread and delivered on the main thread
// in batches, one script call per batch, with the batch passed as a string
// argument (data, never script text).
//
// Items that a peer causes are offered rather than pushed: each source may
// have only so much waiting for the page, and all sources together only so
// much (PageLimits), counted until the page's script call that carries them
// has ended. Past that an offer is turned away, so a peer faster than the
// page can grow neither this queue nor WebKit's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "main_queue.hpp"
#include "page_budget.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace brisel {

class PageSink : public std::enable_shared_from_this<PageSink> {
 public:
  PageSink(std::shared_ptr<MainQueue> queue, WebKitWebView* view, PageLimits limits = {})
      : queue_(std::move(queue)), budget_(limits), view_(view) {}

  // Any thread. False once the view is gone.
  bool push(std::string item);
  // Any thread. False (nothing queued) once the view is gone, or when the
  // item would pass the limits of `source` or of all sources, or give
  // `source` more than `most` items waiting (PageBudget::take).
  bool offer(std::string item, const std::string& source, std::size_t most = SIZE_MAX);

  // Main thread: the view is being destroyed; nothing more is delivered.
  void detach();

  // An offered item's share of the budget, given back once the page has
  // taken the item.
  struct Taken {
    std::string source;
    std::size_t bytes = 0;
  };
  // The page has taken these (or will never take them).
  void give_back(const std::vector<Taken>& taken);

 private:
  bool queue_item(std::string item, Taken* taken, std::size_t most);
  void flush();  // main thread

  std::shared_ptr<MainQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
  std::vector<Taken> taken_;  // of the offered items among items_
  PageBudget budget_;
  bool scheduled_ = false;
  bool detached_ = false;
  WebKitWebView* view_;  // main thread only
};

}  // namespace brisel

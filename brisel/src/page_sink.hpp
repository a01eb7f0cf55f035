#pragma once
// The outbound queue of one web view: channel messages and events bound for
// its page. Items are queued from any thread and delivered on the main thread
// in batches, one script call per batch, with the batch passed as a string
// argument (data, never script text).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main_queue.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace brisel {

class PageSink : public std::enable_shared_from_this<PageSink> {
 public:
  PageSink(std::shared_ptr<MainQueue> queue, WebKitWebView* view)
      : queue_(std::move(queue)), view_(view) {}

  // Any thread. False once the view is gone.
  bool push(std::string item);

  // Main thread: the view is being destroyed; nothing more is delivered.
  void detach();

 private:
  void flush();  // main thread

  std::shared_ptr<MainQueue> queue_;
  std::mutex mutex_;
  std::vector<std::string> items_;
  bool scheduled_ = false;
  bool detached_ = false;
  WebKitWebView* view_;  // main thread only
};

}  // namespace brisel

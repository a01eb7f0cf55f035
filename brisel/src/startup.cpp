/*
 * Prepares the process environment and builds the application Context on a thread of its own with
 * a larger stack. build_context_on_thread blocks until that thread ends and turns a thrown
 * exception into an error.
 */
#include "brisel/startup.hpp"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <veltrane/common/sys_error.hpp>

namespace brisel {

namespace {

// Lives on the caller's stack and is shared with the worker through a pointer; an empty context
// afterwards means the factory threw.
struct ContextJob {
  const ContextFactory* factory = nullptr;
  std::optional<Context> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Named from inside, before any work: a name set by the creator could
  // arrive after the factory has started. Thread names are cut to 15 bytes.
  pthread_setname_np(pthread_self(), std::string("generated brisel context creation").substr(0, 15).c_str());
  try {
    job->context = (*job->factory)();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

veltrane::Result<void> prepare_process() {
  // The existing value is kept when the variable is already set.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr &&
      setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) != 0) {
    return veltrane::Err{"failed to set environment variable WEBKIT_DISABLE_DMABUF_RENDERER to 1: " +
                         veltrane::sys_error_text(errno)};
  }
  // With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  return {};
}

veltrane::Result<Context> build_context_on_thread(const ContextFactory& factory) {
  ContextJob job{&factory, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  // The thread starts only when the stack size was accepted, and the attributes are destroyed
  // either way.
  if (err == 0) err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return veltrane::Err{"unable to create thread with 8MiB stack: " + veltrane::sys_error_text(err)};
  // Joining before job goes out of scope keeps the worker's pointer to it valid.
  pthread_join(thread, nullptr);
  if (!job.context) return veltrane::Err{std::string("the generated Brisel `Context` panicked during creation")};
  return std::move(*job.context);
}

}  // namespace brisel

#pragma once
// What a program on the framework does before its first window: the process
// set-up, and building the application context on a thread of its own.
// Display-free.
#include <cstddef>
#include <functional>

#include <veltrane/common/result.hpp>

#include "brisel/context.hpp"

namespace brisel {

using ContextFactory = std::function<Context()>;

// The stack of the context thread: 8 MiB.
inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;

// Fixes the process environment, first thing in `main`: the web engine's
// DMA-BUF renderer off (WEBKIT_DISABLE_DMABUF_RENDERER=1, unless the
// variable is already set, even empty), so that every process started later
// inherits it; and SIGPIPE ignored, so that a peer that hangs up cannot kill
// the process through a write (children get the default disposition back
// from the spawn wrapper). Fails with "failed to set environment variable
// WEBKIT_DISABLE_DMABUF_RENDERER to 1: {system error}".
veltrane::Result<void> prepare_process();

// Runs `factory` on a thread of its own with a stack of
// kContextThreadStack bytes and waits for it. Failures: "unable to create
// thread with 8MiB stack: {system error}" when the thread cannot start, and
// "the generated Brisel `Context` panicked during creation" when the factory
// throws.
veltrane::Result<Context> build_context_on_thread(const ContextFactory& factory);

}  // namespace brisel

// The process set-up and the context thread that both programs start with.
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <brisel/startup.hpp>

namespace {

// The factory records, on whatever thread runs it, that thread's stack size via the glibc
// extension pthread_getattr_np and whether it differs from the calling thread. This lets the test
// check both that a separate thread is used and that its stack is at least kContextThreadStack
// bytes.
TEST(ContextThread, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto context = brisel::build_context_on_thread([&] {
    pthread_attr_t attr;
    // If the attribute lookup fails, stack stays 0 and the stack-size check below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    other_thread = !pthread_equal(pthread_self(), caller);
    brisel::Context c;
    c.identifier = "org.example.startup";
    return c;
  });
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identifier, "org.example.startup");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, brisel::kContextThreadStack);
}

// Kind 0 throws a std::exception and kind 1 throws a plain int; both must give the same fixed
// text, so the thrown message never reaches the error.
TEST(ContextThread, AFactoryThatThrowsGivesTheOneLine) {
  for (int kind = 0; kind < 2; ++kind) {
    auto context = brisel::build_context_on_thread([kind]() -> brisel::Context {
      if (kind == 0) throw std::runtime_error("bad table");
      throw 7;
    });
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), "the generated Brisel `Context` panicked during creation");
  }
}

// With the variable unset, prepare_process sets it to "1"; a value already present, even an empty
// one, is left unchanged.
TEST(ProcessSetUp, TurnsTheRendererOffUnlessSetAndIgnoresBrokenPipes) {
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ASSERT_TRUE(brisel::prepare_process());
  ASSERT_NE(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  // A null new action makes sigaction only read the current SIGPIPE disposition.
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "", 1);  // a value already set, even empty, stays
  ASSERT_TRUE(brisel::prepare_process());
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
}

}  // namespace

/*
 * Checks two startup helpers: spotting the installer's quit switch in an argument list, and
 * building the app context on a thread of its own. The context tests show a two-level result: the
 * outer one reports whether that thread ran at all, and the inner one reports whether the build
 * inside it succeeded or threw.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellumark {
namespace {

// Only a whole argument equal to the switch counts, with case kept and no suffix. Any position
// counts, the program path's own slot included.
TEST(InstallerRequestedQuit, OnlyTheExactSwitchCountsAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const Case cases[] = {
      {{}, false},
      {{"/usr/bin/vellumark-desktop"}, false},
      {{"/usr/bin/vellumark-desktop", "--quit-for-install"}, true},
      {{"--quit-for-install", "x"}, true},  // the program path position counts too
      {{"prog", "a", "b", "--quit-for-install"}, true},
      {{"prog", "--QUIT-FOR-INSTALL"}, false},
      {{"prog", "--quit-for-install=1"}, false},
      {{"prog", "-quit-for-install"}, false},
      {{"prog", "--quit-for-install "}, false},
      {{"prog", "--quit-for-instal"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installer_requested_quit(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

// The stack size is read from inside the build through the thread's own attributes, so it is the
// size that thread really got.
TEST(ContextThread, BuildsOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  const std::thread::id caller = std::this_thread::get_id();
  size_t stack = 0;
  bool other_thread = false;
  auto built = build_context_on_own_thread([&] {
    other_thread = std::this_thread::get_id() != caller;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    AppContext context;
    context.identity.identifier = "com.vellumark.desktop";
    return context;
  });
  // The outer result is checked first, then the inner one.
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(*built) << built->error();
  EXPECT_EQ((*built)->identity.identifier, "com.vellumark.desktop");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextThreadStack);
}

// Thrown on the context thread, either would end the process before it could say why.
TEST(ContextThread, AFailureOnThatThreadComesBackAsItsText) {
  auto std_failure = build_context_on_own_thread(
      []() -> AppContext { throw std::runtime_error("embedded page table is damaged"); });
  ASSERT_TRUE(std_failure) << std_failure.error();
  ASSERT_FALSE(*std_failure);
  EXPECT_EQ(std_failure->error(), "embedded page table is damaged");

  // An exception that is not a standard one still gives a fixed text, and nothing escapes.
  auto other_failure = build_context_on_own_thread([]() -> AppContext { throw 42; });
  ASSERT_TRUE(other_failure) << other_failure.error();
  ASSERT_FALSE(*other_failure);
  EXPECT_EQ(other_failure->error(), "unknown exception");
}

}  // namespace
}  // namespace vellumark

#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumark {
namespace {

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

}  // namespace
}  // namespace vellumark

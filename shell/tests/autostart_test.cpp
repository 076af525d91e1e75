// Start at sign-in through the XDG autostart folder of a temporary configuration home.

#include "app/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/autostart.h"
#include "temp_home.h"

namespace vellumark {
namespace {

using testing::TempHome;

class AutoStart : public ::testing::Test {
 protected:
  std::filesystem::path entry() const {
    return home.root() / "config/autostart/VellumarkDesktop.desktop";
  }
  TempHome home;
};

TEST_F(AutoStart, OnTwiceLeavesOneEntryStartingThisProgram) {
  ASSERT_TRUE(set_auto_start(true));
  ASSERT_TRUE(set_auto_start(true));
  const auto folder = entry().parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  const std::string text = TempHome::read(entry());
  const std::string program = *platform::running_program_path();
  EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
}

TEST_F(AutoStart, OffTwiceSucceedsAndRemovesTheEntry) {
  ASSERT_TRUE(set_auto_start(true));
  ASSERT_TRUE(set_auto_start(false));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_TRUE(set_auto_start(false));
}

TEST_F(AutoStart, AnUnusableFolderFailsAtOpeningAndChangesNothing) {
  std::filesystem::create_directories(home.root() / "config");
  TempHome::write(home.root() / "config/autostart", "a file in the folder's place");
  for (const bool enable : {true, false}) {
    const Status status = set_auto_start(enable);
    EXPECT_EQ(status.error(), "RegOpenKeyEx failed: 20");  // ENOTDIR
  }
  EXPECT_EQ(TempHome::read(home.root() / "config/autostart"), "a file in the folder's place");
}

TEST_F(AutoStart, AnEntryThatCannotBeReplacedOrRemovedNamesTheStep) {
  // A folder in the entry's place: neither renamed over nor unlinked.
  std::filesystem::create_directories(entry() / "inside");
  EXPECT_EQ(set_auto_start(true).error(), "RegSetValueEx failed: 21");  // EISDIR
  EXPECT_EQ(set_auto_start(false).error(), "RegDeleteValue failed: 21");
  EXPECT_TRUE(std::filesystem::is_directory(entry() / "inside"));
}

}  // namespace
}  // namespace vellumark

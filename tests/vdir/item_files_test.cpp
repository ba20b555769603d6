#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stores/vdir/held_folder.h"
#include "stores/vdir/item_files.h"

namespace ferrymark::stores::vdir::testing {
namespace {

namespace fs = std::filesystem;

// A folder large enough for its statuses to be taken in several runs gives each file its own
// status, in the listing's order, a file gone meanwhile its error: whichever run took it.
TEST(ItemFilesTest, EachFileHasItsOwnStatusHoweverManyRunsTookThem) {
  const fs::path folder = fs::path(::testing::TempDir()) / "ferrymark-item-files";
  fs::remove_all(folder);
  fs::create_directories(folder);
  constexpr std::size_t kFiles = 6100;
  for (std::size_t file = 0; file < kFiles; ++file) {
    // Each file's size tells which it is.
    std::ofstream(folder / ("item-" + std::to_string(file) + ".ics")) << std::string(file, 'x');
  }
  const HeldFolder held = HeldFolder::Open(folder);
  const std::vector<ListedFile> files = ItemFiles(held);
  ASSERT_EQ(files.size(), kFiles);
  const std::string gone = files[kFiles / 2].name;
  fs::remove(folder / gone);

  const std::vector<FileStatus> statuses = StatusesOf(held, files);
  ASSERT_EQ(statuses.size(), kFiles);
  for (std::size_t index = 0; index < kFiles; ++index) {
    const std::string& name = files[index].name;
    if (name == gone) {
      EXPECT_EQ(statuses[index].error, ENOENT);
      continue;
    }
    const std::size_t file = std::stoul(name.substr(5, name.size() - 9));
    EXPECT_EQ(statuses[index].error, 0) << name;
    EXPECT_EQ(statuses[index].size, static_cast<off_t>(file)) << name;
    EXPECT_EQ(statuses[index].inode, files[index].inode) << name;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing

#include "VistagonServer/Remote/RemoteFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

using vistagon::test::modeOf;

TEST(RemoteFilesTests, WrittenFilesAndTheFoldersMadeForThemArePrivateWhateverTheyWereBefore) {
    vistagon::test::TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    const auto file = folder / "Data" / "Vistagon" / "Remote" / "devices.json";
    RemoteFiles::write("[]", file);
    EXPECT_EQ(modeOf(folder / "Data"), 0700u) << "a missing parent";
    EXPECT_EQ(modeOf(folder / "Data" / "Vistagon"), 0700u) << "a missing parent";
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder.path()), 0755u) << "a folder that existed is not the remote's to change";

    // Someone widened them: the next write narrows both again.
    ::chmod(file.c_str(), 0644);
    ::chmod(file.parent_path().c_str(), 0755);
    RemoteFiles::write(R"([{"id":"phone-1"}])", file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(vistagon::test::readFile(file), R"([{"id":"phone-1"}])");
    EXPECT_EQ(vistagon::test::namesIn(file.parent_path()), std::vector<std::string>{"devices.json"});
}

}  // namespace
}  // namespace vistagon::remote

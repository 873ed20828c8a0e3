// Reading a file named by the user: a regular file is read whole or up to a
// bound, anything else is refused at once with the reason in words.
#include "common/RegularFile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace homepanel {
namespace {

using test::TempFolder;
using test::WriteBytes;

TEST(RegularFileTest, ReadsWholeOrUpToTheBoundAcrossChunks)
{
    TempFolder folder;
    const auto path = folder.path() / "big.bin";
    std::string bytes;
    for (int i = 0; i < 200 * 1024 + 7; ++i)
        bytes += static_cast<char>(i * 31 % 256);  // NULs included
    WriteBytes(path, bytes);

    const Expected<std::string> whole = ReadRegularFile(path.string(), kWholeFile);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(*whole, bytes);
    const Expected<std::string> cut = ReadRegularFile(path.string(), 70000);
    ASSERT_TRUE(cut.has_value()) << cut.error();
    EXPECT_EQ(*cut, bytes.substr(0, 70000));

    WriteBytes(path, "");
    const Expected<std::string> empty = ReadRegularFile(path.string(), kWholeFile);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(*empty, "");
}

TEST(RegularFileTest, AnythingButARegularFileIsRefusedWithItsReason)
{
    TempFolder folder;
    const Expected<std::string> missing = ReadRegularFile((folder.path() / "absent").string(), kWholeFile);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("cannot be read: ", 0), 0u) << missing.error();

    const Expected<std::string> directory = ReadRegularFile(folder.path().string(), kWholeFile);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), "is not a regular file");

#ifndef _WIN32
    // Opening a FIFO for reading would wait for a writer that never comes.
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Expected<std::string> pipe = ReadRegularFile(fifo.string(), kWholeFile);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error(), "is not a regular file");
#endif
}

}  // namespace
}  // namespace homepanel

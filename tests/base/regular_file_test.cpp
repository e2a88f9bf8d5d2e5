// SPDX-License-Identifier: MIT
#include "base/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Every kind of path the program is handed where it expects a plain file;
// none may block the open, and only the plain file stays open.
TEST(RegularFile, OpensOnlyPlainFilesAndNeverBlocks) {
    test::TempDir dir;
    std::ofstream(dir / "plain") << "12345";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "directory");
    fs::create_symlink(dir / "plain", dir / "link");

    struct Case {
        const char* name;
        int flags;
        bool open;
        int error;  // when not open: 0 for "not a regular file"
    };
    const Case cases[] = {
        {"plain", O_RDONLY, true, 0},
        {"fifo", O_RDONLY, false, 0},
        {"directory", O_RDONLY, false, 0},
        {"missing", O_RDONLY, false, ENOENT},
        {"link", O_RDONLY, true, 0},
        {"link", O_WRONLY | O_APPEND | O_NOFOLLOW, false, ELOOP},
        {"fifo", O_WRONLY | O_APPEND, false, ENXIO},  // no reader
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegularFile file(dir / c.name, c.flags);
        EXPECT_EQ(file.isOpen(), c.open);
        EXPECT_EQ(file.error(), c.error);
        EXPECT_EQ(file.notRegular(), !c.open && c.error == 0);
        if (c.open) {
            EXPECT_EQ(file.size(), 5u);
            EXPECT_TRUE(file.close());
            EXPECT_FALSE(file.isOpen());
        }
    }
}

}  // namespace
}  // namespace korvel

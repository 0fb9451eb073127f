/*
 * Tests ReadBoundedRegularFile, which gives a path's whole content only when the path leads to a
 * regular file no larger than a byte limit, and otherwise answers Missing or Refused with a
 * reason. Each test gets its own temporary folder, which is removed afterwards. One table covers
 * ordinary, empty and at-limit files, followed and dangling links, paths that cannot exist, and
 * special files. The last test covers a file the system will not open. Both outputs start as
 * "stale", so every expected empty string shows the function cleared that output.
 */
#include "foundation/bounded_file_read.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace hexar {
namespace {

namespace fs = std::filesystem;

class BoundedFileReadTest : public testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the writable buffer and creates the folder; if it fails, the
    // ASSERT stops the test before root_ is used.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bounded_file_read.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Binary mode keeps the byte count equal to the string's size. The temporary stream closes at
    // the end of the statement, so the file is complete before its path is returned.
    fs::path File(const char* name, const std::string& content) const {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path root_;
};

TEST_F(BoundedFileReadTest, ReadsOnlySmallRegularFiles) {
    // The limit is inclusive: 100 bytes are read and 101 are refused, with the size given in the
    // reason.
    constexpr size_t kLimit = 100;
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path socketPath = root_ / "socket";
    // Binding a Unix socket leaves a file of type socket at socketPath, so the Socket case has
    // something to refuse.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A link to a real file is followed and read. A link to nothing counts as Missing, not
    // Refused.
    fs::create_symlink(File("target", "{}"), root_ / "link");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");

    const struct {
        const char* name;
        fs::path path;
        BoundedFileRead result;
        std::string content;  // when read
        const char* reason;   // when refused
    } cases[] = {
        {"SmallFile", File("small", "{\"a\":1}"), BoundedFileRead::Read, "{\"a\":1}", ""},
        {"EmptyFile", File("empty", ""), BoundedFileRead::Read, "", ""},
        {"FileAtTheLimit", File("limit", std::string(kLimit, 'x')), BoundedFileRead::Read,
         std::string(kLimit, 'x'), ""},
        {"SymbolicLinkToAFile", root_ / "link", BoundedFileRead::Read, "{}", ""},
        {"Missing", root_ / "missing", BoundedFileRead::Missing, "", ""},
        {"DanglingLink", root_ / "dangling", BoundedFileRead::Missing, "", ""},
        {"UnderAFile", root_ / "small" / "x", BoundedFileRead::Missing, "", ""},
        {"EmptyPath", "", BoundedFileRead::Missing, "", ""},
        {"OneByteTooMany", File("big", std::string(kLimit + 1, 'x')), BoundedFileRead::Refused, "",
         "101 bytes, beyond the limit of 100"},
        {"Directory", root_, BoundedFileRead::Refused, "", "not a regular file (a directory)"},
        {"Fifo", fifo, BoundedFileRead::Refused, "", "not a regular file (a FIFO)"},
        {"EndlessDevice", "/dev/zero", BoundedFileRead::Refused, "",
         "not a regular file (a character device)"},
        {"EmptyDevice", "/dev/null", BoundedFileRead::Refused, "",
         "not a regular file (a character device)"},
        {"Socket", socketPath, BoundedFileRead::Refused, "", "not a regular file (a socket)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with "stale" so that an expected "" proves the function overwrote the output on
        // this outcome as well.
        std::string content = "stale";
        std::string reason = "stale";
        // The timing also guards /dev/zero, which never ends and must be refused by its type, not
        // by reading it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadBoundedRegularFile(c.path.string(), kLimit, content, reason), c.result);
        // A FIFO without a writer must not be waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(content, c.content);
        EXPECT_EQ(reason, c.reason);
    }
    ::close(listener);
}

TEST_F(BoundedFileReadTest, UnreadableFileIsRefusedWithTheSystemsReason) {
    // Permission bits do not stop root, so the Refused result could not happen under root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    const fs::path path = File("secret", "{}");
    // The file exists but cannot be opened. The expected answer is Refused, not Missing, with the
    // system's text for EACCES passed through as the reason.
    fs::permissions(path, fs::perms::none);
    std::string content;
    std::string reason;
    EXPECT_EQ(ReadBoundedRegularFile(path.string(), 100, content, reason),
              BoundedFileRead::Refused);
    EXPECT_EQ(reason, std::strerror(EACCES));
}

}  // namespace
}  // namespace hexar

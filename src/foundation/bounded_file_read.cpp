/*
 * Reads a small file whole under a byte limit and reports whether it was read, was absent, or was
 * refused with a reason. ReadBoundedRegularFile checks the path with stat, opens it without
 * blocking, checks the opened descriptor again with fstat, then reads in 16 KiB chunks until end
 * of file or until the limit is passed. The helpers only build refusal texts and sort errno values
 * into "missing". FileDescriptor closes the file on every return.
 */
#include "foundation/bounded_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/text_format.h"

namespace hexar {
namespace {

// Names the file type for a refusal message. It is only reached for non-regular modes, so the
// regular case has no text.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "of an unknown kind";
}

std::string NotRegular(mode_t mode) {
    return FormatString("not a regular file (%s)", KindOf(mode));
}

std::string TooBig(unsigned long long size, size_t maxBytes) {
    return FormatString("%llu bytes, beyond the limit of %zu", size, maxBytes);
}

// ENOTDIR counts as missing too: a component of the path is a plain file, so nothing can exist at
// the full path.
bool IsMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// Owns the descriptor and closes it on every return below. Copying is deleted so the descriptor
// cannot be closed twice, and a negative value from a failed open is never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

BoundedFileRead ReadBoundedRegularFile(const std::string& path, size_t maxBytes,
                                       std::string& content, std::string& reason) {
    content.clear();
    reason.clear();
    // Looked at before opening: opening a FIFO waits for a writer, and opening
    // a device may act on it.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (IsMissing(errno)) {
            return BoundedFileRead::Missing;
        }
        reason = std::strerror(errno);
        return BoundedFileRead::Refused;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = NotRegular(status.st_mode);
        return BoundedFileRead::Refused;
    }
    // Compared as unsigned long long so the size and the limit meet in one width; a file of
    // exactly maxBytes passes.
    if (static_cast<unsigned long long>(status.st_size) > maxBytes) {
        reason = TooBig(static_cast<unsigned long long>(status.st_size), maxBytes);
        return BoundedFileRead::Refused;
    }

    // O_NONBLOCK: should the path have become a FIFO meanwhile, opening it does
    // not wait; the check below then refuses it.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) {
        if (IsMissing(errno)) {
            return BoundedFileRead::Missing;
        }
        reason = std::strerror(errno);
        return BoundedFileRead::Refused;
    }
    // This fstat describes the object actually opened, which the stat above cannot vouch for.
    if (::fstat(file.Get(), &status) != 0) {
        reason = std::strerror(errno);
        return BoundedFileRead::Refused;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = NotRegular(status.st_mode);
        return BoundedFileRead::Refused;
    }

    // The file may grow while it is read: at most one byte past the limit is
    // read, enough to tell.
    char chunk[16384];
    for (;;) {
        // Asks for at most one byte past the limit in total. With maxBytes 10 and nothing read
        // yet, wanted is 11, so an 11-byte file is caught on the first read.
        const size_t wanted = std::min(sizeof(chunk), maxBytes + 1 - content.size());
        const ssize_t count = ::read(file.Get(), chunk, wanted);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = std::strerror(errno);
            content.clear();
            return BoundedFileRead::Refused;
        }
        if (count == 0) {
            // At end of file, content holds at most maxBytes, since any read that passed the limit
            // has already returned.
            return BoundedFileRead::Read;
        }
        content.append(chunk, size_t(count));
        // Content is cleared here and on the read-error path, so a refusal never hands back a
        // partial file.
        if (content.size() > maxBytes) {
            reason = FormatString("more than %zu bytes", maxBytes);
            content.clear();
            return BoundedFileRead::Refused;
        }
    }
}

}  // namespace hexar

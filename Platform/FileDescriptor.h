#pragma once

#include <unistd.h>

#include <utility>

namespace vistagon {

/// The owner of one open file descriptor (a file, folder or socket): closed when the owner goes, so no path out
/// leaks it. A failed close changes nothing for the owner; a writer that must know whether its data reached the
/// file takes the descriptor back with `release` and closes it itself.
class FileDescriptor {
public:
    FileDescriptor() = default;
    /// Takes `descriptor`; a negative one (a failed open) owns nothing.
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    /// The descriptor, or a negative number when none is owned.
    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }

    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(descriptor_, -1); }

    /// Closes the owned descriptor, if any, and takes `descriptor`.
    void reset(int descriptor = -1) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = descriptor;
    }

private:
    int descriptor_ = -1;
};

}  // namespace vistagon

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "Platform/FileDescriptor.h"

namespace vistagon::detail {

/// Bytes read from a file, left uninitialised past what was read (a head of 4 MiB is not zeroed first).
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t capacity) : data_(new std::uint8_t[capacity]), capacity_(capacity) {}

    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::span<std::uint8_t> storage() { return {data_.get(), capacity_}; }
    void setSize(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

/// A regular file opened for reading by the container readers; closed when the object goes.
class MediaFile {
public:
    /// Nothing when the file cannot be opened or is not a regular file (a FIFO named "x.ts" must not block a scan).
    static std::optional<MediaFile> open(const std::filesystem::path& path);

    /// The length when the file was opened (taken from the status that showed it a regular file, so no call).
    std::optional<std::uint64_t> length() const { return length_; }

    /// Reads up to `into.size()` bytes at `offset`, looping over short reads until the count, the end of the file or
    /// the length it had when opened (a network mount may hand back less than asked without being at the end).
    /// Nothing on a read error.
    std::optional<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> into) const;

    /// Reads up to `count` bytes at `offset` into a fresh buffer.
    std::optional<ByteBuffer> read(std::uint64_t offset, std::size_t count) const;

private:
    MediaFile(FileDescriptor descriptor, std::uint64_t length) : descriptor_(std::move(descriptor)), length_(length) {}
    FileDescriptor descriptor_;
    std::uint64_t length_ = 0;
};

}  // namespace vistagon::detail

#pragma once

#include <filesystem>
#include <string>

namespace vistagon::test {

/// A fresh folder (mode 0700) that is removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

/// Sets an environment variable for the lifetime of the object and restores the old value after.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string* value);
    ScopedEnvironment(std::string name, const std::string& value) : ScopedEnvironment(std::move(name), &value) {}
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

/// Writes a whole file, creating its folder; for fixtures.
void writeFile(const std::filesystem::path& path, std::string_view contents);
/// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

/// `piece` written `count` times in a row.
std::string repeated(std::string_view piece, std::size_t count);

/// A loopback TCP port that nothing listens on right now, for a server that needs a real port in its links.
int unusedLoopbackPort();

/// The folder of the built executables (Vistagon, vistagon-dev, the resource bundle).
std::filesystem::path binaryFolder();
/// The source tree's root, for committed fixtures.
std::filesystem::path sourceFolder();

}  // namespace vistagon::test

/*
 * Keeps files in folders of mode 0700, using POSIX calls whose results decide each next step.
 * Saving first prepares the folder and then hands the bytes to the atomic writer, so no content
 * goes into a folder that failed the checks. Moving tries a plain rename and copies only when
 * source and destination lie on different file systems. The functions share no state and report
 * failure by throwing.
 */
#include "VistagonServer/Remote/RemoteFiles.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "Platform/AtomicFile.h"
#include "Platform/FileDescriptor.h"
#include "Platform/UUID.h"
#include "RemoteProtocol/RemoteError.h"

namespace vistagon::remote {

namespace {

[[noreturn]] void throwFolderError(const std::filesystem::path& folder) {
    throw UserError(fmt::format("The folder “{}” could not be made private to this user.", folder.string()));
}

[[noreturn]] void throwMoveError(const std::filesystem::path& from) {
    throw UserError(fmt::format("The file “{}” could not be moved.", from.filename().string()));
}

}  // namespace

void RemoteFiles::preparePrivateFolder(const std::filesystem::path& folder) {
    // Missing parents are made private too (folders that exist are left as they are); a parent that cannot be
    // made fails the folder's own creation below.
    std::vector<std::filesystem::path> missing;
    // Collects the missing parents, deepest first: for /a/b/c/d with only /a present, /a/b/c and
    // then /a/b. The walk also ends at the root, which is its own parent, and at the empty parent
    // of a relative path.
    for (auto parent = folder.parent_path(); !parent.empty() && parent != parent.parent_path();
         parent = parent.parent_path()) {
        struct stat status {};
        if (::lstat(parent.c_str(), &status) == 0)
            break;
        missing.push_back(parent);
    }
    // Reversed, because mkdir makes one level and needs the level above it.
    for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent)
        ::mkdir(parent->c_str(), 0700);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throwFolderError(folder);
    struct stat status {};
    // EEXIST above accepts an entry of any kind, so the kind and owner are checked here. lstat
    // does not follow a link, which therefore fails S_ISDIR.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throwFolderError(folder);
    // Also narrows a folder that existed with wider permissions.
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throwFolderError(folder);
}

void RemoteFiles::write(std::string_view bytes, const std::filesystem::path& file) {
    preparePrivateFolder(file.parent_path());
    try {
        AtomicFile::write(file, bytes, 0600, AtomicFile::ModeOfExisting::replaced);
    } catch (const FileWriteError&) {
        throw RemoteError(RemoteError::Reason::failed, "Vistagon could not save the remote's files.");
    }
}

void RemoteFiles::move(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0)
        return;
    if (errno != EXDEV)
        throwMoveError(from);
    // Another file system: copy beside the destination under a name nobody can guess, then rename into place.
    const auto temporary = to.parent_path() / ("." + to.filename().string() + "." + UUID::random().uuidString());
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source)
        throwMoveError(from);
    FileDescriptor target(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target)
        throwMoveError(from);
    // For use once the temporary file exists; it always throws, so nothing after a call to it
    // runs.
    const auto fail = [&] {
        ::unlink(temporary.c_str());
        throwMoveError(from);
    };
    while (true) {
        // With a null offset sendfile advances the source's own position, so each round goes on
        // where the last one stopped. A call may copy less than the 1 GiB asked for; 0 means the
        // end of the source.
        const auto copied = ::sendfile(target.get(), source.get(), nullptr, 1 << 30);
        if (copied == 0)
            break;
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            fail();
        }
    }
    // The content is flushed before it gets its final name, and the source goes last, so a failure
    // on the way leaves the source whole.
    if (::fsync(target.get()) != 0 || ::rename(temporary.c_str(), to.c_str()) != 0)
        fail();
    ::unlink(from.c_str());
}

}  // namespace vistagon::remote

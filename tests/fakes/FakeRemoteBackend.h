/*
 * Answers remote calls from values held in memory, so that a test can drive the code above it
 * without a TV or a library. An overridden call first notes itself through record or recordOrFail,
 * which take and release the mutex on their own, and then locks again if it needs stored values.
 * Setters replace those values between calls, while calls and media hand out copies that stay
 * valid as more calls arrive.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RemoteProtocol/RemoteError.h"
#include "VistagonServer/Remote/RemoteBackend.h"
#include "VistagonServer/Remote/RemoteFiles.h"

namespace vistagon::test {

/// A phone-remote backend that records every call ("state", "perform tv-1 pause", …) and answers with canned
/// values. `failure`, when set, is thrown by every call that may fail. Uploads are moved into `mediaFolder` as
/// "m-<n>.<extension>". Thread-safe.
class FakeRemoteBackend : public remote::RemoteBackend {
public:
    explicit FakeRemoteBackend(std::filesystem::path mediaFolder = {}) : mediaFolder_(std::move(mediaFolder)) {
        remote::RemoteTelevision television;
        television.id = "tv-1";
        television.name = "Living Room";
        television.available = true;
        television.supportsVolume = true;
        television.volume = remote::RemoteVolume{20, false};
        state_.televisions.push_back(television);
        // Equal to library_.revision below, so the state and the library agree until a test
        // replaces the state.
        state_.libraryRevision = 1;
        library_.revision = 1;
        library_.folders.push_back(
            {"f-000000000001", "Films", {{"v-0000000000000001", "Arrival", {}, {}, 6960, {}, false}}});
        // Keyed by the id of the one film above, so frame has a picture for it and none for other
        // ids. The space after \xe0 also ends that escape, as an f right behind it would be read
        // as a further hex digit.
        frames_["v-0000000000000001"] = "\xff\xd8\xff\xe0 fake jpeg";
    }

    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    void setState(remote::RemoteState state) {
        const std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
    // A failure stays in force for call after call until this is called with nullopt, because
    // throwing it does not clear it.
    void setFailure(std::optional<remote::RemoteError> failure) {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    void setPairingAnswer(remote::PairingAnswer answer) {
        const std::lock_guard lock(mutex_);
        pairingAnswer_ = std::move(answer);
    }
    /// What every TV plays for listening; without one, asking for it fails with `nothingToListenTo`.
    void setListeningSound(std::optional<ListeningSound> sound) {
        const std::lock_guard lock(mutex_);
        listeningSound_ = std::move(sound);
    }
    // Needs no lock, as the flag is atomic.
    void setAcceptsMedia(bool accepts) { acceptsMedia_ = accepts; }
    /// The uploads kept so far, by media id.
    std::map<std::string, std::filesystem::path> media() const {
        const std::lock_guard lock(mutex_);
        return media_;
    }

    boost::asio::awaitable<remote::RemoteState> state() override {
        record("state");
        co_return stateCopy();
    }
    boost::asio::awaitable<remote::RemoteLibrary> library() override {
        record("library");
        // The guard lives until the coroutine ends, so the copy for co_return is made under the
        // lock. Nothing may be awaited while it is held: the coroutine could resume on another
        // thread, and a std::mutex must be unlocked by the thread that locked it.
        const std::lock_guard lock(mutex_);
        co_return library_;
    }
    boost::asio::awaitable<remote::RemoteCommandResult> perform(remote::RemoteCommand command,
                                                                std::string television) override {
        recordOrFail("perform " + television + " " + std::string(remote::rawValue(command.kind())));
        co_return remote::RemoteCommandResult{"Done."};
    }
    boost::asio::awaitable<remote::RemoteCommandResult> perform(remote::RemoteLibraryCommand command) override {
        // std::get throws when the command holds another kind, and then nothing is recorded.
        const auto& mark = std::get<remote::RemoteLibraryCommand::MarkWatched>(command.value);
        recordOrFail("markWatched " + mark.videoID + (mark.watched ? " true" : " false"));
        co_return remote::RemoteCommandResult{};
    }
    boost::asio::awaitable<remote::RemoteTracks> tracks(std::string television) override {
        recordOrFail("tracks " + television);
        remote::RemoteTracks tracks;
        tracks.audio.push_back({1, "eng", "AAC", {}, false, true});
        tracks.folderName = "Films";
        co_return tracks;
    }
    boost::asio::awaitable<remote::RemoteListeningPosition> listeningPosition(std::string television,
                                                                              std::string listener) override {
        recordOrFail("position " + television + " " + listener);
        co_return remote::RemoteListeningPosition{remote::ListeningState::playing, "c1", 12.5, 0.05};
    }
    boost::asio::awaitable<void> stopListening(std::string television, std::string listener) override {
        recordOrFail("stopListening " + television + " " + listener);
        co_return;
    }
    // A failure from setFailure comes before the check for a sound, so it wins even when no sound
    // is set.
    boost::asio::awaitable<ListeningSound> listeningSound(std::string television) override {
        recordOrFail("listeningSound " + television);
        const std::lock_guard lock(mutex_);
        if (!listeningSound_)
            throw remote::RemoteError(remote::RemoteError::Reason::nothingToListenTo,
                                      "Nothing plays on that TV from Vistagon.");
        co_return *listeningSound_;
    }
    // Uses record, so a set failure does not reach this call. The seconds appear only in the
    // record: a video has the same picture at 0 and at 600.
    boost::asio::awaitable<std::optional<std::string>> frame(std::string video, std::int64_t seconds) override {
        record("frame " + video + " " + std::to_string(seconds));
        const std::lock_guard lock(mutex_);
        const auto found = frames_.find(video);
        co_return found == frames_.end() ? std::nullopt : std::optional(found->second);
    }
    boost::asio::awaitable<remote::PairingAnswer> confirmPairing(std::string deviceName) override {
        record("confirmPairing " + deviceName);
        const std::lock_guard lock(mutex_);
        co_return pairingAnswer_;
    }
    boost::asio::awaitable<bool> acceptsMedia() override {
        record("acceptsMedia");
        co_return acceptsMedia_.load();
    }
    boost::asio::awaitable<std::string> keepUploadedMedia(std::filesystem::path file,
                                                          remote::RemoteMediaUpload::Kind kind) override {
        // Comes before the id is drawn and the file is moved, so a refused upload leaves both the
        // file and the numbering as they were.
        recordOrFail("keepUploadedMedia " + std::string(remote::rawValue(kind)));
        std::string id;
        {
            const std::lock_guard lock(mutex_);
            // The number is drawn under the lock but the file is moved outside it: uploads running
            // at once get different names without waiting for each other's disk work. The first id
            // is "m-1".
            id = "m-" + std::to_string(++uploads_);
        }
        // Without a media folder the upload stays where it is and is listed under its own path.
        // With one, a first upload "photo.jpg" becomes "m-1.jpg" in that folder, as extension()
        // includes the dot.
        auto kept = file;
        if (!mediaFolder_.empty()) {
            remote::RemoteFiles::preparePrivateFolder(mediaFolder_);
            kept = mediaFolder_ / (id + file.extension().string());
            remote::RemoteFiles::move(file, kept);
        }
        const std::lock_guard lock(mutex_);
        media_[id] = kept;
        co_return id;
    }

private:
    void record(std::string call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // The call is kept even when it then fails, so tests can count failed attempts. Must not be
    // called with mutex_ held, since the mutex is not recursive.
    void recordOrFail(std::string call) {
        record(std::move(call));
        const std::lock_guard lock(mutex_);
        if (failure_)
            throw *failure_;
    }
    remote::RemoteState stateCopy() const {
        const std::lock_guard lock(mutex_);
        return state_;
    }

    const std::filesystem::path mediaFolder_;
    // Guards the members below except acceptsMedia_; mutable so that const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    remote::RemoteState state_;
    remote::RemoteLibrary library_;
    std::map<std::string, std::string> frames_;
    std::optional<remote::RemoteError> failure_;
    std::optional<ListeningSound> listeningSound_;
    remote::PairingAnswer pairingAnswer_ = remote::PairingAnswer::approved();
    std::atomic<bool> acceptsMedia_{true};
    std::map<std::string, std::filesystem::path> media_;
    int uploads_ = 0;
};

}  // namespace vistagon::test

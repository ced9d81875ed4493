/*
 * Gives model tests a phone remote and a film with three differently coded sound tracks. The
 * options are changed before the base fixture builds its harness, so the remote is part of it from
 * the start. The film is made with ffmpeg, copied below the harness's folder and then published,
 * which gives it an id that the remote can look up.
 */
#pragma once

#include <filesystem>

#include "Vistagon/Core/PhoneRemote.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon::test {

/// The playback fixture's model with a phone remote beside it, which it publishes to and reads ids from.
class PhoneModelTest : public ModelPlaybackTest {
protected:
    PhoneModelTest() : ModelPlaybackTest(phoneOptions()) {}

    // Static because it runs as an argument to the base constructor, before any part of this
    // object exists.
    static ModelHarness::Options phoneOptions() {
        auto options = ModelPlaybackTest::options();
        options.phoneRemote = true;
        return options;
    }

    PhoneRemote& remote() { return *harness.phone; }

    /// A published library video "Film.mkv" with AAC, DTS and TrueHD sound, in that order.
    std::filesystem::path threeSoundFilm() {
        // The explicit maps keep three sound streams where ffmpeg by default would pick one;
        // -strict -2 admits its experimental DTS and TrueHD encoders.
        const auto made = ffmpegFixture("phone-tracks.mkv", {"-f",     "lavfi",   "-i",       "testsrc=s=160x120:d=1",
                                                             "-f",     "lavfi",   "-i",       "sine=d=1",
                                                             "-f",     "lavfi",   "-i",       "sine=d=1",
                                                             "-f",     "lavfi",   "-i",       "sine=d=1",
                                                             "-map",   "0",       "-map",     "1",
                                                             "-map",   "2",       "-map",     "3",
                                                             "-c:v",   "libx264", "-pix_fmt", "yuv420p",
                                                             "-c:a:0", "aac",     "-c:a:1",   "dca",
                                                             "-c:a:2", "truehd",  "-strict",  "-2"});
        const auto film = harness.folder / "library" / "Film.mkv";
        std::filesystem::create_directories(film.parent_path());
        std::filesystem::copy_file(made, film, std::filesystem::copy_options::overwrite_existing);
        remote().publishLibrary({film});
        return film;
    }
};

}  // namespace vistagon::test

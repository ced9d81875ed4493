// vistagon-dev tiles --gallery DIR: the main window with one TV in each situation a tile shows, written to DIR as one
// PNG per situation ("01-no-sample.png", …) for a person to look at. The situations are made up on a model of its
// own, over stores in a temporary folder; no TV is asked anything.
#include "tools/vistagon-dev-views/Views.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "Platform/Clock.h"
#include "Vistagon/Core/PhotoQueue.h"
#include "Vistagon/Core/ResumeOffer.h"
#include "Vistagon/Core/SlideshowConfiguration.h"
#include "VistagonServer/Library/SleepTimer.h"
#include "VistagonServer/Library/UpNextQueues.h"
#include "tools/vistagon-dev-views/ViewsSupport.h"
#include "tools/vistagon-dev-views/WindowShell.h"

namespace vistagon::dev::views {

namespace {

namespace fs = std::filesystem;
using State = TelevisionPlaybackState;

// Runs through a table of made-up situations, saving one picture of the main window for each. A
// single model and window serve the whole run: `reset` takes the model back to one bare TV, the
// situation changes what it needs, and Qt's events run for a second before the grab. A situation
// that sets a further part of the model therefore needs that part cleared in `reset` too, or it
// shows in later pictures. Playback samples, photo queues, resume offers and sleep timers are all
// filed under the TV's control URL. The first picture that fails ends the loop.
void sample(TelevisionsModel& model, const Television& television, State state,
            std::optional<std::string> title = std::nullopt, std::optional<std::int64_t> duration = std::nullopt) {
    model.playbackByDevice.modify([&](auto& samples) {
        // The address is there only with a title, and the value before the duration is a third of
        // it: 3600 gives 1200 and 2700 gives 900. "loading" passes a title alone, so both numbers
        // stay empty.
        samples[television.controlURL] =
            TelevisionPlayback{state, title ? std::optional<std::string>("http://192.0.2.1/video") : std::nullopt,
                               duration ? std::optional<std::int64_t>(*duration / 3) : std::nullopt, duration, title};
    });
}

// Builds a queue of `count` numbered files: `photos(12, 2)` lists IMG_0001.jpg to IMG_0012.jpg,
// and `items[2]` is IMG_0003.jpg. The index is stored as given, so the caller keeps it below
// `count`.
PhotoQueue photos(int count, int index) {
    PhotoQueue queue;
    for (int photo = 1; photo <= count; ++photo)
        queue.items.push_back(PhotoSelection::file(fmt::format("/photos/IMG_{:04}.jpg", photo)));
    queue.index = index;
    return queue;
}

// One row of the table. `make` runs right after `reset`, so it states only how the situation
// differs from a TV with nothing going on.
struct Situation {
    // Becomes part of a file name, so it must not contain a slash.
    const char* name;
    std::function<void(TelevisionsModel&, const Television&)> make;
};

// The situations of the tile's table, each on a fresh model state.
const std::vector<Situation>& situations() {
    // The order is the numbering of the pictures, from 01 for "no-sample" to 16 for "long-title";
    // a row put in the middle renumbers all that follow it.
    static const std::vector<Situation> table = {
        {"no-sample", [](TelevisionsModel&, const Television&) {}},
        {"idle", [](TelevisionsModel& model, const Television& tv) { sample(model, tv, State::idle); }},
        {"stopped", [](TelevisionsModel& model, const Television& tv) { sample(model, tv, State::stopped); }},
        {"loading",
         [](TelevisionsModel& model, const Television& tv) { sample(model, tv, State::loading, "Nature Film"); }},
        {"playing",
         [](TelevisionsModel& model, const Television& tv) { sample(model, tv, State::playing, "Nature Film", 3600); }},
        {"paused",
         [](TelevisionsModel& model, const Television& tv) { sample(model, tv, State::paused, "Nature Film", 3600); }},
        {"unavailable", [](TelevisionsModel& model, const Television& tv) { sample(model, tv, State::unavailable); }},
        {"remembered-missing",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::unavailable);
             // The one difference from "unavailable". This set holds the TV's key, where the maps
             // of the other situations go by its control URL.
             model.missingTelevisions.set({tv.key()});
         }},
        {"photo-queue",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::playing);
             model.photoQueues.set({{tv.controlURL, photos(12, 2)}});
             model.slideshow.set(SlideshowConfiguration{std::nullopt, 5});
         }},
        {"slideshow",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::playing);
             model.photoQueues.set({{tv.controlURL, photos(12, 2)}});
             // Differs from "photo-queue" only in naming the TV: there the same queue exists, but
             // the slideshow belongs to no TV.
             model.slideshow.set(SlideshowConfiguration{tv.controlURL, 5});
         }},
        {"resume-offer",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::idle);
             model.resumeOffers.set({{tv.controlURL, ResumeOffer{VideoURL::file("/videos/Show S01E02.mkv"), 65}}});
         }},
        {"up-next",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::playing, "Show S01E01", 2700);
             UpNextQueues::Files files;
             // Seven files, episodes 2 to 8, wait while the sample plays episode 1. The zero in
             // "E0{}" is fixed, so the names come out right only for episodes of one digit.
             for (int episode = 2; episode <= 8; ++episode)
                 files.push_back(fmt::format("/videos/Show/Show S01E0{}.mkv", episode));
             model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue(files, tv.controlURL); });
         }},
        {"sleep-timer",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::playing, "Nature Film", 3600);
             model.sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
         }},
        {"busy",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::idle);
             // Like the error below, this belongs to the model as a whole and not to one TV's URL.
             model.busy.set(true);
         }},
        {"error",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::idle);
             model.error.set("The TV refused the video: it does not play this format.");
         }},
        {"long-title",
         [](TelevisionsModel& model, const Television& tv) {
             sample(model, tv, State::playing,
                    "A Rather Long Documentary About The Making Of An Even Longer Documentary Series, Director's Cut",
                    7200);
         }},
    };
    return table;
}

// Back to a TV and nothing else before each situation.
void reset(TelevisionsModel& model, const Television& television) {
    model.busy.set(false);
    model.error.set(std::nullopt);
    // With the TV listed but no entry here, "no-sample" needs no step of its own.
    model.playbackByDevice.set({});
    model.missingTelevisions.set({});
    model.photoQueues.set({});
    model.slideshow.set(SlideshowConfiguration{std::nullopt, 5});
    model.resumeOffers.set({});
    // The queues sit inside one object, so the TV's own queue is replaced by an empty one, where
    // the maps around it are replaced whole.
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.setQueue({}, television.controlURL); });
    model.sleepTimers.set({});
    model.televisions.set({television});
}

}  // namespace

int tiles(const std::vector<std::string>& arguments) {
    const auto parsed = parseArguments(arguments, {"--gallery"}, {});
    if (!parsed || !parsed->positional.empty() || !parsed->named.contains("--gallery")) {
        std::fputs("Usage: vistagon-dev tiles --gallery DIR\n", stderr);
        return 64;
    }
    const fs::path gallery = parsed->named.at("--gallery");
    std::error_code error;
    // Makes missing parent folders too, and a folder that already exists is no error, so a second
    // run writes over the pictures of the first.
    fs::create_directories(gallery, error);
    if (error) {
        std::fprintf(stderr, "The folder %s could not be made: %s.\n", gallery.c_str(), error.message().c_str());
        return 1;
    }
    if (!openDisplay("tiles"))
        return 1;
    // `mkdtemp` writes the name it chose over the six X's, so the string must be writable and
    // `stores` can be taken from it only after the call.
    std::string folderTemplate = (fs::temp_directory_path() / "vistagon-dev-tiles-XXXXXX").string();
    if (::mkdtemp(folderTemplate.data()) == nullptr) {
        std::fputs("No temporary folder for the made-up situations could be made.\n", stderr);
        return 1;
    }
    const fs::path stores = folderTemplate;
    // Never destroyed: see `end`.
    auto* shell = new WindowShell(std::make_unique<HeadlessShell>(stores));
    WindowShell::Options options;
    options.live = false;
    auto* window = shell->show(options);
    // Without a window the loop is skipped, but the run still goes on to remove the temporary
    // folder.
    int status = window == nullptr ? 1 : 0;
    const auto television = madeUpTelevision("Living Room TV");
    auto& model = shell->shell().model();
    // Each round waits out a full second, because the condition given to `processUntil` never
    // holds; the sixteen situations take at least 16 seconds.
    for (std::size_t index = 0; status == 0 && index < situations().size(); ++index) {
        const auto& situation = situations()[index];
        reset(model, television);
        situation.make(model, television);
        // The window's updates are queued on Qt's thread: let them land before the grab.
        processUntil([] { return false; }, 1);
        // Counts from 1 and pads to two digits, so that the files sort in table order: index 0
        // gives "01-no-sample.png".
        const auto file = gallery / fmt::format("{:02}-{}.png", index + 1, situation.name);
        if (!saveGrab(*window, file))
            status = 1;
        else
            std::printf("%s\n", file.c_str());
    }
    // Has to come before `end`, after which nothing runs. A failure here is ignored and leaves the
    // exit status as the pictures made it.
    fs::remove_all(stores, error);
    end(status);
}

}  // namespace vistagon::dev::views

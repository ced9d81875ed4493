// vistagon-dev model FOLDER --address A [--port P] [--phone-remote [PORT]]: the application's television model without
// a window, steered by commands on standard input; every change of its fields is printed as one JSON line. With the
// phone remote, phones pair and steer it as they would the application.
#include "tools/vistagon-dev/CommandWords.h"
#include "tools/vistagon-dev/HeadlessModel.h"
#include "tools/vistagon-dev/ModelFrontEnds.h"
#include "tools/vistagon-dev/ModelPhoneRemote.h"
#include "tools/vistagon-dev/Servers.h"
#include "tools/vistagon-dev/Subcommands.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncExecutor.h"
#include "Platform/Audio/PulseAudioOutputVolume.h"
#include "Platform/JsonCoding.h"
#include "Platform/MainLoop.h"
#include "Platform/NumberFormat.h"
#include "Platform/Text.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/Listening/SleepTimerControl.h"
#include "Vistagon/Core/Listening/SystemVolume.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/PhotoQueue.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Playback/TelevisionSearch.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "VistagonServer/Television/TelevisionNames.h"

namespace vistagon::dev {

namespace {

using Json = JsonCoding::Json;

// Printed both in the usage and in the answer to an unknown command.
const std::string commandHelp =
    std::string(
        "tv DESCRIPTION-URL | search | play FILE | photos FILE... | stream LINK | pause | resume | stop | queue "
        "FILE... | next | sample | skip SECONDS | seek SECONDS | tracks off|auto FILE | volume STEP | sleep [TV] "
        "MINUTES|end|off | slideshow SECONDS|off | forget | pick FILE... | listen TV | delay TV SECONDS | "
        "output-volume [LEVEL] | tv-volume TV LEVEL|mute | ")
    + frontEndHelp + " | " + phoneRemoteHelp
    + " (one path to play, several without blanks to show, queue or pick; a TV by its number in the list, its name "
      "without blanks or its device URL)";

// What the command line asks for. A parsed value has a folder and an address, as
// parseModelOptions() refuses a line without them.
struct ModelOptions {
    std::filesystem::path folder;
    std::string address;
    int port = TelevisionsModel::applicationPort;
    /// The phone remote's port when it runs (0: a free one).
    std::optional<std::uint16_t> phoneRemotePort;
};

/// A port number from 0 to 65535.
std::optional<std::uint16_t> anyPort(const std::string& text) {
    // Answered here, before portNumber() is asked, because 0 has a meaning of its own for the
    // phone remote.
    if (text == "0")
        return 0;
    const auto port = portNumber(text);
    return port ? std::optional(static_cast<std::uint16_t>(*port)) : std::nullopt;
}

std::optional<ModelOptions> parseModelOptions(const std::vector<std::string>& arguments) {
    ModelOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        const bool hasValue = index + 1 < arguments.size();
        if (argument == "--address" && hasValue) {
            options.address = arguments[++index];
        } else if (argument == "--port" && hasValue) {
            const auto port = portNumber(arguments[++index]);
            if (!port)
                return std::nullopt;
            options.port = *port;
        } else if (argument == "--phone-remote") {
            options.phoneRemotePort = PhoneRemote::ServerSettings::applicationPort;
            // The port after --phone-remote is optional, so the next word is taken only when it
            // reads as one. "--phone-remote 8080 films" uses 8080, while "--phone-remote films"
            // keeps the default and leaves "films" to be the folder.
            if (hasValue && anyPort(arguments[index + 1]))
                options.phoneRemotePort = anyPort(arguments[++index]);
        } else if (argument.starts_with("--") || !options.folder.empty()) {
            // Refuses unknown options, --address or --port without a value, and a second folder.
            return std::nullopt;
        } else {
            options.folder = argument;
        }
    }
    if (options.folder.empty() || options.address.empty())
        return std::nullopt;
    return options;
}

// File names may hold bytes that are not UTF-8, which JSON text cannot carry, so they are repaired
// before printing.
std::string shown(const std::filesystem::path& path) { return text::repairedUTF8(path.native()); }

/// A field's value as one JSON value; fields without a short form give only their name.
std::optional<Json> fieldValue(const TelevisionsModel& model, std::string_view field) {
    // An empty field gives a JSON null, which is printed as its value. That differs from the
    // nullopt at the end of this function, which prints no value at all.
    const auto optionalText = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
    if (field == "playbackStatus")
        return optionalText(model.playbackStatus.get());
    if (field == "error")
        return optionalText(model.error.get());
    if (field == "busy")
        return model.busy.get();
    if (field == "libraryRevision")
        return model.libraryRevision.get();
    if (field == "running") {
        const auto& running = model.running.get();
        return running ? Json(running->server().url()) : Json();
    }
    if (field == "televisions") {
        auto names = Json::array();
        // The same names that listed() matches, so a name without blanks can be typed back from
        // the output.
        for (const auto& television : model.televisions.get())
            names.push_back(tileName(television));
        return names;
    }
    if (field == "videoQueues") {
        auto queues = Json::object();
        for (const auto& [device, files] : model.videoQueues->queues()) {
            auto names = Json::array();
            for (const auto& file : files)
                names.push_back(shown(file.filename()));
            // Only file names are shown, not their folders, in the order in which they wait.
            queues[device] = std::move(names);
        }
        return queues;
    }
    if (field == "photoQueues") {
        auto queues = Json::object();
        for (const auto& [device, queue] : model.photoQueues.get())
            queues[device] = {{"index", queue.index}, {"count", queue.items.size()}};
        return queues;
    }
    if (field == "playbackByDevice") {
        auto samples = Json::object();
        for (const auto& [device, sample] : model.playbackByDevice.get()) {
            samples[device] = {{"state", std::string(rawValue(sample.state))}};
            // The key is missing, not null, when the TV told no position.
            if (sample.positionSeconds)
                samples[device]["position"] = *sample.positionSeconds;
        }
        return samples;
    }
    if (field == "lastPlayedFile") {
        auto files = Json::object();
        for (const auto& [device, video] : model.lastPlayedFile.get())
            files[device] = video.description();
        return files;
    }
    if (field == "resumeOffers") {
        auto offers = Json::object();
        for (const auto& [device, offer] : model.resumeOffers.get())
            offers[device] = {{"file", offer.file.description()},
                              {"seconds", offer.seconds ? Json(*offer.seconds) : Json()}};
        return offers;
    }
    if (field == "slideshow")
        return Json{{"device", optionalText(model.slideshow->device)}, {"seconds", model.slideshow->seconds}};
    if (field == "seekTargets")
        return Json(model.seekTargets.get());
    if (field == "volumeByDevice") {
        auto volumes = Json::object();
        for (const auto& [device, volume] : model.volumeByDevice.get())
            volumes[device] = {{"level", volume.level}, {"muted", volume.muted}};
        return volumes;
    }
    if (field == "listening") {
        auto records = Json::object();
        for (const auto& [device, record] : model.listening.get())
            records[device] = {{"status", std::string(remote::statusName(record.status))}, {"delay", record.delay}};
        return records;
    }
    if (field == "sleepTimers") {
        auto timers = Json::object();
        // A timer without a date is one that waits for the end of the video.
        for (const auto& [device, timer] : model.sleepTimers.get())
            timers[device] = timer.date() ? Json(secondsSinceReferenceDate(*timer.date())) : Json("endOfVideo");
        return timers;
    }
    return std::nullopt;
}

/// A number of seconds or a level typed by the user, or a sentence saying what was expected.
double decimalNumber(std::string_view text) {
    // A leading plus is dropped before parsing, so "+5" is read like "5".
    const auto parsed = number::parseDouble(text.starts_with('+') ? text.substr(1) : text);
    if (!parsed)
        throw UserError("Give a number.");
    return *parsed;
}

/// Several paths, separated by blanks.
std::vector<std::filesystem::path> absolutePaths(std::istringstream& words) {
    std::vector<std::filesystem::path> files;
    std::string word;
    // Splits at blanks, so one path with a blank in it would come out as two. Relative paths are
    // taken from the tool's working folder.
    while (words >> word)
        files.push_back(std::filesystem::absolute(word));
    return files;
}

/// Reads and runs commands one after the other until the input ends, then stops the model's server and its work.
class ModelSession {
public:
    // The phone console may be null, and is when the phone remote was not asked for. The core, the
    // model and the stream are held by reference and must outlive the session.
    ModelSession(AppCore& core, TelevisionsModel& model, std::ostream& out, PhoneRemoteConsole* phone)
        : core_(core), model_(model), out_(out), engine_(core.engineExecutor()), phone_(phone) {}

    /// Shared with the thread that reads standard input, which may outlive the session.
    const std::shared_ptr<AsyncChannel<std::string>>& lines() { return lines_; }

    // Loads the library before it takes the first command; lines typed meanwhile wait in the
    // channel. A library that cannot be read throws out of here and ends the session before any
    // command runs.
    asio::awaitable<void> run(std::filesystem::path folder) {
        std::vector<std::filesystem::path> folders;
        folders.push_back(std::move(folder));
        co_await loadLibrary(core_, model_, std::move(folders));
        for (;;) {
            auto line = co_await lines_->receive();
            // An empty result means that the channel was closed, which the reading thread does
            // when the input ends.
            if (!line)
                break;
            // Awaited before the next line is taken, so commands do not overlap.
            co_await perform(*line);
        }
        // Things stop from the outside in: listening and the phones first, then the server, and
        // the model last.
        co_await model_.stopAllListening();
        if (phone_)
            co_await phone_->stop();
        if (auto server = model_.running.get()) {
            // Cleared before the stop is awaited, so that nothing finds a server in the model that
            // is already going down. The local pointer keeps it alive until then.
            model_.running.set(nullptr);
            auto stop = stopping(std::move(server));
            co_await runOn(engine_, std::move(stop));
        }
        co_await model_.stop();
    }

private:
    // Holds the server by value in the coroutine's own frame, so it lives until the stop is over,
    // whatever else lets go of it.
    static asio::awaitable<void> stopping(std::shared_ptr<RunningMediaServer> server) { co_await server->stop(); }

    // Flushed line by line, so that a program reading the output through a pipe sees each answer
    // at once.
    void print(const Json& line) { out_ << JsonCoding::encode(line) << '\n' << std::flush; }

    // The TV that commands without a TV of their own act on: the first in the list. With an empty
    // list it prints what to do, and the caller just returns.
    std::optional<Television> current() {
        if (model_.televisions->empty()) {
            print({{"command", lastCommand_}, {"result", "Add a TV first: tv DESCRIPTION-URL, or search."}});
            return std::nullopt;
        }
        return model_.televisions->front();
    }

    void printResult(std::optional<RunResult> result) {
        // Indexed by the number of the RunResult, so the words must stand in the order of that
        // enumeration's values.
        static constexpr const char* names[] = {"started", "failed", "dropped", "cancelled"};
        print({{"command", lastCommand_},
               {"result", result ? Json(names[static_cast<int>(*result)]) : Json("nothing to do")}});
    }

    // Runs one line and turns an exception into an "error" line, so a mistyped number or a TV that
    // fails does not end the session. Blank lines are passed over.
    asio::awaitable<void> perform(std::string line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        // Kept for the helpers that print an answer without being given the command, such as
        // current() and listed().
        lastCommand_ = command;
        if (command.empty())
            co_return;
        try {
            co_await dispatch(command, words);
        } catch (const std::exception& error) {
            print({{"command", command}, {"error", error.what()}});
        }
    }

    // Goes from commands that need no TV to those that name one, and last to those for the current
    // TV. The order matters: a word that the front ends or the phone console accept never reaches
    // the branches below them, and an unknown word is reported as such only when some TV is
    // listed, because current() is asked first.
    asio::awaitable<void> dispatch(const std::string& command, std::istringstream& words) {
        if (command == "tv") {
            auto lookup = DeviceDescription::lookup(restOfLine(words));
            // The lookup runs on the engine's executor; the model's list is read and changed only
            // after it has come back.
            auto television = co_await runOn(engine_, std::move(lookup));
            auto listed = model_.televisions.get();
            // Put in front, which makes the new TV the one that current() gives.
            listed.insert(listed.begin(), std::move(television));
            model_.televisions.set(std::move(listed));
            co_return;
        }
        if (command == "search") {
            auto searching = search(model_.storage.server->address, model_.storage.preferences);
            auto found = co_await runOn(engine_, std::move(searching));
            // Replaces the whole list, including TVs added by hand with tv.
            model_.televisions.set(std::move(found));
            co_return;
        }
        // Hides the member of the same name within this function, so the body has to call that
        // through this.
        const auto print = [this](const Json& line) { this->print(line); };
        // The result gets a name before it is tested, which keeps the await out of the condition.
        const bool frontEnd = co_await performFrontEndCommand(command, words, core_, model_, print);
        if (frontEnd)
            co_return;
        if (phone_) {
            const bool paired = co_await phone_->perform(command, words);
            if (paired)
                co_return;
        }
        if (command == "output-volume") {
            // Comes first because it makes outputVolume_. Without a level the command only starts
            // the following.
            followOutputVolume();
            if (const auto level = restOfLine(words); !level.empty())
                outputVolume_->setLevel(decimalNumber(level));
            co_return;
        }
        if (command == "listen" || command == "delay" || command == "tv-volume") {
            std::string word;
            words >> word;
            const auto named = listed(word);
            if (!named)
                co_return;
            if (command == "listen") {
                co_await model_.startListeningOnMac(*named);
                // Tells whether the TV is in the model's listening records after the start,
                // instead of taking the start for granted.
                print({{"command", command}, {"result", model_.listening->contains(named->controlURL)}});
            } else if (command == "delay") {
                co_await model_.setListeningDelay(decimalNumber(restOfLine(words)), *named);
            } else if (const auto level = restOfLine(words); level == "mute") {
                co_await model_.toggleTelevisionMute(*named);
            } else {
                // Moves and then releases the volume, the two steps of a drag on a slider.
                model_.dragTelevisionVolume(static_cast<double>(wholeNumber(level)), *named);
                co_await model_.releaseTelevisionVolume(*named);
            }
            co_return;
        }
        if (command == "sleep") {
            std::string first;
            std::string second;
            words >> first >> second;
            // One word is the time for the current TV, two are a TV and a time. "sleep 30" leaves
            // second empty and uses 30 for the first TV; "sleep 2 30" sets 30 minutes on the
            // second.
            const auto television = second.empty() ? current() : listed(first);
            if (television)
                setSleepTimer(second.empty() ? first : second, *television);
            co_return;
        }
        const auto television = current();
        if (!television)
            co_return;
        if (command == "play") {
            // The rest of the line is one path, so it may hold blanks, unlike the paths of photos,
            // queue and pick.
            const auto result = co_await model_.playFile(std::filesystem::absolute(restOfLine(words)), *television);
            printResult(result);
        } else if (command == "photos") {
            std::vector<PhotoSelection> items;
            for (auto& file : absolutePaths(words))
                items.push_back(PhotoSelection::file(std::move(file)));
            // Copies the photos and the TV, so the operation stands on its own each time it is
            // called.
            const TelevisionsModel::StartOperation show = [this, items, television] {
                return model_.showPhotos(items, *television);
            };
            const auto result = co_await model_.runPlayback(TelevisionsModel::RunOptions(), CommandContext(), show);
            printResult(result);
        } else if (command == "stream") {
            const auto result = co_await model_.openStream(restOfLine(words), "", false, *television);
            printResult(result);
        } else if (command == "pause" || command == "resume" || command == "stop") {
            const auto control = command == "pause"    ? TelevisionControl::pause
                                 : command == "resume" ? TelevisionControl::resume
                                                       : TelevisionControl::stop;
            co_await model_.control(control, *television);
        } else if (command == "queue") {
            const auto files = absolutePaths(words);
            // Queues are kept by the TV's device URL; the files go to the end of that TV's queue.
            model_.videoQueues.modify([&](UpNextQueues& queues) { queues.append(files, television->controlURL); });
        } else if (command == "next") {
            const bool started = co_await model_.playNextFromFolder(*television);
            print({{"command", command}, {"result", started}});
        } else if (command == "sample") {
            co_await model_.refreshPlayback(*television);
        } else if (command == "skip" || command == "seek" || command == "volume") {
            // One number with three meanings: seconds to move by for skip, a position in seconds
            // for seek, a step for volume. Anything else throws here, before the TV is asked for
            // something.
            const auto number = wholeNumber(restOfLine(words));
            if (command == "skip")
                co_await model_.skip(*television, number);
            else if (command == "seek")
                co_await model_.seek(*television, number);
            else
                co_await model_.changeVolume(number, *television);
        } else if (command == "tracks") {
            std::string subtitles;
            words >> subtitles;
            TrackChoice choice;
            // Only "off" changes the choice. Another word, "auto" among them, leaves the subtitles
            // as a new TrackChoice has them.
            if (subtitles == "off")
                choice.subtitles = TrackChoice::Off{};
            co_await model_.switchTracks(choice, TrackScope::file, std::filesystem::absolute(restOfLine(words)),
                                         *television);
        } else if (command == "slideshow") {
            const auto seconds = restOfLine(words);
            // Starts from the current TV and the interval already set, so a bare "slideshow" turns
            // it on with the old interval. "off" removes only the device and keeps the interval; a
            // number below 1 is raised, so 0 becomes 1.
            SlideshowConfiguration configuration{television->controlURL, model_.slideshow->seconds};
            if (seconds == "off")
                configuration.device.reset();
            else if (!seconds.empty())
                configuration.seconds = std::max<std::int64_t>(1, wholeNumber(seconds));
            // Stored before the loop starts, so the model's field and the loop hold the same
            // configuration.
            model_.slideshow.set(configuration);
            model_.startLoop("slideshow", model_.runSlideshow(configuration));
        } else if (command == "forget") {
            model_.forget(*television);
        } else if (command == "pick") {
            // A new pick ends the one before, silently.
            if (const auto& running = model_.photosExport.get())
                running->cancel();
            // The import runs as a task beside the session, and the next command is taken without
            // waiting for it. The model keeps the task so that a later pick can cancel it.
            model_.photosExport.set(
                ModelTask::start(core_.modelServices().main, model_.importPicks(absolutePaths(words), *television)));
        } else {
            print({{"command", command}, {"error", "Unknown command; use " + commandHelp + "."}});
        }
    }

    /// The menu's item for the value: minutes, "end" or "off".
    void setSleepTimer(const std::string& value, const Television& television) {
        using Item = sleepTimerControl::Item;
        // A value other than the two words must be a whole number; if it is not, wholeNumber()
        // throws and no timer is chosen.
        const auto item = value == "end"   ? Item{Item::Kind::endOfVideo, {}, 0}
                          : value == "off" ? Item{Item::Kind::turnOff, {}, 0}
                                           : Item{Item::Kind::minutes, {}, wholeNumber(value)};
        model_.chooseSleepTimer(item, television);
        // Started after the choice, so that the loop finds the new timer.
        model_.startLoop("sleepTimers", model_.runSleepTimers());
    }

    /// The listed TV named by `word`: its number in the list (from 1), its name without blanks or its device URL.
    std::optional<Television> listed(const std::string& word) {
        const auto& televisions = model_.televisions.get();
        // The number counts from 1, so "2" gives the entry at index 1. A number outside the list
        // falls through to the names below, where a TV may be called just that.
        if (const auto position = number::parseInteger<std::size_t>(word);
            position && *position >= 1 && *position <= televisions.size())
            return televisions[*position - 1];
        // When two TVs share a name the first one is taken; the number or the device URL tells
        // them apart.
        for (const auto& television : televisions)
            if (television.controlURL == word || tileName(television) == word)
                return television;
        print({{"command", lastCommand_}, {"result", "No listed TV is " + word + "."}});
        return std::nullopt;
    }

    /// This computer's output volume, followed from the first use on; each change printed as the field
    /// "outputVolume".
    void followOutputVolume() {
        // A second call changes nothing, so each change is printed once.
        if (outputVolume_)
            return;
        outputVolume_ =
            std::make_unique<SystemVolume>(core_.modelServices().main, std::make_shared<PulseAudioOutputVolume>());
        const auto printLevel = [this] {
            const auto& level = outputVolume_->level.get();
            print({{"field", "outputVolume"}, {"value", level ? Json(*level) : Json()}});
        };
        outputVolumeChanges_ = outputVolume_->level.observe(printLevel);
        outputVolume_->startListening();
        // Prints the level as it is now, since the observer speaks only of changes. An unknown
        // level is printed as null.
        printLevel();
    }

    // Static and with arguments of its own because it runs on the engine's executor, away from the
    // session's members. The callback holds the settings by shared pointer and applies the user's
    // names to the TVs found.
    static asio::awaitable<std::vector<Television>> search(std::string address, std::shared_ptr<Defaults> defaults) {
        co_return co_await TelevisionSearch::findTelevisions(
            std::move(address), false,
            [defaults](std::vector<Television> found) { return TelevisionNames::apply(std::move(found), *defaults); });
    }

    AppCore& core_;
    TelevisionsModel& model_;
    std::ostream& out_;
    asio::any_io_executor engine_;
    // Null without --phone-remote; tested before each use.
    PhoneRemoteConsole* phone_;
    std::shared_ptr<AsyncChannel<std::string>> lines_ = std::make_shared<AsyncChannel<std::string>>();
    std::string lastCommand_;
    std::unique_ptr<SystemVolume> outputVolume_;
    // Declared after the volume it observes, so it ends before that is destroyed.
    Subscription outputVolumeChanges_;
};

int runModel(const ModelOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    // Declared first so that it outlives the core and the model, which work on its executor.
    MainLoop loop;
    AppCore::Configuration configuration;
    configuration.main = loop.executor();
    if (options.phoneRemotePort) {
        // Set only for a phone remote that was asked for; otherwise the configuration keeps its
        // own values.
        configuration.remotePort = *options.phoneRemotePort;
        configuration.remoteAddress = options.address;
    }
    AppCore core(configuration);
    const auto storage = headlessStorage(core, options.address, options.port);
    int status = 0;
    {
        // The model, the phone console, the session and the subscription live in this inner block,
        // so they are gone before the core and the loop are. The status stands outside because it
        // is returned afterwards.
        TelevisionsModel model(storage, core.modelServices());
        const auto printLine = [&out](const Json& line) { out << JsonCoding::encode(line) << '\n' << std::flush; };
        std::optional<PhoneRemoteConsole> phone;
        if (options.phoneRemotePort)
            phone.emplace(core.phoneRemote(), loop.executor(), core.defaults(), printLine, err);
        core.installFrontEnds(model);
        // The address phones are sent to is the one the session serves on.
        if (phone)
            phone->follow(options.address);
        ModelSession session(core, model, out, phone ? &*phone : nullptr);
        // Prints a line for each field that changes. Fields that fieldValue() has no short form
        // for get a line with the name alone.
        const auto changes = model.observeFields([&](std::string_view field) {
            Json line{{"field", std::string(field)}};
            if (auto value = fieldValue(model, field))
                line["value"] = std::move(*value);
            out << JsonCoding::encode(line) << '\n' << std::flush;
        });
        // Standard input is read on a thread of its own; each line is run on the model's loop, in order.
        // Detached: a session that ends first (its library could not be read) does not wait for the input to end.
        std::thread([&in, lines = session.lines()] {
            std::string line;
            while (std::getline(in, line))
                lines->send(line);
            // Ends the wait in run(), which then shuts everything down in order.
            lines->close();
        }).detach();
        // The handler runs when the session is over, well or not. It may refer to the locals here
        // because loop.run() below holds this function until the handler has stopped the loop.
        asio::co_spawn(loop.executor(), session.run(options.folder), [&](std::exception_ptr failure) {
            // Null after a normal end, which leaves the status at 0.
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    err << error.what() << '\n';
                }
                status = 1;
            }
            loop.stop();
        });
        loop.run();
    }
    return status;
}

}  // namespace

int model(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    const auto options = parseModelOptions(arguments);
    if (!options) {
        err << "Usage: vistagon-dev model FOLDER --address A [--port P] [--phone-remote [PORT]]\nCommands on standard "
               "input: "
            << commandHelp << '\n';
        return 64;
    }
    // Exceptions that runModel() itself lets out, such as from making the core, are left to
    // reportingFailures(). Those of the session are printed by its completion handler.
    return reportingFailures("The television model", err, [&] { return runModel(*options, in, out, err); });
}

}  // namespace vistagon::dev

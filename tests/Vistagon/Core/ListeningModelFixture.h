/*
 * Sets up a model for the listening tests, with a real media server on loopback and televisions
 * and audio players in memory. The constructor replaces the harness's model with one that uses
 * these services, starts the server, lets both TVs play its video and samples them, so a test
 * begins with playback already known. Tests then use pick() to start listening and record() to see
 * the session.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vistagon/Core/ModelOutlets.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/VistagonServer/Listening/ListeningTelevision.h"
#include "tests/fakes/MemoryAudioPlayer.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// The application's status object as far as listening goes: the hook it would await on quitting.
class QuitHookOutlets final : public ModelOutlets {
public:
    // Kept so that a test can await it as the application would on quitting.
    std::function<boost::asio::awaitable<void>()> hook;
    int hooksSet = 0;

    void serverRunning(bool) override {}
    void busy(bool) override {}
    void televisionModels(std::vector<std::string>) override {}
    void lastError(std::string) override {}
    void refreshTelevisions(std::function<void()>) override {}
    void librarySize(std::size_t) override {}
    void beforeQuitting(std::function<boost::asio::awaitable<void>()> hook) override {
        // The parameter hides the member of the same name, so this-> is needed.
        this->hook = std::move(hook);
        ++hooksSet;
    }
};

/// A model with a running media server on loopback over one file with a video's name, two TVs in memory with volume
/// control playing its video, and sound outputs in memory. Every session ends before it goes.
class ListeningModel {
public:
    ListeningModel() : harness(options()) {
        // Copied out first, because the model that holds it is replaced below.
        auto storage = harness.model->storage;
        TelevisionsModel::Services services{harness.mainExecutor(), harness.io.get_executor(), &harness.pool,
                                            &harness.clock,         &harness.reports,          &outlets};
        // Called for each new player, so a change of startable in the middle of a test affects the
        // players made after it.
        services.audioPlayer = [this] {
            auto player = std::make_shared<MemoryAudioPlayer>(harness.clock);
            player->setStartable(startable);
            return player;
        };
        harness.model = std::make_unique<TelevisionsModel>(storage, services);
        // Has to exist before the server is launched over its folder. The content is plain text.
        writeFile(harness.folder / "library" / "Film.mkv", "a file with a video's name");
        server = harness.run(model().launchMediaServer({harness.folder / "library"}));
        model().running.set(server);
        den = den_->television(den_);
        hall = hall_->television(hall_);
        model().televisions.set({den, hall});
        // The address is known only once the server runs, and sampling comes after so that the
        // model sees the playback.
        for (const auto& tv : {den_, hall_})
            tv->play(server->server().url() + "/video/1");
        sample(den);
        sample(hall);
    }

    // Ends the sessions while the TVs, harness and outlets still exist. A test may have destroyed
    // the model itself, hence the check.
    ~ListeningModel() {
        if (harness.model)
            harness.run(model().stopAllListening());
    }

    // Static because it is called while the members are still being constructed.
    static ModelHarness::Options options() {
        ModelHarness::Options options;
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", unusedLoopbackPort()};
        return options;
    }

    TelevisionsModel& model() { return *harness.model; }
    void sample(const Television& tv) { harness.run(model().refreshPlayback(tv)); }
    void pick(const Television& tv) { harness.run(model().startListeningOnMac(tv)); }
    // Returns a copy, or nothing if there is no session under the TV's control URL.
    std::optional<Listening> record(const Television& tv) {
        const auto found = model().listening->find(tv.controlURL);
        return found == model().listening->end() ? std::nullopt : std::optional(found->second);
    }

    // Declared before the harness so that it outlives the model, which is given a pointer to it.
    QuitHookOutlets outlets;
    ModelHarness harness;
    bool startable = true;
    std::shared_ptr<RunningMediaServer> server;
    // Needs the harness's clock, so it has to come after the harness.
    std::shared_ptr<ListeningTelevision> den_ = std::make_shared<ListeningTelevision>(harness.clock);
    std::shared_ptr<ListeningTelevision> hall_ = std::make_shared<ListeningTelevision>(harness.clock, "127.0.0.3");
    Television den;
    Television hall;
};

}  // namespace vistagon::test

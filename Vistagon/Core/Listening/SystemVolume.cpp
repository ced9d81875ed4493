/*
 * Mirrors the default output device's volume in an observable level. Reads go through refresh(),
 * which also remembers the device that setLevel() writes to, so a write needs an earlier
 * successful read.
 */
#include "Vistagon/Core/Listening/SystemVolume.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/asio/post.hpp>

#include "Platform/Audio/OutputVolume.h"

namespace vistagon {

SystemVolume::SystemVolume(boost::asio::any_io_executor main, std::shared_ptr<OutputVolume> output)
    : main_(std::move(main)), output_(std::move(output)) {
    refresh();
}

SystemVolume::~SystemVolume() = default;

void SystemVolume::startListening() {
    if (listening_)
        return;
    listening_ = true;
    // The notice comes from the sound system's thread: it only hands the read to the main executor.
    output_->follow([this, alive = std::weak_ptr<const bool>(alive_), main = main_] {
        boost::asio::post(main, [this, alive] {
            if (alive.lock())
                refresh();
        });
    });
    // Read after subscribing, so a change made before the subscription is picked up too.
    refresh();
}

void SystemVolume::setLevel(double value) {
    if (!device_ || std::isnan(value))
        return;
    if (const auto written = output_->write(*device_, std::clamp(value, 0.0, 1.0)))
        level.set(*written);
}

void SystemVolume::refresh() {
    const auto reading = output_->read();
    if (!reading) {
        level.set(std::nullopt);
        return;
    }
    device_ = reading->device;
    level.set(reading->level);
}

}  // namespace vistagon

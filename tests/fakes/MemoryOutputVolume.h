/*
 * Stands in for a sound output in tests: reads come from a field the test sets, accepted writes
 * pile up in a list, and neither affects the other.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Audio/OutputVolume.h"

namespace vistagon::test {

/// An output in memory: what it reads, and every level written.
class MemoryOutputVolume final : public OutputVolume {
public:
    std::optional<Reading> reading;
    std::vector<double> written;
    bool refusesWrites = false;
    int follows = 0;

    std::optional<Reading> read() override { return reading; }
    std::optional<double> write(std::uint32_t, double level) override {
        // A refused write returns nothing and leaves no entry in `written`.
        if (refusesWrites)
            return std::nullopt;
        written.push_back(level);
        return level;
    }
    void follow(std::function<void()>) override { ++follows; }
};

}  // namespace vistagon::test

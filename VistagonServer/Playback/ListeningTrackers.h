#pragma once

namespace vistagon {

/// The TVs whose sound is listened to on this computer and the trackers that follow their clocks; made with the
/// running media server. Empty until listening arrives: `stopAll` has nothing to stop yet.
class ListeningTrackers {
public:
    /// Seconds between two position polls of a tracked TV.
    static constexpr double interval = 0.25;

    /// Cancels every tracker, forgets every TV's listeners and restores each TV's sound. Never throws.
    void stopAll() {}
};

}  // namespace vistagon

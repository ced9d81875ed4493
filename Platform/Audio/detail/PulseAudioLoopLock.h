#pragma once

#include <pulse/thread-mainloop.h>

namespace vistagon::detail {

/// Holds a libpulse threaded main loop's lock for a scope.
class PulseAudioLoopLock {
public:
    explicit PulseAudioLoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~PulseAudioLoopLock() { pa_threaded_mainloop_unlock(loop_); }
    PulseAudioLoopLock(const PulseAudioLoopLock&) = delete;
    PulseAudioLoopLock& operator=(const PulseAudioLoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace vistagon::detail

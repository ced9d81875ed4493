#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "VistagonServer/Television/CastChannel.h"
#include "VistagonServer/Television/CastDevice.h"
#include "VistagonServer/Television/CastMedia.h"
#include "VistagonServer/Television/TelevisionPlayback.h"

namespace vistagon {

class CastSession;

/// One connected session per Cast device id, kept while its channel is open and replaced by a freshly connected one
/// once it has closed; and the playback sample of a Cast TV. Any thread; sessions run on the setup's executor.
class CastConnections {
public:
    explicit CastConnections(CastChannelSetup setup);
    ~CastConnections();
    CastConnections(const CastConnections&) = delete;
    CastConnections& operator=(const CastConnections&) = delete;

    /// The process's instance: sessions run on a thread of its own, on the system clock, with the receivers' keys
    /// in the user's data folder and DNS-SD through Avahi. Lives for the whole process.
    static CastConnections& shared();

    /// A session whose channel was open when it was looked at. A new session is connected and, when the receiver
    /// already runs the Default Media Receiver, joins it and reads what it plays, so a TV that kept playing while
    /// the connection was down is not reported idle. Connecting failures are thrown unchanged and leave the table as
    /// it was. Resumes on the caller's executor.
    boost::asio::awaitable<std::shared_ptr<CastSession>> session(CastDevice device);

    /// A fresh sample of what the receiver plays (see `sample`). Failures are thrown, never made into a sample.
    boost::asio::awaitable<TelevisionPlayback> playback(CastDevice device);

    /// The sample for a fresh status (none when none came) and the session's latest one: the fresh one, else the
    /// latest when it is idle, else idle with nothing known. A finished idle status reports its duration as its
    /// position.
    static TelevisionPlayback sample(const std::optional<CastMediaStatus>& fresh,
                                     const std::optional<CastMediaStatus>& latest);

private:
    CastChannelSetup setup_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<CastSession>> sessions_;
};

}  // namespace vistagon

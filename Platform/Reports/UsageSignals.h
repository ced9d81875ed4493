#pragma once

#include <map>
#include <string>

namespace vistagon {

struct UsageSignalsConfiguration {
    std::string appID;
    /// 32 lower-case hexadecimal digits mixed into the anonymous user's hash.
    std::string salt;
};

/// The usage-signal client: anonymous signals (a name and string parameters) to the service, batched.
class UsageSignals {
public:
    using Parameters = std::map<std::string, std::string>;

    virtual ~UsageSignals() = default;

    /// Starts taking signals for `configuration`'s app (nothing when initialized).
    virtual void initialize(UsageSignalsConfiguration configuration) = 0;
    /// Queues one signal; nothing when not initialized.
    virtual void send(std::string name, Parameters parameters) = 0;
    /// Stops taking signals and drops what waits (the user turned them off).
    virtual void terminate() = 0;
    /// Sends what waits and returns once it went or failed (at quit; bounded by the client's request deadline).
    virtual void flush() = 0;
};

}  // namespace vistagon

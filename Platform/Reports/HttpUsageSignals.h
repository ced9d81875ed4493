#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Http/HttpClient.h"
#include "Platform/Reports/UsageSignals.h"

namespace vistagon {

/// Usage signals posted as JSON arrays to an endpoint of the bundle configuration, from a thread of its own. The
/// user is the SHA-256 of a random installation identifier (kept in a file of ours, never the machine's id) and the
/// salt. Signals wait until `batchSize` are queued, `batchDelay` passed since the first, or `flush`; a batch the
/// endpoint does not take (an error status, no answer in time, an oversized answer) is tried once more, then dropped.
class HttpUsageSignals final : public UsageSignals {
public:
    struct Settings {
        /// https, or http to the loopback only; any other endpoint sends nothing (one log line).
        std::string endpoint;
        std::filesystem::path installationFile;
        HttpClientTls tls;
        std::size_t batchSize = 100;
        std::chrono::milliseconds batchDelay{std::chrono::seconds(10)};
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
    };

    explicit HttpUsageSignals(Settings settings);
    /// Ends the thread; what waits is dropped (call `flush` first at quit).
    ~HttpUsageSignals() override;

    void initialize(UsageSignalsConfiguration configuration) override;
    void send(std::string name, Parameters parameters) override;
    void terminate() override;
    void flush() override;

    /// The anonymous user: lower-case hexadecimal SHA-256 of the installation identifier followed by the salt.
    static std::string clientUser(const std::string& installationID, const std::string& salt);
    /// The installation identifier kept in `file`, made (a random UUID, mode 0600) when missing or damaged.
    static std::string installationID(const std::filesystem::path& file);
    /// The body of one batch.
    static std::string body(const std::vector<std::pair<std::string, Parameters>>& signals,
                            const UsageSignalsConfiguration& configuration, const std::string& clientUser,
                            const std::string& sessionID);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistagon

#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "PowerHelper/PowerHelperProtocol.h"
#include "Vistagon/ClosedLid/PowerHelperLink.h"

namespace vistagon {

/// `PowerHelperLink` over the helper's Unix socket: one connection, opened on first use, kept for later calls and
/// opened anew after it broke. The helper must run as root (its peer uid), or it is not talked to. Log lines go to
/// the "Power" category. Use on the main executor only; several calls may be in flight at once.
class PowerHelperConnection final : public PowerHelperLink {
public:
    struct Options {
        std::filesystem::path socketPath;
        /// The uid the helper must run as; tests name their own.
        uid_t helperUid = 0;
        std::chrono::milliseconds answerLimit = std::chrono::seconds(5);
    };

    /// The helper's socket of a real installation.
    static Options defaultOptions();

    /// `clock` times the answer limit and must outlive the connection.
    PowerHelperConnection(MainExecutor executor, Clock& clock, Options options = defaultOptions());
    /// Closes the connection; calls still waiting end with an absent result.
    ~PowerHelperConnection() override;
    PowerHelperConnection(const PowerHelperConnection&) = delete;
    PowerHelperConnection& operator=(const PowerHelperConnection&) = delete;

    asio::awaitable<std::optional<std::int64_t>> version() override;
    asio::awaitable<std::optional<bool>> hold() override;
    asio::awaitable<std::optional<bool>> release() override;

    struct State;  // shared with the reading task

private:
    /// Sends one call and waits for its answer's result as JSON text; absent on any failure.
    asio::awaitable<std::optional<std::string>> call(PowerHelperProtocol::Operation operation);

    std::shared_ptr<State> state_;
};

}  // namespace vistagon

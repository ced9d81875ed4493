#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// The rule by which a start operation gets its media server: the running one, else one launched for it without
/// folders, kept as the running server only when the operation succeeded and stopped again when it failed. One per
/// owner of a running server (the television model, an MCP session), over the owner's own server type.
template <typename Server>
class ServerOnDemand {
public:
    using Pointer = std::shared_ptr<Server>;

    struct Hooks {
        /// The server that runs now, or null.
        std::function<Pointer()> running;
        /// Launches a server without folders for one operation; its errors end the operation.
        std::function<boost::asio::awaitable<Pointer>()> launch;
        /// Keeps a server launched here as the running one, after its first operation succeeded.
        std::function<void(Pointer)> keep;
        /// Stops a server launched here whose first operation failed; must not throw.
        std::function<boost::asio::awaitable<void>(Pointer)> discard;
    };

    explicit ServerOnDemand(Hooks hooks) : hooks_(std::move(hooks)) {}

    /// Runs `operation(server)` (returning an awaitable) on the running server, or on a new one as above, and
    /// passes its result or error on unchanged. Runs on the owner's executor.
    template <typename Operation>
    auto perform(Operation operation) -> std::invoke_result_t<Operation&, Server&> {
        if (auto server = hooks_.running())
            co_return co_await operation(*server);
        auto server = co_await hooks_.launch();
        std::exception_ptr failure;
        try {
            auto result = co_await operation(*server);
            hooks_.keep(server);
            co_return result;
        } catch (...) {
            failure = std::current_exception();
        }
        co_await hooks_.discard(std::move(server));
        std::rethrow_exception(failure);
    }

private:
    Hooks hooks_;
};

}  // namespace vistagon

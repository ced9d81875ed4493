#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Http/ResponseBodyWriter.h"

namespace vistagon::test {

/// A response body that keeps every chunk; with `failAtWrite` set, that write (0-based) fails like a client that
/// hung up, and so does every later one.
class RecordingBodyWriter : public ResponseBodyWriter {
public:
    std::vector<std::string> chunks;
    std::optional<std::size_t> failAtWrite;
    bool finished = false;

    std::string body() const {
        std::string all;
        for (const auto& chunk : chunks)
            all += chunk;
        return all;
    }

    boost::asio::awaitable<void> write(std::string_view chunk) override {
        if (failAtWrite && writes_++ >= *failAtWrite) {
            gone_ = true;
            throw std::system_error(std::make_error_code(std::errc::broken_pipe));
        }
        if (!chunk.empty())
            chunks.emplace_back(chunk);
        co_return;
    }
    boost::asio::awaitable<void> finish() override {
        finished = true;
        co_return;
    }
    bool clientGone() const override { return gone_; }
    std::uint64_t bytesWritten() const override { return body().size(); }

private:
    std::size_t writes_ = 0;
    bool gone_ = false;
};

}  // namespace vistagon::test

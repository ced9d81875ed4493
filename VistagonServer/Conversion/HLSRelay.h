#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace vistagon {

/// One HLS link relayed to a TV as an MPEG transport stream. For now only what the registry needs: its link,
/// its title and closing; the FFmpeg processes and responses come with the relay route.
class HLSRelay {
public:
    HLSRelay(std::string source, std::string title) : source_(std::move(source)), title_(std::move(title)) {}
    HLSRelay(const HLSRelay&) = delete;
    HLSRelay& operator=(const HLSRelay&) = delete;

    const std::string& source() const { return source_; }
    const std::string& title() const { return title_; }

    /// Final: a closed relay serves nothing more.
    void close() {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    bool isClosed() const {
        std::lock_guard guard(lock_);
        return closed_;
    }

private:
    const std::string source_;
    const std::string title_;
    mutable std::mutex lock_;
    bool closed_ = false;
};

}  // namespace vistagon

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace vistagon {

class Clock;

/// Files opened with the application from the file manager or a second launch: collected, held 0.2 s so that files
/// arriving in quick succession travel together, then handed in one batch to the main window's handler. Files that
/// come before the handler wait for it. Used on the main executor.
class OpenedFiles {
public:
    using Handler = std::function<void(std::vector<std::filesystem::path>)>;

    /// How long a batch waits for more files after the last arrival.
    static constexpr std::chrono::milliseconds gatheringDelay{200};

    /// `clock` times the delay and outlives this object.
    OpenedFiles(boost::asio::any_io_executor main, Clock& clock);
    /// Cancels a waiting delivery.
    ~OpenedFiles();
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    /// The files among a launch's arguments, in order: absolute paths, and "file:" URLs decoded byte for byte; any
    /// other link (http://…), a relative path, a "--flag" and a "-key value" pair of launch values are dropped.
    static std::vector<std::filesystem::path> files(const std::vector<std::string>& arguments);

    /// Appends the files and restarts the 0.2 s wait; nothing at all for an empty list.
    void receive(std::vector<std::filesystem::path> files);
    /// Hands every pending file to the handler at once; nothing without a handler or files.
    void deliver();
    /// The main window's handler, replacing an earlier one; files already pending go to it at once, in a task of
    /// their own on the main executor.
    void install(Handler handler);

    const std::vector<std::filesystem::path>& pending() const { return pending_; }
    bool deliveryWaiting() const { return delivery_ != nullptr; }

private:
    struct Delivery;

    boost::asio::any_io_executor main_;
    Clock& clock_;
    std::vector<std::filesystem::path> pending_;
    std::shared_ptr<Delivery> delivery_;
    Handler handler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vistagon

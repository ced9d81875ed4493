#include "Platform/Log.h"
#include "Platform/LogStandardError.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <systemd/sd-journal.h>

#include "Platform/FileDescriptor.h"

namespace vistagon {

std::string_view logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "default";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "default";
}

namespace logging {

namespace {

// syslog priorities, as the journal files them.
int journalPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return 7;
    case LogLevel::info: return 6;
    case LogLevel::notice: return 5;
    case LogLevel::error: return 3;
    case LogLevel::fault: return 2;
    }
    return 5;
}

class RecentRing {
public:
    void add(const LogRecord& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
        if (records_.size() > recentCapacity)
            records_.pop_front();
    }
    std::vector<LogRecord> snapshot() const {
        std::lock_guard lock(mutex_);
        return {records_.begin(), records_.end()};
    }

private:
    mutable std::mutex mutex_;
    std::deque<LogRecord> records_;
};

// Never destroyed: threads may still log while the process exits.
RecentRing& recentRing() {
    static auto* ring = new RecentRing;
    return *ring;
}

// The innermost capture; records are handed to it under this lock so that a capture never goes away mid-record.
std::mutex captureMutex;
LogCapture* activeCapture = nullptr;

std::atomic<bool> standardErrorPreferred{false};

bool journalAvailable() {
    static const bool available = journalReachable();
    return available && !standardErrorPreferred.load(std::memory_order_relaxed);
}

std::string identifier() { return program_invocation_short_name ? program_invocation_short_name : "vistagon"; }

bool sendToJournal(const LogRecord& record) {
    static const std::string syslogIdentifier = "SYSLOG_IDENTIFIER=" + identifier();
    const std::string message = "MESSAGE=" + record.message;
    const std::string priority = fmt::format("PRIORITY={}", journalPriority(record.level));
    const std::string subsystem = "SUBSYSTEM=" + record.subsystem;
    const std::string category = "CATEGORY=" + record.category;
    // The vector form takes every field as bytes: no format string is involved at all.
    std::array<iovec, 5> fields{};
    const std::array<const std::string*, 5> texts{&message, &priority, &syslogIdentifier, &subsystem, &category};
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i] = {const_cast<char*>(texts[i]->data()), texts[i]->size()};
    return sd_journal_sendv(fields.data(), static_cast<int>(fields.size())) >= 0;
}

void writeToStandardError(const LogRecord& record) { writeStandardErrorLine(standardErrorLine(record)); }

void deliver(const LogRecord& record) {
    if (journalAvailable() && sendToJournal(record))
        return;
    writeToStandardError(record);
}

// Writes records on a thread of its own, in the order they were logged, so a thread that serves a TV never waits
// for the journal or standard error. Errors and faults are written by the caller itself after what is queued, so
// they are out even when the process dies right after; the rest is drained when the process exits.
class RecordWriter {
public:
    void add(LogRecord record) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
            std::atexit([] { recordWriter().drain(); });
        }
        // A flood of records waits for the writer rather than taking all memory.
        spaceLeft_.wait(lock, [this] { return queue_.size() < queueLimit; });
        queue_.push_back(std::move(record));
        pending_.notify_one();
    }

    void drain() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        gathered_.notify_one();
        idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
        --waiting_;
    }

    static RecordWriter& recordWriter() {
        // Never destroyed: threads may still log while the process exits.
        static auto* writer = new RecordWriter;
        return *writer;
    }

private:
    static constexpr std::size_t queueLimit = 10000;
    // A busy server logs a line per request: gathered for a moment, they cost the threads that log them no wake-up
    // of this one each (at 4,000 ranges a second, 10 ms still cost about one wake-up and futex call per request).
    // Whoever waits for the records (an error, the process's exit) ends the moment at once.
    static constexpr std::chrono::milliseconds gathering{50};

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            pending_.wait(lock, [this] { return !queue_.empty(); });
            gathered_.wait_for(lock, gathering, [this] { return waiting_ > 0 || queue_.size() >= queueLimit / 2; });
            std::deque<LogRecord> batch;
            batch.swap(queue_);
            writing_ = true;
            spaceLeft_.notify_all();
            lock.unlock();
            deliverAll(batch);
            lock.lock();
            writing_ = false;
            if (queue_.empty())
                idle_.notify_all();
        }
    }

    // To standard error a gathered batch goes in one write.
    static void deliverAll(const std::deque<LogRecord>& batch) {
        if (journalAvailable()) {
            for (const auto& record : batch)
                deliver(record);
            return;
        }
        std::string lines;
        for (const auto& record : batch) {
            if (!lines.empty())
                lines.push_back('\n');
            lines += standardErrorLine(record);
        }
        writeStandardErrorLine(lines);
    }

    std::mutex mutex_;
    std::condition_variable pending_;
    std::condition_variable idle_;
    std::condition_variable spaceLeft_;
    std::condition_variable gathered_;
    int waiting_ = 0;  // callers in drain()
    std::deque<LogRecord> queue_;
    bool writing_ = false;
    bool started_ = false;
};

}  // namespace

void flush() { RecordWriter::recordWriter().drain(); }

struct CaptureAccess {
    static bool deliver(const LogRecord& record) {
        std::lock_guard lock(captureMutex);
        if (!activeCapture)
            return false;
        activeCapture->add(record);
        return true;
    }
};

std::vector<LogRecord> recentRecords() { return recentRing().snapshot(); }

bool recordsGoToJournal() { return journalAvailable(); }

void writeStandardErrorLine(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void preferStandardError() { standardErrorPreferred.store(true, std::memory_order_relaxed); }

bool journalReachable(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const FileDescriptor probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

std::string logTimeOfDay(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const hh_mm_ss clock(milliseconds - floor<days>(milliseconds));
    return fmt::format("{:02}:{:02}:{:02}.{:03}", clock.hours().count(), clock.minutes().count(),
                       clock.seconds().count(), clock.subseconds().count());
}

std::string standardErrorLine(const LogRecord& record) {
    using namespace std::chrono;
    const year_month_day date(floor<days>(record.time));
    return fmt::format("{:04}-{:02}-{:02} {}Z {}[{}] {}: {}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       logTimeOfDay(record.time), record.subsystem, record.category, logLevelName(record.level),
                       record.message);
}

LogCapture::LogCapture() {
    std::lock_guard lock(captureMutex);
    previous_ = activeCapture;
    activeCapture = this;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(captureMutex);
    if (activeCapture == this)
        activeCapture = previous_;
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<LogRecord> LogCapture::records(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<LogRecord> matching;
    for (const auto& record : records_)
        if (record.category == category)
            matching.push_back(record);
    return matching;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void LogCapture::add(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

}  // namespace logging

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    LogRecord record{std::chrono::system_clock::now(), subsystem_, category_, level, std::string(message)};
    logging::recentRing().add(record);
    if (logging::CaptureAccess::deliver(record))
        return;
    auto& writer = logging::RecordWriter::recordWriter();
    if (level < LogLevel::error) {
        writer.add(std::move(record));
        return;
    }
    writer.drain();
    logging::deliver(record);
}

}  // namespace vistagon

/*
 * Reads back the records that CrashCapture writes and turns them into crash events.
 * claimCrashRecords collects the files no other process holds, each with its lock and bytes; parse
 * accepts only a complete record and fills in the signal, exception type, frame addresses and
 * mapped files; event then matches each frame to the file mapped around it. The text format is
 * shared with CrashCapture's writer, so the two must change together.
 */
#include "Platform/Reports/CrashRecord.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <system_error>

#include <cxxabi.h>
#include <fmt/format.h>

#include "Platform/Reports/CrashCapture.h"

namespace vistagon {

namespace {

constexpr std::string_view header = "VistagonCrash 1\n";
// The writer puts this last, so a record without it was cut short. Its first newline separates it
// from the maps text.
constexpr std::string_view trailer = "\nend\n";
// A record holds a few hundred lines of maps; anything far larger is not ours.
constexpr std::size_t recordLimit = 8 * 1024 * 1024;

// Accepts a number only if it fills the whole text: "12a", an empty text and a value beyond 64
// bits all give nothing. The "0x" is removed first because from_chars does not take it.
std::optional<std::uint64_t> parsedNumber(std::string_view text, int base) {
    if (base == 16 && text.starts_with("0x"))
        text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A name that cannot be demangled is returned as it was. The buffer comes from malloc, hence free,
// which accepts null.
std::string demangled(const std::string& mangled) {
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : mangled;
    std::free(name);
    return result;
}

// "start-end perms offset dev inode path": file-backed mappings, merged per file.
std::vector<CrashRecord::Image> parseMaps(std::string_view maps) {
    std::map<std::string, CrashRecord::Image> byPath;
    while (!maps.empty()) {
        const auto lineEnd = maps.find('\n');
        const std::string_view line = maps.substr(0, lineEnd);
        maps.remove_prefix(lineEnd == std::string_view::npos ? maps.size() : lineEnd + 1);
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        // Anonymous mappings and names such as "[heap]" have no slash, and are skipped.
        const auto slash = line.find('/');
        // Permissions such as "r-xp" contain a dash too, so the first dash must come before the
        // first blank to be the one inside the address range.
        if (dash == std::string_view::npos || space == std::string_view::npos || slash == std::string_view::npos
            || dash > space)
            continue;
        const auto start = parsedNumber(line.substr(0, dash), 16);
        const auto end = parsedNumber(line.substr(dash + 1, space - dash - 1), 16);
        if (!start || !end || *end <= *start)
            continue;
        std::string path(line.substr(slash));
        // The kernel adds this to the path of a file unlinked since it was mapped; the 10
        // characters are cut so the file keeps its own name.
        if (path.ends_with(" (deleted)"))
            path.resize(path.size() - 10);
        // A file is usually mapped in several pieces. Further pieces widen the first entry:
        // 0x1000-0x2000 and 0x3000-0x5000 become 0x1000-0x5000, with the gap included.
        auto [entry, added] = byPath.try_emplace(path, CrashRecord::Image{*start, *end, path});
        if (!added) {
            entry->second.start = std::min(entry->second.start, *start);
            entry->second.end = std::max(entry->second.end, *end);
        }
    }
    std::vector<CrashRecord::Image> images;
    for (auto& [path, image] : byPath)
        images.push_back(std::move(image));
    // The map was ordered by path; the images are handed on by address.
    std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return images;
}

std::string hex(std::uint64_t value) { return fmt::format("0x{:x}", value); }

}  // namespace

// Names the signals that CrashCapture handles; another number reads like "signal 15".
std::string signalName(int number) {
    switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return fmt::format("signal {}", number);
    }
}

std::optional<CrashRecord> CrashRecord::parse(std::string_view bytes) {
    if (!bytes.starts_with(header) || !bytes.ends_with(trailer))
        return std::nullopt;
    bytes.remove_prefix(header.size());
    bytes.remove_suffix(trailer.size());
    CrashRecord record;
    bool sawSignal = false;
    while (true) {
        const auto lineEnd = bytes.find('\n');
        // The lines before the maps must lead up to a "maps" line; running out of lines first
        // makes the record invalid.
        if (lineEnd == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = bytes.substr(0, lineEnd);
        bytes.remove_prefix(lineEnd + 1);
        if (line == "maps")
            break;
        const auto blank = line.find(' ');
        const std::string_view word = line.substr(0, blank);
        const std::string_view value = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        if (word == "exception" && !value.empty()) {
            record.exceptionType = demangled(std::string(value));
        } else if (word == "signal") {
            const auto signal = parsedNumber(value, 10);
            // Zero is no signal, and Linux signal numbers end at 64. The bound also keeps the cast
            // to int exact.
            if (!signal || *signal == 0 || *signal > 64)
                return std::nullopt;
            record.signal = static_cast<int>(*signal);
            sawSignal = true;
        } else if (word == "frame") {
            const auto address = parsedNumber(value, 16);
            if (!address)
                return std::nullopt;
            record.frames.push_back(*address);
        } else {
            // An unknown word, or an "exception" line without a value, rejects the whole record
            // instead of being skipped.
            return std::nullopt;
        }
    }
    // The writer puts down a signal for every crash, even an uncaught exception, which ends in
    // abort.
    if (!sawSignal)
        return std::nullopt;
    // Only the maps text is left: the loop consumed the lines up to "maps", and the trailer was
    // removed before it.
    record.images = parseMaps(bytes);
    return record;
}

CrashEvent CrashRecord::event() const {
    auto event = CrashEvent::make("fatal");
    nlohmann::json stackFrames = nlohmann::json::array();
    // The service lists frames outermost first.
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        nlohmann::json entry{{"instruction_addr", hex(*frame)}};
        // The end address is exclusive. A frame outside all images is still sent, with its bare
        // address.
        const auto image = std::find_if(images.begin(), images.end(),
                                        [&](const Image& i) { return *frame >= i.start && *frame < i.end; });
        if (image != images.end()) {
            entry["package"] = image->path;
            entry["image_addr"] = hex(image->start);
        }
        stackFrames.push_back(std::move(entry));
    }
    // An exception type is recorded only by the terminate handler, so its presence tells an
    // uncaught exception from a plain fatal signal.
    nlohmann::json mechanism{{"type", exceptionType ? "terminate" : "signalhandler"},
                             {"handled", false},
                             {"meta", {{"signal", {{"number", signal}, {"name", signalName(signal)}}}}}};
    // Without an exception the signal's name serves as the type.
    nlohmann::json exception{{"type", exceptionType.value_or(signalName(signal))},
                             {"mechanism", std::move(mechanism)},
                             {"stacktrace", {{"frames", std::move(stackFrames)}}}};
    event.body["exception"] = {{"values", nlohmann::json::array({std::move(exception)})}};
    nlohmann::json debugImages = nlohmann::json::array();
    for (const auto& image : images)
        debugImages.push_back({{"type", "elf"},
                               {"code_file", image.path},
                               {"image_addr", hex(image.start)},
                               {"image_size", image.end - image.start}});
    event.body["debug_meta"] = {{"images", std::move(debugImages)}};
    return event;
}

// Takes every record that can be locked. The lock belongs to the open descriptor, so it is
// returned with the record and must stay open while the caller works on it; closing it lets
// another process claim the file. A folder that cannot be read yields an empty list.
std::vector<ClaimedCrashRecord> claimCrashRecords(const std::filesystem::path& folder) {
    std::vector<ClaimedCrashRecord> claimed;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        if (path.extension() != CrashCapture::recordExtension)
            continue;
        // A symbolic link is not followed: opening it fails and the entry is skipped.
        FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!descriptor)
            continue;
        // A run still going holds its own record; another start holds what it took.
        if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat status {};
        // Removed by its taker between our open and our lock: already dealt with.
        if (::fstat(descriptor.get(), &status) != 0 || status.st_nlink == 0 || !S_ISREG(status.st_mode))
            continue;
        std::string bytes;
        // A record over the limit is still claimed, but with empty bytes, which parse turns down;
        // the caller thus learns of the file without loading it.
        if (static_cast<std::size_t>(status.st_size) <= recordLimit) {
            bytes.resize(static_cast<std::size_t>(status.st_size));
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t got = ::read(descriptor.get(), bytes.data() + done, bytes.size() - done);
                if (got <= 0)
                    break;
                done += static_cast<std::size_t>(got);
            }
            // Cut to what was really read, so no zero bytes stand in for a missing rest.
            bytes.resize(done);
        }
        claimed.push_back({path, std::move(descriptor), std::move(bytes)});
    }
    return claimed;
}

}  // namespace vistagon

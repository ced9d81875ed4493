/*
 * Keeps a settings domain in memory as a JSON object that mirrors a file. Lookups consult the
 * process-wide argument overlay first, then refresh from the file; changes end in `edit`, which
 * holds the store's mutex and the file's lock while it refreshes, alters a copy and writes it.
 * Both paths gather change records under the mutex and emit the signal after releasing it, so an
 * observer can call back into the store without deadlock. The overlay has its own mutex, which may
 * be taken inside a store's mutex but not the other way round.
 */
#include "Platform/Defaults.h"

#include <chrono>
#include <exception>
#include <map>

#include <boost/signals2/signal.hpp>
#include <fmt/format.h>

#include "Platform/BundleInfo.h"
#include "Platform/Crypto.h"
#include "Platform/JsonCoding.h"
#include "Platform/JsonStoreFile.h"
#include "Platform/Paths.h"
#include "Platform/UserError.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;

constexpr std::string_view dataKey = "$data";
constexpr std::size_t readLimit = 16 * 1024 * 1024;
constexpr auto lockTimeout = std::chrono::seconds(10);

// ---- The argument overlay, shared by every store of the process ----

struct ArgumentValue {
    // Both forms are kept because parsing can lose what was typed: "-name 1.50" parses as the
    // number 1.5, while `stringValue` must return "1.50".
    Json parsed;
    std::string text;
};

struct Arguments {
    std::mutex mutex;
    std::map<std::string, ArgumentValue, std::less<>> values;
};

Arguments& arguments() {
    static Arguments shared;
    return shared;
}

// Returns a copy, so the caller can use it without the lock even if `setArguments` replaces the
// map meanwhile.
std::optional<ArgumentValue> argumentValue(std::string_view key) {
    auto& overlay = arguments();
    std::lock_guard lock(overlay.mutex);
    const auto found = overlay.values.find(key);
    if (found == overlay.values.end())
        return std::nullopt;
    return found->second;
}

// ---- The file ----

void validateDomain(std::string_view domain) {
    // The name becomes a file name: a slash would lead into another folder, a leading dot would
    // hide the file or form "..", and a NUL would cut the path short. The explicit length 2 makes
    // the NUL part of the searched set.
    const bool valid = !domain.empty() && domain.size() <= 200 && domain.front() != '.'
                       && domain.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
    if (!valid)
        throw UserError(fmt::format("“{}” is not a valid name for a settings domain.", domain));
}

std::string timestampNow() {
    auto text = JsonCoding::encodeIso8601(std::chrono::system_clock::now());
    // Turns a time such as 2030-05-06T07:08:09Z into 20300506T070809Z, which suits a file name.
    std::erase_if(text, [](char character) { return character == '-' || character == ':'; });
    return text;
}

// "<stem>.damaged-<timestamp>.json", beside older ones rather than over them.
std::filesystem::path damagedName(const std::filesystem::path& file) {
    const auto stem = file.stem().string();
    const auto timestamp = timestampNow();
    std::filesystem::path aside;
    // The first candidate has no counter; later ones end in "-2", "-3" and so on, for files set
    // aside within the same timestamp. An error from `exists` reads as false and ends the search.
    for (int attempt = 1; attempt < 100; ++attempt) {
        const auto suffix = attempt == 1 ? std::string() : fmt::format("-{}", attempt);
        aside = file.parent_path() / fmt::format("{}.damaged-{}{}.json", stem, timestamp, suffix);
        std::error_code error;
        if (!std::filesystem::exists(aside, error))
            break;
    }
    return aside;
}

}  // namespace

// An absent `value` means the key was removed.
struct Defaults::Change {
    std::string key;
    std::optional<Json> value;
};

struct Defaults::State {
    explicit State(const std::filesystem::path& path)
        : file(path, {.readLimit = readLimit, .lockTimeout = lockTimeout, .damagedName = damagedName}) {}

    JsonStoreFile file;
    Json::object_t values;
    // False until the first successful refresh, which then reports no changes: there are no
    // earlier values to compare with, and otherwise every stored key would look new.
    bool loaded = false;
    boost::signals2::signal<void(const std::string&, const std::optional<Json>&)> changed;
};

// `file_` is declared before `state_` and so is initialised first, which is why `State` can be
// built from it here.
Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)), state_(std::make_unique<State>(file_)) {}

Defaults::~Defaults() = default;

std::filesystem::path Defaults::fileForDomain(std::string_view domain) {
    validateDomain(domain);
    return Paths::configFolder() / fmt::format("{}.json", domain);
}

Defaults& Defaults::suite(std::string_view name) {
    validateDomain(name);
    // Stores are never taken out of the map, so a returned reference stays valid until static
    // destruction. The lock makes two threads that ask for a new name get the same store.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Defaults>, std::less<>> stores;
    std::lock_guard lock(mutex);
    auto found = stores.find(name);
    if (found == stores.end())
        found = stores.emplace(std::string(name), std::make_unique<Defaults>(fileForDomain(name))).first;
    return *found->second;
}

Defaults& Defaults::standard() {
    // The domain follows the bundle identifier, so a UI-test copy of the program never reads or wipes a user's
    // settings.
    static const std::string domain = BundleInfo::main().identifier();
    return suite(domain);
}

void Defaults::setArguments(int argc, const char* const* argv) {
    std::map<std::string, ArgumentValue, std::less<>> values;
    // Stops one short of the end, so a trailing "-key" without a value is ignored.
    for (int index = 1; index + 1 < argc; ++index) {
        const std::string_view argument = argv[index];
        // "--ui-testing" is a flag, not a key: the "-key value" pair after it keeps its own value.
        if (argument.size() < 2 || argument.front() != '-' || argument.starts_with("--"))
            continue;
        const std::string_view text = argv[index + 1];
        auto parsed = JsonCoding::tryDecode(text);
        values[std::string(argument.substr(1))] =
            ArgumentValue{parsed ? std::move(*parsed) : Json(text), std::string(text)};
        // Steps over the value, so "-offset -5" sets "offset" to -5 rather than reading "-5" as
        // the next key. When a key is repeated, the last pair wins.
        ++index;
    }
    auto& overlay = arguments();
    std::lock_guard lock(overlay.mutex);
    overlay.values = std::move(values);
}

// The caller must hold `mutex_`. Replaces `state.values` with the file's contents and returns the
// differences for the caller to emit once it has unlocked; when the file reports nothing new, the
// values stay as they are.
std::vector<Defaults::Change> Defaults::refreshLocked(bool force) {
    auto& state = *state_;
    Json::object_t values;
    const auto decode = [&values](std::string_view bytes) {
        values.clear();
        // Empty text is not valid JSON, but an empty file counts as a store without keys rather
        // than as a damaged one.
        if (bytes.empty())
            return true;
        auto decoded = JsonCoding::tryDecode(bytes);
        if (!decoded || !decoded->is_object())
            return false;
        values = std::move(decoded->get_ref<Json::object_t&>());
        return true;
    };
    if (!state.file.refresh(decode, force))
        return {};

    std::vector<Change> changes;
    if (state.loaded) {
        // This pass finds removed and altered keys, the next one added keys. Going from {a:1, b:2}
        // to {b:3, c:4} reports a removed, b as 3 and c as 4.
        for (const auto& [key, value] : state.values) {
            const auto found = values.find(key);
            if (found == values.end())
                changes.push_back({key, std::nullopt});
            else if (found->second != value)
                changes.push_back({key, found->second});
        }
        for (const auto& [key, value] : values)
            if (!state.values.contains(key))
                changes.push_back({key, value});
    }
    state.values = std::move(values);
    state.loaded = true;
    // A key the arguments overlay keeps its value whatever the file says.
    std::erase_if(changes, [](const Change& change) { return argumentValue(change.key).has_value(); });
    return changes;
}

void Defaults::reloadIfChanged() {
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        changes = refreshLocked(false);
    }
    for (const auto& change : changes)
        state_->changed(change.key, change.value);
}

std::optional<Json> Defaults::value(std::string_view key) {
    if (auto argument = argumentValue(key))
        return std::move(argument->parsed);
    std::optional<Json> result;
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        changes = refreshLocked(false);
        const auto found = state_->values.find(key);
        if (found != state_->values.end())
            result = found->second;
    }
    // A lookup can therefore notify about keys other than the one asked for. `result` was copied
    // under the lock, so what observers do now does not alter it.
    for (const auto& change : changes)
        state_->changed(change.key, change.value);
    return result;
}

std::optional<bool> Defaults::boolValue(std::string_view key) {
    const auto stored = value(key);
    return stored ? JsonCoding::optionalBool(*stored) : std::nullopt;
}

std::optional<std::int64_t> Defaults::intValue(std::string_view key) {
    const auto stored = value(key);
    return stored ? JsonCoding::optionalInt(*stored) : std::nullopt;
}

std::optional<double> Defaults::doubleValue(std::string_view key) {
    const auto stored = value(key);
    return stored ? JsonCoding::optionalDouble(*stored) : std::nullopt;
}

// Asks the overlay itself, unlike the other typed getters, because `value` passes on only the
// parsed form.
std::optional<std::string> Defaults::stringValue(std::string_view key) {
    // "-serverAddress 10.0.0.2" is not JSON and "-name 123" is a number: either is the text as typed.
    if (auto argument = argumentValue(key))
        return argument->parsed.is_string() ? argument->parsed.get<std::string>() : argument->text;
    const auto stored = value(key);
    return stored ? JsonCoding::optionalString(*stored) : std::nullopt;
}

std::optional<std::vector<std::string>> Defaults::stringListValue(std::string_view key) {
    const auto stored = value(key);
    return stored ? JsonCoding::optionalStringList(*stored) : std::nullopt;
}

std::optional<std::string> Defaults::dataValue(std::string_view key) {
    const auto stored = value(key);
    // Exactly one member is required, so an ordinary object that happens to contain the marker key
    // among others is not taken for bytes.
    if (!stored || !stored->is_object() || stored->size() != 1)
        return std::nullopt;
    const auto text = JsonCoding::optionalString(*stored, dataKey);
    return text ? crypto::base64Decoded(*text) : std::nullopt;
}

void Defaults::write(std::string_view key, std::optional<Json> value) {
    // Makes setting null the same operation as `remove`.
    if (value && value->is_null())
        value.reset();
    edit([&](Json::object_t& values) {
        if (value)
            values[std::string(key)] = *value;
        else
            values.erase(std::string(key));
    });
}

void Defaults::edit(const std::function<void(Json::object_t&)>& change) {
    std::vector<Change> changes;
    // An error is held back until observers have been told. `refreshLocked` may already have
    // merged another process's changes into `state.values`, and the next refresh would no longer
    // see them as differences.
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        try {
            const auto fileLock = state_->file.lock();
            // Another process may have written since we last looked: merge into what is on disk now.
            changes = refreshLocked(true);
            auto& state = *state_;
            // Works on a copy, so if `change`, the encoding or the write throws, the values in
            // memory still match what was read.
            auto updated = state.values;
            change(updated);
            // Setting a key to the value it already has leaves the file alone. A damaged file is
            // written even then, to replace it with a readable one.
            if (updated != state.values || state.file.damaged()) {
                state.file.write(JsonCoding::encode(Json(updated), {.pretty = true}) + "\n");
                // These are appended after the changes found by the refresh, so observers hear
                // events in order: if another process set a key to 2 and this call sets it to 3,
                // they get 2, then 3. Overlaid keys are left out because their visible value does
                // not change.
                for (const auto& [name, old] : state.values)
                    if (!updated.contains(name) && !argumentValue(name))
                        changes.push_back({name, std::nullopt});
                for (const auto& [name, now] : updated) {
                    const auto found = state.values.find(name);
                    if ((found == state.values.end() || found->second != now) && !argumentValue(name))
                        changes.push_back({name, now});
                }
                // Must follow both loops, which compare against the old values, and the write,
                // which may throw.
                state.values = std::move(updated);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (const auto& change : changes)
        state_->changed(change.key, change.value);
    if (failure)
        std::rethrow_exception(failure);
}

void Defaults::setValue(std::string_view key, Json value) { write(key, std::move(value)); }
void Defaults::setBool(std::string_view key, bool value) { write(key, Json(value)); }
void Defaults::setInt(std::string_view key, std::int64_t value) { write(key, Json(value)); }
void Defaults::setDouble(std::string_view key, double value) { write(key, Json(value)); }
void Defaults::setString(std::string_view key, std::string_view value) { write(key, Json(value)); }
void Defaults::setStringList(std::string_view key, const std::vector<std::string>& value) { write(key, Json(value)); }
void Defaults::setData(std::string_view key, std::string_view bytes) {
    // The inner braces hold a pair that starts with a string, so nlohmann builds an object with
    // one member, not an array.
    write(key, Json{{std::string(dataKey), crypto::base64Encoded(bytes)}});
}
void Defaults::remove(std::string_view key) { write(key, std::nullopt); }
// The file itself remains, holding an empty object.
void Defaults::removeAll() {
    edit([](Json::object_t& values) { values.clear(); });
}

// Dropping the returned connection does not disconnect it: the observer stays for the store's
// lifetime unless the caller disconnects or wraps it in a `scoped_connection`.
boost::signals2::connection Defaults::observe(Observer observer) {
    return state_->changed.connect(std::move(observer));
}

}  // namespace vistagon

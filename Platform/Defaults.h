#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

namespace vistagon {

/// User defaults: a typed key-value store, one JSON object per domain in "<config home>/Vistagon/<domain>.json".
/// Values keep their JSON types, so a typed getter gives no value for a value of another type; the raw value is
/// there too. Bytes are stored as `{"$data":"<base64>"}`.
///
/// Several processes share a file (the application and an MCP session): every write takes the file's lock,
/// re-reads the file, applies only its own change and writes atomically, so concurrent writers lose nothing.
/// Reads pick up another process's writes (the file's inode, size and modification time are checked on every call).
/// A damaged file reads as empty and is moved aside to "<name>.damaged-<timestamp>.json" before the next write.
/// "-key value" arguments of the command line overlay every domain; they are read first and never written.
/// Thread-safe.
class Defaults {
public:
    using Json = nlohmann::json;
    /// Called with the key and its new value (none when removed), for this process's changes and for changes found
    /// on re-reading the file. Runs on the thread that made or found the change, after the store's lock is released.
    using Observer = std::function<void(const std::string& key, const std::optional<Json>& value)>;

    /// The process's one store of the standard domain, named after the bundle identifier (`BundleInfo`), and of a
    /// suite ("Vistagon.Server"), made on first use.
    /// Throws `UserError` for a suite name that cannot be a file name.
    static Defaults& standard();
    static Defaults& suite(std::string_view name);
    /// "<config home>/Vistagon/<domain>.json", creating the folder.
    static std::filesystem::path fileForDomain(std::string_view domain);

    /// A store of its own on `file` (tests, or a second view of a domain); the folder is created on the first write.
    explicit Defaults(std::filesystem::path file);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    /// Takes "-key value" pairs from the process's arguments (argv[0] is skipped) as the argument overlay of every
    /// store. A value is parsed as JSON when it parses and is a string otherwise; an argument beginning with "--" is
    /// a flag, never a key. Replaces an earlier overlay.
    static void setArguments(int argc, const char* const* argv);

    std::optional<Json> value(std::string_view key);
    std::optional<bool> boolValue(std::string_view key);
    std::optional<std::int64_t> intValue(std::string_view key);  ///< whole numbers only: 1.5 and true are not
    std::optional<double> doubleValue(std::string_view key);     ///< any number
    std::optional<std::string> stringValue(std::string_view key);
    std::optional<std::vector<std::string>> stringListValue(std::string_view key);
    std::optional<std::string> dataValue(std::string_view key);  ///< bytes stored by `setData`

    /// Each setter writes the file before it returns and throws `UserError` when it cannot (the stored value is
    /// then unchanged). Setting null removes the key. A NaN or infinite double is refused.
    void setValue(std::string_view key, Json value);
    void setBool(std::string_view key, bool value);
    void setInt(std::string_view key, std::int64_t value);
    void setDouble(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    void setStringList(std::string_view key, const std::vector<std::string>& value);
    void setData(std::string_view key, std::string_view bytes);
    void remove(std::string_view key);
    /// Removes every stored key (the whole domain); the argument overlay stays. Observers hear each removed key.
    void removeAll();

    /// Re-reads the file when another process changed it, telling observers what changed.
    void reloadIfChanged();

    boost::signals2::connection observe(Observer observer);

    const std::filesystem::path& file() const { return file_; }

private:
    struct State;
    struct Change;

    std::vector<Change> refreshLocked(bool force);
    void write(std::string_view key, std::optional<Json> value);
    /// Applies `change` to the values on disk under the file's lock and writes them when they changed.
    void edit(const std::function<void(Json::object_t&)>& change);

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace vistagon

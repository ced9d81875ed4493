/*
 * Makes blocking D-Bus method calls and turns their answers into JSON. The constructor tries to
 * connect once and keeps either the connection or the failure, which `call` then returns each
 * time. With a connection, `call` appends the arguments by their C++ type, waits for the reply and
 * reads its body. `readValues` and `readValue` call each other to follow nested containers, and a
 * negative sd-bus result passes up through them unchanged until `call` makes it a `Failure`.
 */
#include "Platform/SessionBus.h"

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <utility>

#include "Platform/detail/SdBus.h"

namespace vistagon {

namespace {

int appendArgument(sd_bus_message* request, const SessionBus::Argument& argument) {
    struct Append {
        sd_bus_message* request;

        int operator()(const std::string& text) const {
            return sd_bus_message_append_basic(request, 's', text.c_str());
        }
        int operator()(std::int32_t number) const { return sd_bus_message_append_basic(request, 'i', &number); }
        int operator()(std::uint32_t number) const { return sd_bus_message_append_basic(request, 'u', &number); }
        int operator()(const std::vector<std::string>& texts) const {
            // The array is opened and closed even for an empty list, so the argument still has the
            // type "as". After an error the loop ends and its code is returned with the container
            // left open.
            int result = sd_bus_message_open_container(request, 'a', "s");
            for (auto text = texts.begin(); result >= 0 && text != texts.end(); ++text)
                result = sd_bus_message_append_basic(request, 's', text->c_str());
            return result < 0 ? result : sd_bus_message_close_container(request);
        }
        int operator()(const std::map<std::string, std::string>& entries) const {
            int result = sd_bus_message_open_container(request, 'a', "{sv}");
            // Each entry is a string key and a variant; the "s" between key and value names the
            // type inside the variant.
            for (auto entry = entries.begin(); result >= 0 && entry != entries.end(); ++entry)
                result = sd_bus_message_append(request, "{sv}", entry->first.c_str(), "s", entry->second.c_str());
            return result < 0 ? result : sd_bus_message_close_container(request);
        }
    };
    return std::visit(Append{request}, argument);
}

int readValues(sd_bus_message* reply, nlohmann::json& values);

/// Reads the next value, of `type` with `contents` for a container, into `value`.
int readValue(sd_bus_message* reply, char type, const char* contents, nlohmann::json& value) {
    // sd-bus writes straight into `holder`, so its type must have the width that belongs to
    // `type`: a boolean takes a whole int, and a string comes as a pointer into the message, which
    // is why it is copied.
    const auto readBasic = [&]<typename T>(T holder) {
        const int result = sd_bus_message_read_basic(reply, type, &holder);
        if (result >= 0) {
            if constexpr (std::is_same_v<T, const char*>)
                value = std::string(holder);
            else if constexpr (std::is_same_v<T, int>)
                value = type == 'b' ? nlohmann::json(holder != 0) : nlohmann::json(holder);
            else
                value = holder;
        }
        return result;
    };
    switch (type) {
    case 's':
    case 'o':
    case 'g': return readBasic(static_cast<const char*>(nullptr));
    case 'b':
    case 'h': return readBasic(0);
    case 'y': return readBasic(std::uint8_t{});
    case 'n': return readBasic(std::int16_t{});
    case 'q': return readBasic(std::uint16_t{});
    case 'i': return readBasic(std::int32_t{});
    case 'u': return readBasic(std::uint32_t{});
    case 'x': return readBasic(std::int64_t{});
    case 't': return readBasic(std::uint64_t{});
    case 'd': return readBasic(0.0);
    case 'a':
    case 'r':
    case 'e':
    case 'v': break;
    default: return -EINVAL;
    }
    // The messages's read position moves into the container here, and the reads below go on from
    // there until its end.
    if (const int entered = sd_bus_message_enter_container(reply, type, contents); entered < 0)
        return entered;
    nlohmann::json inner = nlohmann::json::array();
    if (const int read = readValues(reply, inner); read < 0)
        return read;
    // A variant holds one value, which takes the variant's place: a variant of "x" gives "x", not
    // ["x"].
    if (type == 'v')
        value = inner.empty() ? nlohmann::json() : std::move(inner.front());
    else if (type == 'a' && contents[0] == '{') {
        // Dictionary entries came as [key, value] pairs.
        value = nlohmann::json::object();
        // JSON keys are text, so a key of another type is written out: the number 5 becomes "5".
        // When a key comes twice, the later value stays.
        for (auto& entry : inner) {
            const auto& key = entry.at(0);
            value[key.is_string() ? key.get<std::string>() : key.dump()] = std::move(entry.at(1));
        }
    } else
        value = std::move(inner);
    // sd-bus refuses to leave a container with values still unread; `readValues` has read to its
    // end by now.
    return sd_bus_message_exit_container(reply);
}

/// Reads the values left in the current container, appending each to `values`.
int readValues(sd_bus_message* reply, nlohmann::json& values) {
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        const int peeked = sd_bus_message_peek_type(reply, &type, &contents);
        // Zero means the end of the current container, or of the message at the outermost level,
        // and is the normal way out; a negative result is an error.
        if (peeked <= 0)
            return peeked;
        nlohmann::json value;
        if (const int read = readValue(reply, type, contents, value); read < 0)
            return read;
        values.push_back(std::move(value));
    }
}

}  // namespace

struct SessionBus::Connection {
    detail::Bus bus;
};

SessionBus::SessionBus() {
    std::string failure;
    auto bus = detail::openBus(detail::BusKind::session, failure, 0);
    if (bus)
        connection_ = std::make_unique<Connection>(Connection{std::move(bus)});
    else
        failure_ = {{}, std::move(failure)};
}

SessionBus::~SessionBus() = default;

bool SessionBus::connected() const { return connection_ != nullptr; }

SessionBus::Reply SessionBus::call(const Call& call) {
    if (!connection_)
        return failure_;
    const auto append = [&](sd_bus_message* request) {
        // The first argument that cannot be appended ends the loop, and its error code is handed
        // back to `callMethod`.
        for (const auto& argument : call.arguments)
            if (const int appended = appendArgument(request, argument); appended < 0)
                return appended;
        return 0;
    };
    // At least a microsecond: sd-bus reads 0 as its own limit.
    const std::uint64_t timeout =
        call.timeout ? std::max<std::uint64_t>(1, static_cast<std::uint64_t>(call.timeout->count()) * 1000)
                     : detail::noCallTimeout;
    detail::BusFailure failure;
    const auto reply = detail::callMethod(connection_->bus.get(), call.destination.c_str(), call.path.c_str(),
                                          call.interface.c_str(), call.member.c_str(), append, failure, timeout);
    if (!reply)
        return Failure{std::move(failure.name), std::move(failure.message)};
    nlohmann::json values = nlohmann::json::array();
    if (const int read = readValues(reply.get(), values); read < 0)
        return Failure{{}, "unreadable reply: " + detail::busErrorText(read)};
    // A reply without values gives an empty array, not null.
    return values;
}

}  // namespace vistagon

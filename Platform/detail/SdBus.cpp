/*
 * Makes blocking calls to logind over the system bus and turns failures into text. The connection
 * is opened first and its raw pointer passed to the call helper, which builds a request, lets a
 * callback add the arguments, sends it and returns the reply in an owning handle. A descriptor
 * read from a reply has to be duplicated before that reply is released.
 */
#include "Platform/detail/SdBus.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <fmt/format.h>

namespace vistagon::detail {

std::string busErrorText(int negativeError) { return std::strerror(-negativeError); }

Bus openSystemBus(std::string& failure) {
    sd_bus* bus = nullptr;
    if (const int result = sd_bus_open_system(&bus); result < 0) {
        failure = fmt::format("no system bus: {}", busErrorText(result));
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, busCallTimeoutMicroseconds);
    return Bus(bus);
}

std::string takeBusFailure(sd_bus_error& error, int result) {
    std::string failure = error.message != nullptr ? error.message : busErrorText(result);
    // The text is copied first, because this releases the storage the message may point to.
    sd_bus_error_free(&error);
    return failure;
}

BusMessage callLogind(sd_bus* bus, const char* path, const char* interface, const char* member,
                      const std::function<int(sd_bus_message*)>& append, std::string& failure) {
    sd_bus_message* rawRequest = nullptr;
    if (const int made = sd_bus_message_new_method_call(bus, &rawRequest, logindService, path, interface, member);
        made < 0) {
        failure = busErrorText(made);
        return nullptr;
    }
    // From here the request is released on every return, also when the callback fails.
    const BusMessage request(rawRequest);
    if (const int appended = append(request.get()); appended < 0) {
        failure = busErrorText(appended);
        return nullptr;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The timeout of 0 selects the limit set on the bus when it was opened.
    if (const int called = sd_bus_call(bus, request.get(), 0, &error, &reply); called < 0) {
        failure = takeBusFailure(error, called);
        return nullptr;
    }
    return BusMessage(reply);
}

// The minimum of 3 keeps the copy off the standard streams, even when one of them is closed.
int keepDescriptor(int borrowed, std::string& failure) {
    // The descriptor belongs to the message; ours must outlive it.
    const int owned = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
    if (owned < 0)
        failure = fmt::format("could not keep logind's lock: {}", std::strerror(errno));
    return owned;
}

}  // namespace vistagon::detail

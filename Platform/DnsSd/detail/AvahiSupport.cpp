/*
 * Converts between Avahi's C types and the program's own: errors to text, TXT records in both
 * directions, and addresses to strings a socket can connect to.
 */
#include "Platform/DnsSd/detail/AvahiSupport.h"

#include <net/if.h>

#include <algorithm>

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

namespace vistagon::detail {

const Logger& dnsSdLog() {
    // Allocated once and never freed, so a thread can still log while the program's static objects
    // are being destroyed.
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "DNS-SD");
    return logger;
}

std::string avahiErrorText(int error) { return avahi_strerror(error); }

// The caller frees the list. An empty record gives null, which is Avahi's empty list.
AvahiStringList* avahiStringList(const TxtRecord& txt) {
    // Avahi prepends, so the entries go in back to front.
    AvahiStringList* list = nullptr;
    const auto strings = txt.strings();
    for (auto string = strings.rbegin(); string != strings.rend(); ++string)
        list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const std::uint8_t*>(string->data()),
                                               string->size());
    return list;
}

TxtRecord txtRecordOf(AvahiStringList* list) {
    std::vector<std::string> strings;
    // Only reads the list, which stays the caller's; null gives an empty record.
    for (auto* entry = list; entry; entry = avahi_string_list_get_next(entry))
        strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(entry)),
                             avahi_string_list_get_size(entry));
    return TxtRecord::fromStrings(strings);
}

std::string connectableAddress(const AvahiAddress& address, int interfaceIndex) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, &address);
    std::string result = text;
    // Matches fe80::/10, so fe80 to febf. Such an address is unique only per link and needs the
    // interface, as in “fe80::1%eth0”.
    const bool linkLocal = address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe
                           && (address.data.ipv6.address[1] & 0xc0) == 0x80;
    char name[IF_NAMESIZE] = {};
    if (linkLocal && interfaceIndex > 0 && ::if_indextoname(static_cast<unsigned>(interfaceIndex), name))
        result += std::string("%") + name;
    return result;
}

}  // namespace vistagon::detail

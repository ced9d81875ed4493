#pragma once

#include <string>
#include <vector>

#include "Platform/DnsSd/DnsSdService.h"
#include "Platform/Log.h"

struct AvahiStringList;
struct AvahiAddress;

// What both Avahi backends share; Avahi's own headers stay in the .cpp files.
namespace vistagon::detail {

/// The log of DNS-SD browsing and advertising.
const Logger& dnsSdLog();

/// Avahi's sentence for an error number.
std::string avahiErrorText(int error);

/// A TXT record as an Avahi string list in wire order; the caller frees it with `avahi_string_list_free`.
AvahiStringList* avahiStringList(const TxtRecord& txt);
/// An Avahi string list (wire order) as a TXT record.
TxtRecord txtRecordOf(AvahiStringList* list);
/// A numeric address ready to connect to: an IPv6 link-local one gets its interface ("fe80::1%eth0").
std::string connectableAddress(const AvahiAddress& address, int interfaceIndex);

}  // namespace vistagon::detail

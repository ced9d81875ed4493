// Reading a description: which services make televisions, and their names, URLs and icons.
#include "VistagonServer/Television/DeviceDescription.h"

#include <charconv>
#include <limits>
#include <utility>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <pugixml.hpp>

#include "Platform/Text.h"
#include "VistagonServer/Television/TelevisionXML.h"

namespace vistagon {

namespace {

// Both prefixes end before the version number, so a service type ending in :1 and one ending in :3
// match alike. The full type is what the television keeps.
constexpr std::string_view avTransportPrefix = "urn:schemas-upnp-org:service:AVTransport:";
constexpr std::string_view renderingControlPrefix = "urn:schemas-upnp-org:service:RenderingControl:";

std::string trimmedValue(const pugi::xml_node& node) {
    return std::string(text::trimmedWhitespaceAndNewlines(TelevisionXML::stringValue(node)));
}

// The trimmed text of the first child named `name`; nothing without such a child.
std::optional<std::string> childText(const pugi::xml_node& parent, std::string_view name) {
    // parse can pass a null device when a service sits too near the root to have one; that counts
    // as a missing child.
    if (!parent)
        return std::nullopt;
    const auto child = TelevisionXML::firstChild(parent, name);
    if (!child)
        return std::nullopt;
    return trimmedValue(child);
}

// The view points into the URL's own buffer, so it is good only while that URL lives and stays
// unchanged.
std::optional<std::string_view> hostOf(const boost::urls::url_view& url) {
    if (!url.has_authority())
        return std::nullopt;
    return std::string_view(url.encoded_host().data(), url.encoded_host().size());
}

// A URL of the description resolved against where it came from: absolute, plain http, on the same host.
std::optional<std::string> usableURL(std::string_view text, const boost::urls::url_view& base) {
    // A reference may be relative or absolute: in a description at path /a/d.xml, "ctl" becomes
    // /a/ctl and "/ctl" stays /ctl, both on the base's host and port.
    const auto reference = boost::urls::parse_uri_reference(text);
    if (!reference)
        return std::nullopt;
    boost::urls::url resolved;
    if (!boost::urls::resolve(base, *reference, resolved))
        return std::nullopt;
    // This check comes after resolving because only then does a relative reference have a scheme
    // and a host. The port is not compared, so a URL on another port of the same host passes.
    if (resolved.scheme() != "http" || hostOf(resolved) != hostOf(base))
        return std::nullopt;
    return std::string(resolved.buffer());
}

// An optional sign, then decimal digits only: "120" and "+120" read, " 120" does not.
std::optional<long long> decimalWidth(std::string_view text) {
    // The sign is taken off by hand because from_chars accepts a minus but no plus. One sign at
    // most: "+-5" leaves "-5", which fails the digit check, and a lone sign leaves nothing to
    // read.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long long value = 0;
    // A number too large for long long comes back as an error and reads as nothing. Only the
    // magnitude is parsed, so negating it cannot overflow.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

// The widest usable icon of the device; the first of equally wide ones.
std::optional<std::string> bestIcon(const pugi::xml_node& device, const boost::urls::url_view& base) {
    if (!device)
        return std::nullopt;
    const auto list = TelevisionXML::firstChild(device, "iconList");
    if (!list)
        return std::nullopt;
    std::optional<std::string> best;
    long long bestWidth = std::numeric_limits<long long>::min();
    for (const auto& icon : list.children()) {
        if (icon.type() != pugi::node_element)
            continue;
        const auto text = childText(icon, "url");
        // An icon without a usable URL is out before its width is looked at, so a 48 wide icon on
        // this host beats a 120 wide one elsewhere.
        const auto url = text ? usableURL(*text, base) : std::nullopt;
        if (!url)
            continue;
        const auto widthNode = TelevisionXML::firstChild(icon, "width");
        // A missing or unreadable width counts as 0: such an icon can still be chosen, but it
        // loses to any positive width.
        const auto width = widthNode ? decimalWidth(TelevisionXML::stringValue(widthNode)).value_or(0) : 0;
        // The comparison is strict: with widths 48, 120 and 120 the second icon replaces the first
        // and the third changes nothing.
        if (!best || width > bestWidth) {
            best = url;
            bestWidth = width;
        }
    }
    return best;
}

// The space goes only between two parts that were found: "Acme" and "X1" give "Acme X1", a lone
// "X1" stays as it is, and no part at all gives nothing.
std::optional<std::string> modelOf(const pugi::xml_node& device) {
    std::string model;
    for (const auto name : {"manufacturer", "modelName"}) {
        const auto text = childText(device, name);
        if (!text || text->empty())
            continue;
        if (!model.empty())
            model += ' ';
        model += *text;
    }
    if (model.empty())
        return std::nullopt;
    return model;
}

// The first RenderingControl of the service list, and only that one: its URL when usable, with its type.
void takeRenderingControl(const pugi::xml_node& serviceList, const boost::urls::url_view& base,
                          Television& television) {
    for (const auto& service : serviceList.children()) {
        if (service.type() != pugi::node_element)
            continue;
        const auto type = childText(service, "serviceType");
        if (!type || !type->starts_with(renderingControlPrefix))
            continue;
        const auto control = childText(service, "controlURL");
        if (const auto url = control ? usableURL(*control, base) : std::nullopt) {
            television.renderingControlURL = *url;
            television.renderingService = *type;
        }
        // Leaving here even without a usable URL keeps a later RenderingControl from being taken;
        // both fields then keep their defaults.
        return;
    }
}

}  // namespace

// Works from the services up to their device, not from the devices down, so devices nested inside
// others are covered by the same loop.
std::vector<Television> DeviceDescription::parse(std::string_view bytes, std::string_view baseURL) {
    std::vector<Television> televisions;
    const auto document = TelevisionXML::parse(bytes);
    const auto base = boost::urls::parse_uri(baseURL);
    if (!document || !base)
        return televisions;
    pugi::xpath_node_set services;
    try {
        // local-name() ignores a namespace prefix, so s:service is found as well as service.
        services = document->document().select_nodes("//*[local-name()='service']");
    } catch (const std::exception&) {
        return televisions;
    }
    for (const auto& selected : services) {
        const auto service = selected.node();
        const auto type = childText(service, "serviceType");
        if (!type || !type->starts_with(avTransportPrefix))
            continue;
        const auto control = childText(service, "controlURL");
        const auto controlURL = control ? usableURL(*control, *base) : std::nullopt;
        if (!controlURL)
            continue;
        // The expected nesting is device, serviceList, service, so two steps up reach the device.
        // A service that is the root element has the document as its parent and a null device,
        // which the steps below allow for.
        const auto serviceList = service.parent();
        const auto device = serviceList.parent();
        bool known = false;
        // Control URLs are compared after resolving, so "ctl" and "/ctl" in a description at
        // /d.xml are one television, and the first in the document stays.
        for (const auto& television : televisions)
            known = known || television.controlURL == *controlURL;
        if (known)
            continue;

        Television television;
        const auto friendlyName = device ? TelevisionXML::firstChild(device, "friendlyName") : pugi::xml_node();
        // The fallback covers a missing name element, not an empty one.
        television.deviceName = friendlyName ? TelevisionXML::stringValue(friendlyName) : "Television";
        television.iconURL = bestIcon(device, *base);
        television.controlURL = *controlURL;
        television.service = *type;
        takeRenderingControl(serviceList, *base, television);
        if (auto udn = childText(device, "UDN"); udn && !udn->empty())
            television.udn = std::move(*udn);
        if (device)
            television.model = modelOf(device);
        televisions.push_back(std::move(television));
    }
    return televisions;
}

}  // namespace vistagon

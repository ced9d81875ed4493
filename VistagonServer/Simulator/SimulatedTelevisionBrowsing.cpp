// The simulated TV's own menu: browsing a media server's ContentDirectory and playing a file from it.
#include "VistagonServer/Simulator/SimulatedTelevision.h"

#include <boost/url/parse.hpp>
#include <pugixml.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Text.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/TelevisionError.h"

namespace vistagon::simulator {

namespace {

using namespace std::chrono_literals;

// Namespaces are matched as exact strings, so an element is recognised by what its prefix is bound
// to and not by the prefix itself.
constexpr std::string_view dublinCore = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view didlLite = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
// A library listing may well be larger than a control request.
constexpr std::size_t listingLimit = 8 * 1024 * 1024;

// The namespace an element's name is in, from the declarations on it and its ancestors.
std::string_view namespaceOf(const pugi::xml_node& element) {
    // For "dc:title" the attribute looked for is "xmlns:dc", for a plain "title" it is "xmlns".
    // The walk goes from the element outwards, so the innermost declaration wins, as XML scoping
    // requires.
    const std::string_view name = element.name();
    const auto colon = name.find(':');
    const auto declaration =
        colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
    for (auto node = element; node; node = node.parent())
        if (const auto attribute = node.attribute(declaration.c_str()))
            return attribute.value();
    // An undeclared prefix gives an empty view, which equals neither namespace constant, so such
    // an element is not matched.
    return {};
}

// Looks at direct children only and returns a null node when none fits, which callers test in a
// condition.
pugi::xml_node firstChild(const pugi::xml_node& parent, std::string_view name, std::string_view space) {
    for (const auto& child : parent.children())
        if (child.type() == pugi::node_element && xmlLocalName(child.name()) == name && namespaceOf(child) == space)
            return child;
    return {};
}

// Every "container" and "item" element, in document order.
class ObjectCollector : public pugi::xml_tree_walker {
public:
    // Returning true keeps the traversal going, so objects nested inside other objects are
    // collected as well.
    bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_element) {
            const auto name = xmlLocalName(node.name());
            if (name == "container" || name == "item")
                objects.push_back(node);
        }
        return true;
    }
    // These are handles into the parsed document, not copies, so they are valid only while that
    // document lives.
    std::vector<pugi::xml_node> objects;
};

// Joins text and CDATA pieces, because a comment or CDATA section splits an element's text into
// several nodes. Text inside nested elements is left out.
std::string textOf(const pugi::xml_node& element) {
    std::string text;
    for (const auto& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

}  // namespace

boost::asio::awaitable<std::vector<SimulatedTelevision::LibraryEntry>>
SimulatedTelevision::browse(std::string baseURL, std::string objectID) {
    // Keeps the television alive across the wait, since members are used after the answer arrives.
    const auto self = shared_from_this();
    const auto url = baseURL + (baseURL.ends_with('/') ? "" : "/") + "content/control";
    HttpHeaders headers;
    headers.set("SOAPAction", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    headers.set("Content-Type", "text/xml; charset=utf-8");
    // A RequestedCount of 0 asks a ContentDirectory for all children at once, so no paging
    // follows. The object ID is escaped because it is placed inside XML text.
    auto request = HttpClientRequest::post(
        url, std::move(headers),
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>"
            + xmlEscaped(objectID)
            + "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0"
              "</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body>"
              "</s:Envelope>");
    request.timeout = 10s;
    request.maxBodyBytes = listingLimit;
    request.localAddress = settings_.host;
    auto sending = client_->send(std::move(request));
    const auto response = co_await std::move(sending);

    const auto envelope = response.status == 200 ? parseXml(response.body, listingLimit) : nullptr;
    // Result holds the listing as escaped XML text, so it has to be parsed a second time.
    const auto result = xmlValue("Result", envelope.get());
    const auto listing = result && !result->empty() ? parseXml(*result, listingLimit) : nullptr;
    // Throwing before the action is recorded means that only browses with a readable listing
    // appear in the actions.
    if (!listing)
        throw TelevisionError::rejected("Browse");
    {
        const std::lock_guard lock(mutex_);
        actions_.push_back("Browse " + objectID);
    }

    ObjectCollector collector;
    pugi::xml_node root = *listing;
    root.traverse(collector);
    std::vector<LibraryEntry> entries;
    for (const auto& object : collector.objects) {
        const auto id = object.attribute("id");
        // Only a missing id attribute skips the object; an empty one still yields an entry.
        if (!id)
            continue;
        LibraryEntry entry{id.value(), {}, {}};
        if (const auto title = firstChild(object, "title", dublinCore))
            entry.title = textOf(title);
        if (const auto resource = firstChild(object, "res", didlLite)) {
            auto link = std::string(text::trimmedWhitespaceAndNewlines(textOf(resource)));
            // A blank or unparsable link leaves the media empty, but the entry is still listed
            // with its title.
            if (!link.empty() && boost::urls::parse_uri_reference(link))
                entry.media = std::move(link);
        }
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

// Borrows the fetch meant for the current medium: the fields describing that medium are saved, two
// of them are reset for the fetch, and the saved values are put back afterwards.
boost::asio::awaitable<void> SimulatedTelevision::menuPlay(std::string url) {
    const auto self = shared_from_this();
    std::optional<std::string> uri;
    std::string metadata;
    std::optional<std::int64_t> duration;
    bool isPhoto = false;
    std::optional<std::int64_t> mediaSize;
    {
        const std::lock_guard lock(mutex_);
        actions_.push_back("Menu play");
        uri = uri_;
        metadata = metadata_;
        duration = duration_;
        isPhoto = isPhoto_;
        mediaSize = mediaSize_;
        // A video player asks for a byte range.
        isPhoto_ = false;
        mediaSize_.reset();
    }
    // The lock is released before this wait, because holding it would block the other requests for
    // as long as the fetch takes.
    auto fetching = fetch(url, 0.0);
    co_await std::move(fetching);
    const std::lock_guard lock(mutex_);
    uri_ = std::move(uri);
    metadata_ = std::move(metadata);
    duration_ = duration;
    isPhoto_ = isPhoto;
    mediaSize_ = mediaSize;
}

}  // namespace vistagon::simulator

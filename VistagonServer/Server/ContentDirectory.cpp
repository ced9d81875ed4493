#include "VistagonServer/Server/ContentDirectory.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include "Platform/Defaults.h"
#include "Platform/ThreadPool.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Library/LibraryTree.h"
#include "VistagonServer/Server/DidlLite.h"
#include "VistagonServer/Server/TrackServing.h"

namespace vistagon::server {

namespace {

// An optional sign and decimal digits, nothing else; nothing when it does not fit.
std::optional<std::int64_t> plainInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes a minus sign itself but no plus; a sign of its own after ours is not a number.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<BrowseRequest::Flag> browseFlag(std::string_view text) {
    if (text == "BrowseMetadata")
        return BrowseRequest::Flag::metadata;
    if (text == "BrowseDirectChildren")
        return BrowseRequest::Flag::directChildren;
    return std::nullopt;
}

// Builds the entries of one page for one TV, asking for each video's plan once, all within one request.
class PageWriter {
public:
    PageWriter(const ContentDirectoryContext& context, const std::optional<std::string>& host)
        : context_(context), capabilities_(TelevisionCapabilities::of(context.capabilities, host)),
          plans_(context.trackServing) {}

    std::string item(std::int64_t identifier) {
        const auto& movie = context_.videos.movies().at(static_cast<std::size_t>(identifier - 1));
        const auto& parents = context_.tree->movieParents();
        const auto parent = parents.find(identifier);
        const auto plan = plans_.plan(movie, capabilities_);
        return didlItem(identifier, movie, plan, context_.videos.url(),
                        parent == parents.end() ? std::string_view(LibraryTree::rootID) : parent->second);
    }

    std::string container(const std::string& folderID) const {
        const auto& folders = context_.tree->folders();
        const auto found = folders.find(folderID);
        return found == folders.end() ? std::string() : didlContainer(found->second);
    }

private:
    const ContentDirectoryContext& context_;
    TelevisionCapabilities capabilities_;
    TrackServing::Request plans_;
};

std::optional<std::int64_t> catalogueVideo(const ContentDirectoryContext& context, std::string_view objectID) {
    const auto number = plainInteger(objectID);
    if (!number || *number < 1 || static_cast<std::uint64_t>(*number) > context.videos.movies().size())
        return std::nullopt;
    return number;
}

HttpResponse browseAnswer(const std::vector<std::string>& page, std::size_t total) {
    const std::string body = "<Result>" + xmlEscaped(didlDocument(page)) + "</Result><NumberReturned>"
                             + std::to_string(page.size()) + "</NumberReturned><TotalMatches>" + std::to_string(total)
                             + "</TotalMatches><UpdateID>0</UpdateID>";
    return soapResponse("Browse", contentDirectoryService, body);
}

// The request's task holds the context, so a connection still answering after the server is gone finds it alive.
boost::asio::awaitable<HttpResponse> answerContentDirectory(std::shared_ptr<const ContentDirectoryContext> context,
                                                            HttpRequest& request) {
    auto answer = contentDirectory(*context, request);
    co_return co_await std::move(answer);
}

}  // namespace

std::variant<BrowseRequest, UPnPError> BrowseRequest::parse(std::string_view body) {
    if (body.empty())
        return UPnPError::invalidArgs();
    const auto arguments = soapArguments(body, "Browse");
    if (!arguments)
        return UPnPError::invalidArgs();
    const auto argument = [&](std::string_view name) -> const std::string* {
        const auto found = arguments->find(name);
        return found == arguments->end() ? nullptr : &found->second;
    };
    const auto* objectID = argument("ObjectID");
    const auto* flagText = argument("BrowseFlag");
    const auto* startText = argument("StartingIndex");
    const auto* countText = argument("RequestedCount");
    if (!objectID || !flagText || !startText || !countText)
        return UPnPError::invalidArgs();
    const auto start = plainInteger(*startText);
    const auto count = plainInteger(*countText);
    const auto flag = browseFlag(*flagText);
    if (!start || !count || *start < 0 || *count < 0 || !flag)
        return UPnPError::invalidArgs();
    return BrowseRequest{*objectID, *flag, *start, *count};
}

HttpResponse browse(const ContentDirectoryContext& context, const BrowseRequest& request,
                    const std::optional<std::string>& host) {
    PageWriter writer(context, host);
    const auto video = catalogueVideo(context, request.objectID);
    if (request.flag == BrowseRequest::Flag::metadata) {
        if (context.tree->folders().contains(request.objectID))
            return browseAnswer({writer.container(request.objectID)}, 1);
        if (video)
            return browseAnswer({writer.item(*video)}, 1);
        return soapFault(UPnPError::noSuchObject());
    }

    const auto children = context.tree->children(request.objectID);
    if (!children)
        return soapFault(video ? UPnPError::noSuchContainer() : UPnPError::noSuchObject());
    const auto total = children->size();
    const auto start = std::min(static_cast<std::uint64_t>(request.startingIndex), std::uint64_t{total});
    const auto left = total - start;
    const auto count = request.requestedCount == 0
                           ? left
                           : std::min(static_cast<std::uint64_t>(request.requestedCount), std::uint64_t{left});
    std::vector<std::string> page;
    page.reserve(count);
    for (auto index = start; index < start + count; ++index) {
        const auto& child = (*children)[index];
        if (const auto* movie = std::get_if<LibraryTree::Child::Movie>(&child.value))
            page.push_back(writer.item(movie->id));
        else
            page.push_back(writer.container(std::get<LibraryTree::Child::Folder>(child.value).id));
    }
    return browseAnswer(page, total);
}

boost::asio::awaitable<HttpResponse> contentDirectory(const ContentDirectoryContext& context,
                                                      const HttpRequest& request) {
    const auto action = soapAction(request);
    if (action == "GetSystemUpdateID")
        co_return soapResponse(action, contentDirectoryService, "<Id>0</Id>");
    if (action == "GetSearchCapabilities")
        co_return soapResponse(action, contentDirectoryService, "<SearchCaps/>");
    if (action == "GetSortCapabilities")
        co_return soapResponse(action, contentDirectoryService, "<SortCaps/>");
    if (action != "Browse")
        co_return soapFault(UPnPError::invalidAction());

    const auto parsed = BrowseRequest::parse(request.body);
    if (const auto* error = std::get_if<UPnPError>(&parsed))
        co_return soapFault(*error);
    std::optional<std::string> host;
    if (!request.remoteAddress.empty())
        host = request.remoteAddress;
    auto answer = context.blocking->run([&context, &parsed, &host] {
        try {
            return browse(context, std::get<BrowseRequest>(parsed), host);
        } catch (const std::exception&) {
            // A video that vanished or cannot be read mid-page: the TV gets a fault, not a dropped connection.
            return soapFault(UPnPError::actionFailed());
        }
    });
    co_return co_await std::move(answer);
}

HttpResponse connectionManager(const HttpRequest& request) {
    const auto action = soapAction(request);
    if (action == "GetProtocolInfo")
        return soapResponse(action, connectionManagerService, "<Source>" + sourceProtocolInfo() + "</Source><Sink/>");
    if (action == "GetCurrentConnectionIDs")
        return soapResponse(action, connectionManagerService, "<ConnectionIDs>0</ConnectionIDs>");
    if (action == "GetCurrentConnectionInfo")
        return soapResponse(action, connectionManagerService,
                            "<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo/><PeerConnectionManager/>"
                            "<PeerConnectionID>-1</PeerConnectionID><Direction>Output</Direction><Status>OK</Status>");
    return soapFault(UPnPError::invalidAction());
}

const std::string& sourceProtocolInfo() {
    static const std::string text = [] {
        std::vector<std::string> types{"video/mpeg"};
        for (const auto& [extension, type] : Movie::mimeTypes())
            types.push_back(type);
        std::sort(types.begin(), types.end());
        std::string list;
        for (const auto& type : types)
            list += (list.empty() ? "" : ",") + std::string("http-get:*:") + type + ":*";
        return list;
    }();
    return text;
}

MediaServerHandlers controlHandlers(std::shared_ptr<const ContentDirectoryContext> context) {
    MediaServerHandlers handlers;
    handlers[MediaServerRoute::contentControl] = [context](HttpRequest& request) {
        return answerContentDirectory(context, request);
    };
    handlers[MediaServerRoute::connectionControl] = [](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        co_return connectionManager(request);
    };
    return handlers;
}

}  // namespace vistagon::server

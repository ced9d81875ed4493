/*
 * Answers the SOAP actions with which a TV browses the library: folders and videos are listed as
 * DIDL-Lite entries inside a Browse response. `contentDirectory` reads the action,
 * `BrowseRequest::parse` checks the arguments, and `childrenPage` cuts the wanted range out of a
 * folder. Small pages and single objects are then written by `browse` in one pool task, while
 * large pages go through `splitBrowse`, which writes slices at the same time and joins them in
 * order. Both ways give the same bytes. Object IDs are either folder IDs of the tree or positions
 * in the movie list, counted from 1.
 */
#include "VistagonServer/Server/ContentDirectory.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    // "+5" gives 5 and "-3" gives -3; an empty text, "+-3" and "12a" give nothing.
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
    // Stopping before the end means that something follows the digits, and such a text is refused
    // as a whole.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // The digits were read as a positive number, so the negation cannot overflow. It also means
    // that the lowest 64-bit value, whose digits alone do not fit, gives nothing.
    return negative ? -value : value;
}

// The names are compared exactly, including case; anything else makes the request's arguments
// invalid.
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
    // Keeps a reference to the context, which must outlive the writer. The capabilities are worked
    // out once here, so all entries of a page are planned for the same TV.
    PageWriter(const ContentDirectoryContext& context, const std::optional<std::string>& host)
        : context_(context), capabilities_(TelevisionCapabilities::of(context.capabilities, host)),
          plans_(context.trackServing) {}

    // Expects an identifier from 1 up to the number of movies: 1 is the first element. With 0 the
    // index would wrap to a huge value, and `at` throws rather than reading outside the list.
    std::string item(std::int64_t identifier) {
        const auto& movie = context_.videos.movies().at(static_cast<std::size_t>(identifier - 1));
        const auto& parents = context_.tree->movieParents();
        const auto parent = parents.find(identifier);
        // May have to probe the file and can throw; the callers on the pool turn that into a fault
        // for the TV.
        const auto plan = plans_.plan(movie, capabilities_);
        // A video that the tree lists under no folder is shown as a child of the root.
        return didlItem(identifier, movie, plan, context_.videos.url(),
                        parent == parents.end() ? std::string_view(LibraryTree::rootID) : parent->second);
    }

    // An unknown ID gives an empty entry, so `browse` checks that the folder exists before it asks
    // for its metadata.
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
    // The lower bound is tested first, so the conversion to unsigned never sees a negative number.
    // With 20 movies "20" and "+7" are accepted, "0" and "21" are not.
    if (!number || *number < 1 || static_cast<std::uint64_t>(*number) > context.videos.movies().size())
        return std::nullopt;
    return number;
}

HttpResponse browseAnswer(const std::vector<std::string>& page, std::size_t total) {
    // The DIDL document travels as text inside the SOAP answer, so its markup is escaped once
    // more. NumberReturned counts this page and TotalMatches the whole folder, which lets the TV
    // work out whether more is to come. The UpdateID is the same 0 that GetSystemUpdateID gives.
    const std::string body = "<Result>" + xmlEscaped(didlDocument(page)) + "</Result><NumberReturned>"
                             + std::to_string(page.size()) + "</NumberReturned><TotalMatches>" + std::to_string(total)
                             + "</TotalMatches><UpdateID>0</UpdateID>";
    return soapResponse("Browse", contentDirectoryService, body);
}

// The entries of a folder that one Browse of its children asks for.
struct ChildrenPage {
    // All children of the folder, not just the page, since the answer also reports their total.
    // `start` plus `count` never goes past the end of this list.
    std::vector<LibraryTree::Child> children;
    std::size_t start = 0;
    std::size_t count = 0;
};

// The page, or the fault for a folder that is not there.
std::variant<ChildrenPage, HttpResponse> childrenPage(const ContentDirectoryContext& context,
                                                      const BrowseRequest& request) {
    auto children = context.tree->children(request.objectID);
    if (!children) {
        // Tells two mistakes apart: the ID of a video names an object that exists but has no
        // children, while any other ID names nothing at all.
        const auto video = catalogueVideo(context, request.objectID);
        return soapFault(video ? UPnPError::noSuchContainer() : UPnPError::noSuchObject());
    }
    const auto total = children->size();
    // A start past the end is pulled back to the total, which gives an empty page and no fault.
    // The conversion relies on `BrowseRequest::parse` having refused negative numbers.
    const auto start = std::min(static_cast<std::uint64_t>(request.startingIndex), std::uint64_t{total});
    const auto left = total - start;
    // A requested count of 0 asks for everything from the start on. With 10 children, start 8 and
    // a count of 5, 2 are left and 2 are returned.
    const auto count = request.requestedCount == 0
                           ? left
                           : std::min(static_cast<std::uint64_t>(request.requestedCount), std::uint64_t{left});
    return ChildrenPage{std::move(*children), static_cast<std::size_t>(start), static_cast<std::size_t>(count)};
}

// A child is either a movie or a folder; if it were neither, `std::get` would throw.
std::string pageEntry(PageWriter& writer, const LibraryTree::Child& child) {
    if (const auto* movie = std::get_if<LibraryTree::Child::Movie>(&child.value))
        return writer.item(movie->id);
    return writer.container(std::get<LibraryTree::Child::Folder>(child.value).id);
}

// Below this many entries a page is written in one piece: splitting it would cost more than it saves.
constexpr std::size_t smallestSplitPage = 64;

// Several slices of one page, each written (and each file on it probed) on its own worker of the pool.
class SplitPage {
public:
    // Entries escaped one by one for the Result element: the same bytes as the document escaped in one piece, since
    // every entry starts and ends with markup, so no repaired UTF-8 sequence spans two entries.
    using Slice = std::vector<std::string>;

    static std::size_t sliceCount(const ThreadPool& pool, std::size_t count) {
        // One slice for every 32 entries, at least one and at most one per worker: 200 entries ask
        // for 6 slices, 20 for a single one. `clamp` needs its limits in order, so the pool must
        // have at least one thread.
        return std::clamp<std::size_t>(count / (smallestSplitPage / 2), 1, pool.threadCount());
    }

    // `from` and `to` count within the page, with `to` excluded; `page.start` moves them to their
    // place among the folder's children.
    static Slice write(PageWriter& writer, const ChildrenPage& page, std::size_t from, std::size_t to) {
        Slice slice;
        slice.reserve(to - from);
        for (auto index = from; index < to; ++index)
            slice.push_back(xmlEscaped(pageEntry(writer, page.children[page.start + index])));
        return slice;
    }

    // The same bytes as `browseAnswer` for the slices' entries in order.
    static HttpResponse answer(const std::vector<Slice>& slices, std::size_t total) {
        const auto start = xmlEscaped(didlDocumentStart);
        const auto end = xmlEscaped(didlDocumentEnd);
        std::size_t returned = 0;
        // The 200 bytes leave room for the surrounding tags and both numbers. This only sizes the
        // reservation, so the text would still be right if it grew beyond it.
        std::size_t length = start.size() + end.size() + 200;
        for (const auto& slice : slices) {
            returned += slice.size();
            for (const auto& entry : slice)
                length += entry.size();
        }
        std::string body;
        body.reserve(length);
        body += "<Result>";
        body += start;
        // The entries are already escaped and must not be escaped again. The slices have to arrive
        // in page order, because nothing here sorts them.
        for (const auto& slice : slices)
            for (const auto& entry : slice)
                body += entry;
        body += end;
        body += "</Result><NumberReturned>" + std::to_string(returned) + "</NumberReturned><TotalMatches>"
                + std::to_string(total) + "</TotalMatches><UpdateID>0</UpdateID>";
        return soapResponse("Browse", contentDirectoryService, body);
    }
};

// A page of many entries: the TV's capabilities and the entries up to the first video (whose plan answers what
// holds for the whole request) on one worker, then the rest in slices on several workers at once, each with a copy
// of those answers. Cancellation withdraws the slices that have not started and waits for the others, which refer
// to this frame.
boost::asio::awaitable<HttpResponse> splitBrowse(const ContentDirectoryContext& context, ChildrenPage page,
                                                 std::optional<std::string> host) {
    // Empty until the first pool task fills it, since finding out the capabilities belongs on a
    // worker too. It lives in this frame so that the later slices can copy it.
    std::optional<PageWriter> writer;
    auto starting = context.blocking->run([&]() -> std::optional<SplitPage::Slice> {
        try {
            writer.emplace(context, host);
            const auto begin = page.children.begin() + static_cast<std::ptrdiff_t>(page.start);
            const auto video =
                std::find_if(begin, begin + static_cast<std::ptrdiff_t>(page.count), [](const auto& child) {
                    return std::holds_alternative<LibraryTree::Child::Movie>(child.value);
                });
            // Includes the first video itself. If 3 folders come before it, 4 entries are written
            // here; without a video the search ends at `count`, the extra one is cut off again,
            // and the whole page is written here.
            const auto through = std::min<std::size_t>(static_cast<std::size_t>(video - begin) + 1, page.count);
            return SplitPage::write(*writer, page, 0, through);
        } catch (const std::exception&) {
            // An exception becomes an empty result, which the coroutine answers with a fault.
            return std::nullopt;
        }
    });
    auto first = co_await std::move(starting);
    if (!first)
        co_return soapFault(UPnPError::actionFailed());
    const auto done = first->size();
    const auto rest = page.count - done;
    // Reached when the page holds only folders or its first video is its last entry; no slices are
    // needed then.
    if (rest == 0) {
        const std::vector<SplitPage::Slice> whole{std::move(*first)};
        co_return SplitPage::answer(whole, page.children.size());
    }

    const auto count = SplitPage::sliceCount(*context.blocking, rest);
    // The slices' coroutines run on the request's own executor; only the writing itself goes to
    // the pool.
    const auto executor = co_await boost::asio::this_coro::executor;
    using Written = std::optional<SplitPage::Slice>;
    using Operation = decltype(boost::asio::co_spawn(executor, std::declval<boost::asio::awaitable<Written>>(),
                                                     boost::asio::deferred));
    std::vector<Operation> operations;
    operations.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        // Multiplying before dividing spreads the remainder, so slice sizes differ by at most one
        // and the last slice ends exactly at the page's end. With 4 entries done, 100 left and 3
        // slices, the borders are 4, 37, 70 and 104.
        const auto from = done + rest * index / count;
        const auto to = done + rest * (index + 1) / count;
        // With `deferred` the operation is only described here; the group starts it together with
        // the others.
        operations.push_back(boost::asio::co_spawn(executor,
                                                   context.blocking->run([&writer, &page, from, to]() -> Written {
                                                       try {
                                                           // Its own copy: a writer is used by one thread.
                                                           auto own = *writer;
                                                           // `writer` is only read from now on, which is what
                                                           // lets several workers copy it at the same time.
                                                           return SplitPage::write(own, page, from, to);
                                                       } catch (const std::exception&) {
                                                           // Reported as an empty slice, so the others run to
                                                           // their end and the fault is chosen once, after all
                                                           // of them.
                                                           return std::nullopt;
                                                       }
                                                   }),
                                                   boost::asio::deferred));
    }
    auto group = boost::asio::experimental::make_parallel_group(std::move(operations));
    // Waiting for all, not for the first failure, is essential: the workers use `page` and
    // `writer` in this frame, which must not go away before they are done.
    auto waiting = group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    // `written` follows the order in which the operations were added, whatever order they finished
    // in, so no sorting is needed. `order`, which holds the order of completion, is not used.
    auto [order, failures, written] = co_await std::move(waiting);
    // Exceptions from writing entries were already turned into empty slices, so what shows up here
    // comes from running the tasks, such as a cancellation, and is passed on.
    for (const auto& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    // The entries written first belong at the front of the page.
    std::vector<SplitPage::Slice> slices{std::move(*first)};
    for (auto& slice : written) {
        // One slice that failed fails the whole answer; leaving its entries out would give the TV
        // a page with a gap.
        if (!slice)
            co_return soapFault(UPnPError::actionFailed());
        slices.push_back(std::move(*slice));
    }
    co_return SplitPage::answer(slices, page.children.size());
}

// The request's task holds the context, so a connection still answering after the server is gone finds it alive.
boost::asio::awaitable<HttpResponse> answerContentDirectory(std::shared_ptr<const ContentDirectoryContext> context,
                                                            HttpRequest& request) {
    auto answer = contentDirectory(*context, request);
    co_return co_await std::move(answer);
}

}  // namespace

// Every way to fail gives the same error: no body, no readable Browse action, a missing argument
// or a value that does not read. Only the four arguments used below are looked at; others in the
// body are ignored.
std::variant<BrowseRequest, UPnPError> BrowseRequest::parse(std::string_view body) {
    if (body.empty())
        return UPnPError::invalidArgs();
    const auto arguments = soapArguments(body, "Browse");
    if (!arguments)
        return UPnPError::invalidArgs();
    // Gives a pointer into `arguments`, or null for an argument that is missing. An argument that
    // is present but empty is not null, so an empty ObjectID passes here and is only refused when
    // it is looked up.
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
    // Negative numbers are refused here because `childrenPage` converts both values to unsigned.
    if (!start || !count || *start < 0 || *count < 0 || !flag)
        return UPnPError::invalidArgs();
    return BrowseRequest{*objectID, *flag, *start, *count};
}

// Does its work on the calling thread and may probe files, so it belongs on the pool. It lets
// exceptions out, and `contentDirectory` turns them into a fault.
HttpResponse browse(const ContentDirectoryContext& context, const BrowseRequest& request,
                    const std::optional<std::string>& host) {
    PageWriter writer(context, host);
    const auto video = catalogueVideo(context, request.objectID);
    if (request.flag == BrowseRequest::Flag::metadata) {
        // Folders are looked up before videos, so if an ID fits both, the folder is described.
        // Metadata is always about one object, hence the total of 1; the start and count are not
        // used.
        if (context.tree->folders().contains(request.objectID))
            return browseAnswer({writer.container(request.objectID)}, 1);
        if (video)
            return browseAnswer({writer.item(*video)}, 1);
        return soapFault(UPnPError::noSuchObject());
    }

    auto found = childrenPage(context, request);
    if (auto* fault = std::get_if<HttpResponse>(&found))
        return std::move(*fault);
    const auto& page = std::get<ChildrenPage>(found);
    std::vector<std::string> entries;
    entries.reserve(page.count);
    for (auto index = page.start; index < page.start + page.count; ++index)
        entries.push_back(pageEntry(writer, page.children[index]));
    // The total is the size of the whole folder, not of the page.
    return browseAnswer(entries, page.children.size());
}

// The context and the request are held by reference across suspensions, so both must live until
// the answer is complete.
boost::asio::awaitable<HttpResponse> contentDirectory(const ContentDirectoryContext& context,
                                                      const HttpRequest& request) {
    const auto action = soapAction(request);
    // The library reports no changes through this number: it stays 0, as does the UpdateID of each
    // Browse answer.
    if (action == "GetSystemUpdateID")
        co_return soapResponse(action, contentDirectoryService, "<Id>0</Id>");
    if (action == "GetSearchCapabilities")
        co_return soapResponse(action, contentDirectoryService, "<SearchCaps/>");
    if (action == "GetSortCapabilities")
        co_return soapResponse(action, contentDirectoryService, "<SortCaps/>");
    if (action != "Browse")
        co_return soapFault(UPnPError::invalidAction());

    // Checked before any pool work, so a malformed request never takes a worker.
    const auto parsed = BrowseRequest::parse(request.body);
    if (const auto* error = std::get_if<UPnPError>(&parsed))
        co_return soapFault(*error);
    // Without a known address there is no host, and the capabilities are asked for without one.
    std::optional<std::string> host;
    if (!request.remoteAddress.empty())
        host = request.remoteAddress;
    const auto& browseRequest = std::get<BrowseRequest>(parsed);
    if (browseRequest.flag == BrowseRequest::Flag::directChildren) {
        // The listing is in memory: whether the page is large enough to split is known here.
        auto found = childrenPage(context, browseRequest);
        // The test uses the count after clamping, not the one the TV asked for: asking for 500
        // children of a folder with 40 does not split. A smaller page or a fault is dropped here,
        // and `browse` works it out again on the pool.
        if (auto* page = std::get_if<ChildrenPage>(&found); page && page->count >= smallestSplitPage) {
            auto answer = splitBrowse(context, std::move(*page), host);
            co_return co_await std::move(answer);
        }
    }
    // The lambda refers to locals of this coroutine, which stays suspended until the task has
    // finished.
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

// Answers from fixed texts without touching the library, so it needs neither the context nor the
// pool.
HttpResponse connectionManager(const HttpRequest& request) {
    const auto action = soapAction(request);
    if (action == "GetProtocolInfo")
        return soapResponse(action, connectionManagerService, "<Source>" + sourceProtocolInfo() + "</Source><Sink/>");
    if (action == "GetCurrentConnectionIDs")
        return soapResponse(action, connectionManagerService, "<ConnectionIDs>0</ConnectionIDs>");
    // The same answer whichever connection is asked about; the -1 values stand for services and a
    // peer that do not exist.
    if (action == "GetCurrentConnectionInfo")
        return soapResponse(action, connectionManagerService,
                            "<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo/><PeerConnectionManager/>"
                            "<PeerConnectionID>-1</PeerConnectionID><Direction>Output</Direction><Status>OK</Status>");
    return soapFault(UPnPError::invalidAction());
}

// Built on the first call and then shared. The initialisation of a local static is safe between
// threads, and the reference stays valid afterwards.
const std::string& sourceProtocolInfo() {
    static const std::string text = [] {
        std::vector<std::string> types{"video/mpeg"};
        for (const auto& [extension, type] : Movie::mimeTypes())
            types.push_back(type);
        // Sorting makes the text independent of the order in which `mimeTypes` lists its entries.
        // The types video/mpeg and video/mp4 give
        // "http-get:*:video/mp4:*,http-get:*:video/mpeg:*".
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
    // Each request gets its own share of the context through the by-value parameter of
    // `answerContentDirectory`.
    handlers[MediaServerRoute::contentControl] = [context](HttpRequest& request) {
        return answerContentDirectory(context, request);
    };
    // Captures nothing, so this coroutine depends only on the request, which must outlive it.
    handlers[MediaServerRoute::connectionControl] = [](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        co_return connectionManager(request);
    };
    return handlers;
}

}  // namespace vistagon::server

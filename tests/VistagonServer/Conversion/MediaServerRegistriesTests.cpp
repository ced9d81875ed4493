// The registries a media server creates empty and the playback sessions fill.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "VistagonServer/Conversion/CastStreams.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/ServedPhotos.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"

namespace {

using namespace vistagon;

// The two keys differ only in the last number of the host, so a registry that mixed up televisions
// would show here.
const std::string tvA = "http://192.168.1.30:1400/control";
const std::string tvB = "http://192.168.1.31:1400/control";

// Each call draws a new random id, so photos stay distinct even when their title and bytes are
// equal.
ServedPhoto photo(std::string data) { return ServedPhoto{UUID::random(), "Photo", std::move(data)}; }

TEST(HLSRelaysTest, OneRelayPerTelevisionAndANewIDForEachRegistration) {
    HLSRelays relays;
    auto first = std::make_shared<HLSRelay>("https://example.com/live.m3u8", "Live");
    auto other = std::make_shared<HLSRelay>("https://example.com/other.m3u8", "Other");
    // Registering returns the id under which the relay can be looked up. tvB gets its own relay,
    // to prove that later changes on tvA leave other televisions alone.
    const auto firstID = relays.relay(tvA, first);
    const auto otherID = relays.relay(tvB, other);
    ASSERT_TRUE(firstID && otherID);
    EXPECT_EQ(relays.relay(*firstID), first);

    // Same address and title as the first relay but a new object, so a different id can only come
    // from the registration itself.
    auto second = std::make_shared<HLSRelay>("https://example.com/live.m3u8", "Live");
    const auto secondID = relays.relay(tvA, second);
    EXPECT_NE(secondID, firstID);
    // A television has room for one relay. Registering the second closes the first, and the first
    // id stops resolving at once instead of leading to the new relay.
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(relays.relay(*firstID), nullptr);
    EXPECT_FALSE(other->isClosed());

    // A null relay clears the television's place. There is nothing to name, so no id comes back,
    // and the relay that held the place is closed.
    EXPECT_EQ(relays.relay(tvA, nullptr), std::nullopt);
    EXPECT_TRUE(second->isClosed());
    EXPECT_EQ(relays.relay(*secondID), nullptr);

    // Only tvB still has a relay at this point, so this shows that closing reaches entries no one
    // replaced or dropped.
    relays.closeAll();
    EXPECT_TRUE(other->isClosed());
    EXPECT_EQ(relays.relay(*otherID), nullptr);
}

TEST(SlideshowStreamsTest, FoundByIDUntilClosedAll) {
    SlideshowStreams streams;
    auto stream = std::make_shared<SlideshowStream>(photo("first"));
    // The return value is the stream that was displaced, which is null for a television's first
    // slideshow.
    EXPECT_EQ(streams.replace(tvA, stream), nullptr);
    EXPECT_EQ(streams.stream(stream->id()), stream);
    // Lookup works by stream id as well as by television key; an unknown key gives null.
    EXPECT_EQ(streams.stream(tvB), nullptr);

    auto replacement = std::make_shared<SlideshowStream>(photo("second"));
    EXPECT_EQ(streams.replace(tvA, replacement), stream);
    streams.remove(tvA, stream);  // no longer the TV's: left alone
    // Removal names both the television and the stream. A session that ends late therefore cannot
    // take away the slideshow that replaced its own.
    EXPECT_EQ(streams.stream(tvA), replacement);

    replacement->show(photo("third"));
    EXPECT_EQ(replacement->currentFrame(), "third");
    streams.closeAll();
    EXPECT_EQ(streams.stream(replacement->id()), nullptr);
    EXPECT_TRUE(replacement->isClosed());
    // A closed slideshow gives an empty frame instead of its last photo, and the call below shows
    // that it takes no new one.
    EXPECT_EQ(replacement->currentFrame(), "");
    try {
        replacement->show(photo("late"));
        ADD_FAILURE() << "a closed slideshow took a photo";
    } catch (const SlideshowError& error) {
        EXPECT_STREQ(error.what(), "The slideshow has stopped.");
    }
}

// A media server that stopped must not keep a stream a late playback hands it: that stream would run unseen.
TEST(MediaServerRegistriesTest, AfterClosingAllTheyRefuseNewStreamsAndCloseThem) {
    HLSRelays relays;
    // Nothing has been registered yet. Closing an empty registry is enough to make it refuse
    // whatever comes later.
    relays.closeAll();
    auto relay = std::make_shared<HLSRelay>("https://example.com/live.m3u8", "Live");
    try {
        relays.relay(tvA, relay);
        ADD_FAILURE() << "a closed registry took a relay";
    } catch (const HLSRelayError& error) {
        EXPECT_EQ(error.kind(), HLSRelayError::Kind::ended);
    }
    // The call threw, so no id was returned, yet the relay was still closed. A refusal that only
    // threw would leave it open.
    EXPECT_TRUE(relay->isClosed());
    EXPECT_EQ(relays.relay(tvA, nullptr), std::nullopt);  // dropping a TV's relay still works

    SlideshowStreams streams;
    streams.closeAll();
    auto stream = std::make_shared<SlideshowStream>(photo("late"));
    try {
        streams.replace(tvA, stream);
        ADD_FAILURE() << "a closed registry took a slideshow";
    } catch (const SlideshowError& error) {
        EXPECT_STREQ(error.what(), "The slideshow has stopped.");
    }
    EXPECT_TRUE(stream->isClosed());
    // The refused stream must not be found by either route, the television's key or its own id.
    EXPECT_EQ(streams.stream(tvA), nullptr);
    EXPECT_EQ(streams.stream(stream->id()), nullptr);
    // With null there is no stream to refuse, so this returns null instead of throwing.
    EXPECT_EQ(streams.replace(tvA, nullptr), nullptr);
}

TEST(ServedPhotosTest, OnePhotoPerTelevision) {
    ServedPhotos photos;
    const auto first = photo("a");
    const auto second = photo("b");
    photos.show(tvA, first);
    EXPECT_EQ(photos.photo(first.id), first);
    photos.show(tvA, second);
    // The second photo took the television's only place, so the first id no longer finds anything,
    // although the same television is still being served.
    EXPECT_EQ(photos.photo(first.id), std::nullopt);
    EXPECT_EQ(photos.photo(second.id), second);
    photos.removeAll();
    EXPECT_EQ(photos.photo(second.id), std::nullopt);
}

TEST(PlaybackMonitorTest, StopAllWithNothingMonitoredEnds) {
    boost::asio::io_context context;
    PlaybackMonitor monitor(context.get_executor(), nullptr, 5.0);
    bool stopped = false;
    // stopAll is a coroutine and makes no progress until the context runs. If it stayed suspended
    // with no work left, run would return with the flag still false and the test would fail
    // instead of hanging.
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            co_await monitor.stopAll();
            stopped = true;
        },
        boost::asio::detached);
    context.run();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(monitor.interval(), 5.0);
    [[maybe_unused]] CastStreams casts;  // created empty with every media server
}

}  // namespace

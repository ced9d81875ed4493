/*
 * Mirrors the playing item onto the session bus and brings the bus's calls back to its handlers.
 * Each item change runs `follow`, which claims a bus name if need be, sets the track id, starts
 * the artwork and publishes what changed. The picture comes later through `showArtwork`, which
 * writes it to a file and publishes again. Calls go the other way, posted to the main executor.
 * `state_` is the last published snapshot: clients read it, and the next change is measured
 * against it.
 */
#include "Vistagon/Desktop/Mpris.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <boost/asio/post.hpp>

#include <QByteArray>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QStringList>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Vistagon/Core/NowPlaying.h"
#include "Vistagon/Desktop/MprisAdaptors.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace {

// Never deleted, so logging still works while other statics are destroyed at exit.
const Logger& mprisLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "NowPlaying");
    return logger;
}

constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

// Writes `data` to a new file of its own in `folder`: never through a link, never over a file that is there.
std::optional<std::filesystem::path> writeFresh(const std::filesystem::path& folder, const std::string& data) {
    static std::mt19937_64 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The name takes 11 + 16 + 4 characters and the closing zero, 32 bytes in all.
        char name[40];
        std::snprintf(name, sizeof name, "NowPlaying-%016llx.jpg", static_cast<unsigned long long>(generator()));
        const auto file = folder / name;
        // O_CREAT with O_EXCL checks for the name and creates it in one step, so no other file can
        // slip in between. Mode 0600 keeps the picture to its owner.
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            // Only a taken name is worth another draw; other errors, such as a missing folder,
            // would just repeat.
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        // One write may take less than it was given: if 60,000 of 100,000 bytes go out first, the
        // next round starts at offset 60,000 with 40,000 left.
        std::size_t written = 0;
        while (written < data.size()) {
            const auto count = ::write(descriptor, data.data() + written, data.size() - written);
            // A signal came before anything was written, so the same bytes are tried again.
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            written += static_cast<std::size_t>(count);
        }
        ::close(descriptor);
        // A partly written file is removed below, so no cut-off picture is handed on.
        if (written == data.size())
            return file;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Mpris::Mpris(Bus bus, Services services, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), services_(std::move(services)),
      artwork_(services_.main, services_.clock, services_.frames, [](const std::string& data) -> FrameLoader::Image {
          // Checked by decoding: what is handed on as a picture must be one.
          if (QImage::fromData(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))).isNull())
              return nullptr;
          // The image kept is the encoded bytes, not the decoded picture. `showArtwork` casts back
          // to exactly this type, so the two must change together.
          return std::make_shared<const std::string>(data);
      }) {
    // Both adaptors become children of this object and are deleted with it. They must exist before
    // `claim` registers the object, which the `follow` below may already do.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    artwork_.onChange([this] { showArtwork(); });
    item_ = services_.nowPlaying.item.observe([this] { follow(); });
    // Takes up an item that was playing before this object existed.
    follow();
}

Mpris::~Mpris() {
    *alive_ = false;
    removeArtwork();
    // A name is set only when the whole of `claim` succeeded, so `connection_` holds a value here
    // and the object is registered.
    if (!busName_.isEmpty()) {
        connection_->unregisterObject(qtText(MprisPlayer::objectPath));
        connection_->unregisterService(busName_);
    }
}

QVariantMap Mpris::metadata() const {
    QVariantMap map;
    const auto& metadata = state_.metadata;
    if (!metadata)
        return map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(qtText(metadata->trackId))));
    map.insert(QStringLiteral("xesam:title"), qtText(metadata->title));
    // Qt D-Bus sends qlonglong as the 64-bit integer that MPRIS expects; a plain long is another
    // type to QVariant.
    if (metadata->lengthMicroseconds)
        map.insert(QStringLiteral("mpris:length"), QVariant::fromValue<qlonglong>(*metadata->lengthMicroseconds));
    if (metadata->artURL)
        map.insert(QStringLiteral("mpris:artUrl"), qtText(*metadata->artURL));
    return map;
}

qlonglong Mpris::position() const {
    return MprisPlayer::positionMicroseconds(services_.nowPlaying.item.get(), services_.clock.wallNow());
}

void Mpris::call(MprisPlayer::Call call) {
    // The caller gets its answer now; the handler runs after, with the item and handlers of that moment.
    asio::post(services_.main, [this, alive = std::weak_ptr<bool>(alive_), call = std::move(call)] {
        // The player may be destroyed between the post and this run. Its flag goes with it, so the
        // lock fails and `this` is not touched.
        const auto living = alive.lock();
        if (!living || !*living)
            return;
        MprisPlayer::run(call, services_.nowPlaying.item.get(), trackId_, services_.nowPlaying.handlers);
    });
}

void Mpris::raise() {
    asio::post(services_.main, [this, alive = std::weak_ptr<bool>(alive_)] {
        const auto living = alive.lock();
        if (living && *living && services_.raise)
            services_.raise();
    });
}

void Mpris::follow() {
    const auto& item = services_.nowPlaying.item.get();
    // With nothing playing no name is claimed, but one already owned is kept until destruction.
    // The claim comes before `publish`, which sends nothing without a name.
    if (item)
        claim();
    trackId_ = trackIds_.idOf(item);
    // Drops the old picture's address before `publish`, so a new item never goes out with the
    // previous one's artwork.
    loadArtwork(item ? item->artworkSource : std::nullopt);
    publish();
}

void Mpris::loadArtwork(const std::optional<VideoURL>& source) {
    // An item that changes in other ways, such as pausing, keeps its source and so its picture.
    if (source == artworkSource_)
        return;
    artworkSource_ = source;
    removeArtwork();
    if (!source) {
        artwork_.hide();
        loading_ = false;
        return;
    }
    // A source without a file path must have link text, as it is dereferenced unchecked.
    const auto* file = source->filePath();
    artwork_.set(file ? file->string() : *source->linkText(), artworkSecond, artworkWidth, {});
    // `show` is called once until the next `hide`; further sources need only `set`.
    if (!loading_) {
        loading_ = true;
        artwork_.show();
    }
}

void Mpris::showArtwork() {
    const auto data = std::static_pointer_cast<const std::string>(artwork_.image());
    if (!data || !artworkSource_)
        return;
    std::optional<std::filesystem::path> written;
    // `artworkFolder` throws when there is no folder. Caught here, that costs the picture but not
    // the media controls.
    try {
        written = writeFresh(services_.artworkFolder(), *data);
    } catch (const std::exception& error) {
        mprisLog().error("No folder for the artwork: {}", error.what());
    }
    if (!written) {
        mprisLog().error("The artwork could not be written");
        return;
    }
    // The old file goes only once the new one is complete, so a failed write leaves the earlier
    // artwork in place. The fresh random name also gives a new address, so a client that caches by
    // address loads the new picture.
    removeArtwork();
    artworkFile_ = *written;
    artURL_ = Paths::fileURL(artworkFile_);
    publish();
}

// Does not publish: `state_` keeps the old address until the caller does.
void Mpris::removeArtwork() {
    artURL_.reset();
    if (artworkFile_.empty())
        return;
    // With an error code the removal does not throw when the file is already gone, which matters
    // in the destructor.
    std::error_code ignored;
    std::filesystem::remove(artworkFile_, ignored);
    artworkFile_.clear();
}

void Mpris::publish() {
    auto next = MprisPlayer::state(services_.nowPlaying.item.get(), trackId_, artURL_);
    const auto names = MprisPlayer::changedProperties(state_, next);
    // Replaced even when there is no bus name or no change to send, so reads and the next
    // comparison start from the current item.
    state_ = std::move(next);
    if (names.empty() || busName_.isEmpty())
        return;
    QVariantMap changed;
    for (const auto& name : names) {
        const QString key = qtText(name);
        if (key == QLatin1String("PlaybackStatus"))
            changed.insert(key, qtText(state_.playbackStatus));
        else if (key == QLatin1String("Metadata"))
            changed.insert(key, metadata());
        else
            changed.insert(key, [&] {
                // A property newly reported as changed needs its own branch, as the last line
                // answers for whatever name is left.
                const auto& commands = state_.commands;
                if (name == "CanPlay")
                    return commands.canPlay;
                if (name == "CanPause")
                    return commands.canPause;
                if (name == "CanSeek")
                    return commands.canSeek;
                if (name == "CanGoPrevious")
                    return commands.canGoPrevious;
                if (name == "CanGoNext")
                    return commands.canGoNext;
                return commands.canControl;
            }());
    }
    // Qt does not send this signal for an adaptor's properties, so it is built by hand.
    auto signal =
        QDBusMessage::createSignal(qtText(MprisPlayer::objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The last argument lists properties whose new value is not given; it is empty because the
    // values go along.
    signal << QString::fromLatin1(playerInterface) << changed << QStringList();
    connection_->send(signal);
}

void Mpris::claim() {
    // One try: a missing bus or a refused name is not asked again.
    if (connection_)
        return;
    // Set even when the connection fails, which is what stops a second try. `busName_` then stays
    // empty and keeps `publish` silent.
    connection_ = bus_();
    if (!connection_->isConnected()) {
        mprisLog().error("No session bus: the media controls do not show the TV");
        return;
    }
    // Registered before the name, so a client that sees the name appear finds the object there.
    // Only the adaptors are exported, not this object's own members.
    if (!connection_->registerObject(qtText(MprisPlayer::objectPath), this, QDBusConnection::ExportAdaptors)) {
        mprisLog().error("The media player object could not be registered: {}",
                         utf8(connection_->lastError().message()));
        return;
    }
    QString name = qtText(MprisPlayer::busName);
    if (!connection_->registerService(name)) {
        // Another instance may own the plain name; the process id makes this one distinct.
        name = qtText(MprisPlayer::instanceBusName(::getpid()));
        if (!connection_->registerService(name)) {
            mprisLog().error("No media player name on the bus: {}", utf8(connection_->lastError().message()));
            // Undone here because the destructor cleans up only when a name is owned.
            connection_->unregisterObject(qtText(MprisPlayer::objectPath));
            return;
        }
    }
    busName_ = name;
    mprisLog().notice("Media player on the bus as {}", utf8(name));
}

}  // namespace vistagon

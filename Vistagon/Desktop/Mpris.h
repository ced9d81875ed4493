#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "Vistagon/Core/Library/FrameLoader.h"
#include "Vistagon/Core/MprisPlayer.h"
#include "Vistagon/Core/Subscription.h"

namespace vistagon {

class Clock;
class NowPlaying;

/// The Now Playing item as a media player on the session bus (MPRIS), so the desktop's media controls and keys show
/// and steer what the TV plays: owned from the first item on, its properties follow `NowPlaying`'s item (the
/// position computed when read), its calls run `NowPlaying`'s handlers on the main executor, and a frame of the video
/// is its artwork. GUI thread; the executor is the GUI thread's.
class Mpris final : public QObject {
    Q_OBJECT

public:
    struct Services {
        NowPlaying& nowPlaying;
        boost::asio::any_io_executor main;
        Clock& clock;
        /// The still frames (the application's `VideoFrames`).
        FrameLoader::Source frames;
        /// Where artwork files go (a private folder: `Paths::runtimeFolder()`); throws when there is none.
        std::function<std::filesystem::path()> artworkFolder;
        /// Brings the main window forward.
        std::function<void()> raise;
    };

    /// The frame shown as artwork: at 2 minutes, 480 pixels wide.
    static constexpr std::int64_t artworkSecond = 120;
    static constexpr std::int64_t artworkWidth = 480;

    /// The session bus, asked for at the first item (a start with nothing playing connects to nothing).
    using Bus = std::function<QDBusConnection()>;

    Mpris(Bus bus, Services services, QObject* parent = nullptr);
    ~Mpris() override;

    /// The bus name owned; empty before the first item.
    const QString& busName() const { return busName_; }
    /// The artwork file of the current item; empty while there is none.
    const std::filesystem::path& artworkFile() const { return artworkFile_; }

    // What the bus adapters read and call.
    const MprisPlayer::State& state() const { return state_; }
    QVariantMap metadata() const;
    qlonglong position() const;
    void call(MprisPlayer::Call call);
    void raise();
    /// The bus the player is on; null before the first item.
    QDBusConnection* connection() { return connection_ ? &*connection_ : nullptr; }

private:
    void follow();
    void loadArtwork(const std::optional<VideoURL>& source);
    void showArtwork();
    void removeArtwork();
    void publish();
    void claim();

    Bus bus_;
    std::optional<QDBusConnection> connection_;
    Services services_;
    FrameLoader artwork_;
    std::optional<VideoURL> artworkSource_;
    bool loading_ = false;
    std::filesystem::path artworkFile_;
    std::optional<std::string> artURL_;
    MprisPlayer::TrackIds trackIds_;
    std::string trackId_;
    MprisPlayer::State state_;
    QString busName_;
    Subscription item_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vistagon

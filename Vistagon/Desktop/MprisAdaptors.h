/*
 * Two thin adaptors put the player on the bus: Qt D-Bus exports their properties and slots under
 * the names written here, so renaming one changes the interface clients see. Property reads go to
 * the `Mpris` object, mostly to its last published state. Transport slots are packed into one
 * `Call` value and handed to `Mpris::call`, which posts it, so the client has its answer before
 * the handler runs.
 */
#pragma once

#include <string>
#include <utility>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include "Vistagon/Core/MprisPlayer.h"
#include "Vistagon/Desktop/Mpris.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

/// org.mpris.MediaPlayer2: who the player is.
class MprisRootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supported)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supported)

public:
    // The player is also the QObject parent: it deletes the adaptor, so `player_` stays valid as
    // long as the adaptor lives.
    explicit MprisRootAdaptor(Mpris* player) : QDBusAbstractAdaptor(player), player_(player) {}

    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return qtText(MprisPlayer::identity); }
    QString desktopEntry() const { return qtText(MprisPlayer::desktopEntry); }
    // Serves both the URI schemes and the MIME types: an empty list, in keeping with `OpenUri`,
    // which refuses.
    QStringList supported() const { return {}; }

public Q_SLOTS:
    void Raise() { player_->raise(); }
    // The interface requires the method; it does nothing, as `CanQuit` says.
    void Quit() {}

private:
    Mpris* player_;
};

/// org.mpris.MediaPlayer2.Player: the item and the transport.
class MprisPlayerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit MprisPlayerAdaptor(Mpris* player) : QDBusAbstractAdaptor(player), player_(player) {}

    // Read from the published snapshot, so it agrees with the last change signal sent.
    QString playbackStatus() const { return qtText(player_->state().playbackStatus); }
    // The rate never is 0, which the interface forbids: paused is the status's to say.
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return player_->metadata(); }
    // Computed from the clock at each read and not taken from the snapshot, so it moves on during
    // playback without a signal.
    qlonglong position() const { return player_->position(); }
    bool canGoNext() const { return player_->state().commands.canGoNext; }
    bool canGoPrevious() const { return player_->state().commands.canGoPrevious; }
    bool canPlay() const { return player_->state().commands.canPlay; }
    bool canPause() const { return player_->state().commands.canPause; }
    bool canSeek() const { return player_->state().commands.canSeek; }
    bool canControl() const { return player_->state().commands.canControl; }

public Q_SLOTS:
    void Next() { run(Method::next); }
    void Previous() { run(Method::previous); }
    void Pause() { run(Method::pause); }
    void PlayPause() { run(Method::playPause); }
    void Stop() { run(Method::stop); }
    void Play() { run(Method::play); }
    // Microseconds relative to the current position, and signed: -5000000 goes five seconds back.
    void Seek(qlonglong offset) { run(Method::seek, offset); }
    // Here the position is absolute. The track id goes along because MPRIS wants a request for a
    // track that is no longer current ignored.
    void SetPosition(const QDBusObjectPath& track, qlonglong position) {
        run(Method::setPosition, position, utf8(track.path()));
    }
    /// Refused: the player opens nothing of a client's.
    void OpenUri(const QString& uri, const QDBusMessage& message);

private:
    using Method = MprisPlayer::Call::Method;

    // Slots without arguments leave the offset at 0 and the track empty. The braces fill `Call` by
    // position, so its field order matters.
    void run(Method method, qlonglong microseconds = 0, std::string track = {}) {
        player_->call({method, microseconds, std::move(track)});
    }
    Mpris* player_;
};

}  // namespace vistagon

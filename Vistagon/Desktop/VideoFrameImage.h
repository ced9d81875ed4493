#pragma once

// A still frame of a video at a time, for QML: `source` (a video file handed over by a view model, never typed in
// QML), `seconds`, `frameWidth` in pixels and `debounce` in seconds. It asks once per 5-second bucket, after the time
// has rested for the debounce, keeps its last frame until a newer one decodes, and draws it filling the item (its
// aspect ratio kept, the overflow cut, the corners rounded by `radius`). While `hasImage` is false the QML around it
// shows its placeholder.
//
// The application installs the frame source once, before any window (`install`); without it the item stays empty.
// Registered for QML as `VideoFrameImage` in `Vistagon.Desktop.Frames` by `registerType` (once, however often called).
// GUI thread only.

#include <cstdint>
#include <filesystem>
#include <memory>

#include <QQuickPaintedItem>
#include <QVariant>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/Library/FrameLoader.h"
#include "VistagonServer/Playback/VideoURL.h"

namespace vistagon {

class VideoFrameImage : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QVariant source READ source WRITE setSource NOTIFY requestChanged)
    Q_PROPERTY(int seconds READ seconds WRITE setSeconds NOTIFY requestChanged)
    Q_PROPERTY(int frameWidth READ frameWidth WRITE setFrameWidth NOTIFY requestChanged)
    Q_PROPERTY(double debounce READ debounce WRITE setDebounce NOTIFY requestChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    /// Where every item's frames come from; the executor is the GUI thread's, the clock and the source outlive the
    /// items.
    static void install(boost::asio::any_io_executor main, Clock& clock, FrameLoader::Source source);
    /// Takes the source away again: items made afterwards stay empty. For tests, whose sources end with them.
    static void uninstall();
    static void registerType();
    /// A source for QML: the file as an opaque value.
    static QVariant sourceValue(const std::filesystem::path& file);
    /// The same for a file or a link (which the frame cache reads over HTTP).
    static QVariant sourceValue(const VideoURL& video);

    explicit VideoFrameImage(QQuickItem* parent = nullptr);
    ~VideoFrameImage() override;

    QVariant source() const { return source_; }
    void setSource(const QVariant& source);
    int seconds() const { return seconds_; }
    void setSeconds(int seconds);
    int frameWidth() const { return frameWidth_; }
    void setFrameWidth(int width);
    double debounce() const { return debounce_; }
    void setDebounce(double seconds);
    double radius() const { return radius_; }
    void setRadius(double radius);
    bool hasImage() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void requestChanged();
    void radiusChanged();
    void imageChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void request();

    std::unique_ptr<FrameLoader> loader_;
    QVariant source_;
    int seconds_ = 0;
    int frameWidth_ = 0;
    double debounce_ = 0;
    double radius_ = 0;
    bool complete_ = false;
};

}  // namespace vistagon

Q_DECLARE_METATYPE(std::filesystem::path)

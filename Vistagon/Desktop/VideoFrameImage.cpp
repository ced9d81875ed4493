/*
 * Draws one video frame as a QML item, with the fetching left to a FrameLoader built from the
 * installed services. The request setters meet in request(), which passes the whole set of values
 * to the loader once QML has finished creating the item. Visibility is passed on as show() and
 * hide(). When the loader reports a change, the item signals it and schedules a repaint, and
 * paint() draws whatever image the loader then holds.
 */
#include "Vistagon/Desktop/VideoFrameImage.h"

#include <chrono>
#include <optional>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

namespace vistagon {

namespace {

struct Installed {
    boost::asio::any_io_executor main;
    // A pointer rather than a reference, so that the struct stays assignable and install() can
    // replace it; the clock is not owned.
    Clock* clock = nullptr;
    FrameLoader::Source source;
};

std::optional<Installed>& installed() {
    static std::optional<Installed> services;
    return services;
}

// Gives null for bytes that Qt cannot decode. FrameLoader::Image does not carry the QImage type,
// so paint() casts back to it: the two must change together.
FrameLoader::Image decodeFrame(const std::string& data) {
    auto image = std::make_shared<QImage>();
    if (!image->loadFromData(reinterpret_cast<const uchar*>(data.data()), static_cast<int>(data.size()))
        || image->isNull())
        return nullptr;
    return image;
}

}  // namespace

void VideoFrameImage::install(boost::asio::any_io_executor main, Clock& clock, FrameLoader::Source source) {
    installed() = Installed{std::move(main), &clock, std::move(source)};
}

void VideoFrameImage::uninstall() { installed().reset(); }

void VideoFrameImage::registerType() {
    static const bool registered = [] {
        qRegisterMetaType<std::filesystem::path>();
        qmlRegisterType<VideoFrameImage>("Vistagon.Desktop.Frames", 1, 0, "VideoFrameImage");
        return true;
    }();
    (void)registered;
}

QVariant VideoFrameImage::sourceValue(const std::filesystem::path& file) { return QVariant::fromValue(file); }

// The frame cache takes a link where it takes a path: both travel as the one opaque value.
QVariant VideoFrameImage::sourceValue(const VideoURL& video) {
    if (const auto* file = video.filePath())
        return sourceValue(*file);
    // A path keeps its text as given, double slashes included, so the link reaches the loader
    // unchanged through native(). A value without a file path must have a link text, as it is
    // dereferenced unchecked.
    return sourceValue(std::filesystem::path(*video.linkText()));
}

VideoFrameImage::VideoFrameImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // The services are looked up only here, so an item made before install() stays without a
    // loader even if install() follows.
    if (const auto& services = installed()) {
        loader_ = std::make_unique<FrameLoader>(services->main, *services->clock, services->source, decodeFrame);
        loader_->onChange([this] {
            Q_EMIT imageChanged();
            QQuickPaintedItem::update();
        });
    }
}

VideoFrameImage::~VideoFrameImage() = default;

void VideoFrameImage::setSource(const QVariant& source) {
    // No comparison here, unlike in the other setters: assigning the same source again repeats the
    // signal and the request.
    source_ = source;
    request();
}

void VideoFrameImage::setSeconds(int seconds) {
    if (seconds == seconds_)
        return;
    seconds_ = seconds;
    request();
}

void VideoFrameImage::setFrameWidth(int width) {
    if (width == frameWidth_)
        return;
    frameWidth_ = width;
    request();
}

void VideoFrameImage::setDebounce(double seconds) {
    if (seconds == debounce_)
        return;
    debounce_ = seconds;
    request();
}

void VideoFrameImage::setRadius(double radius) {
    if (radius == radius_)
        return;
    radius_ = radius;
    Q_EMIT radiusChanged();
    // The radius affects only the drawing, so a repaint is enough and no frame is requested.
    QQuickPaintedItem::update();
}

bool VideoFrameImage::hasImage() const { return loader_ && loader_->image() != nullptr; }

void VideoFrameImage::request() {
    Q_EMIT requestChanged();
    // QML sets the properties one after another during creation; waiting for complete_ avoids
    // asking for a frame with half of them set.
    if (!loader_ || !complete_)
        return;
    // A variant that holds something other than a path yields an empty path.
    const auto file = source_.value<std::filesystem::path>();
    loader_->set(file.native(), seconds_, frameWidth_,
                 std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(debounce_)));
}

void VideoFrameImage::componentComplete() {
    QQuickPaintedItem::componentComplete();
    // This must come before request(), which does nothing while it is false. itemChange() ignores
    // visibility until then too, so the current state is read here.
    complete_ = true;
    request();
    if (loader_ && isVisible())
        loader_->show();
}

void VideoFrameImage::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemVisibleHasChanged || !loader_ || !complete_)
        return;
    if (value.boolValue)
        loader_->show();
    else
        loader_->hide();
}

// Quick may call this on its render thread while the GUI thread is blocked, which is why the
// loader is read without a lock.
void VideoFrameImage::paint(QPainter* painter) {
    if (!hasImage())
        return;
    const auto& image = *static_cast<const QImage*>(loader_->image().get());
    // Fills the item: the larger scale wins, and what overflows is cut.
    const double scale = std::max(width() / image.width(), height() / image.height());
    // An image of 100 by 100 in an item of 200 by 100 has the scales 2 and 1; 2 wins, the size is
    // 200 by 200 and the target starts at 0,-50, so 50 pixels are cut at the top and at the
    // bottom.
    const QSizeF size(image.width() * scale, image.height() * scale);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius_ > 0) {
        QPainterPath rounded;
        rounded.addRoundedRect(boundingRect(), radius_, radius_);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setClipPath(rounded);
    } else {
        painter->setClipRect(boundingRect());
    }
    painter->drawImage(target, image);
}

}  // namespace vistagon

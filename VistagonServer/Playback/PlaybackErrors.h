#pragma once

#include <optional>
#include <string>

#include "Platform/UserError.h"

namespace vistagon {

/// A chosen file that is no video the media server can serve.
class UnsupportedVideo : public UserError {
public:
    UnsupportedVideo();
};

/// A copied DVD chosen for a Cast receiver, which cannot play one.
class DiscOnCast : public UserError {
public:
    DiscOnCast();
};

/// A seek that was refused or could not be confirmed.
class SeekError : public UserError {
public:
    explicit SeekError(const std::string& sentence) : UserError(sentence) {}
    /// "Play or pause a video before seeking."
    static SeekError nothingToSeek();
    /// "Play or pause a local video from Vistagon before seeking."
    static SeekError notLocalVideo();
    static SeekError negativeTarget();
    static SeekError beyondEnd(std::int64_t duration);
    static SeekError playbackChanged();
    static SeekError didNotMove(std::int64_t target);
};

/// The file errors a playback start reports in its own words: a video number that names nothing, a media address
/// that cannot be made, any playing operation after the media server stopped, a photo asked for outside a TV's photo
/// queue and a picked photo that gives no data.
class PlaybackFileError : public UserError {
public:
    enum class Kind { noSuchFile, invalidFileName, serverStopped, noSuchPhoto, noPhotoData };

    static PlaybackFileError noSuchFile();
    static PlaybackFileError invalidFileName();
    static PlaybackFileError serverStopped();
    static PlaybackFileError noSuchPhoto();
    static PlaybackFileError noPhotoData();

    Kind kind() const { return kind_; }

private:
    PlaybackFileError(Kind kind, const std::string& sentence) : UserError(sentence), kind_(kind) {}
    Kind kind_;
};

}  // namespace vistagon

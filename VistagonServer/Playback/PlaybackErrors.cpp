/*
 * Turns each playback, seek and file failure into an error object that carries one localized
 * sentence for the user. The seek and file factories return the error and throw nothing
 * themselves, so the caller decides whether to raise it. File errors also carry a `Kind`, which
 * lets code tell them apart without comparing translated text.
 */
#include "VistagonServer/Playback/PlaybackErrors.h"

#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/PlaybackTime.h"

namespace vistagon {

UnsupportedVideo::UnsupportedVideo()
    : UserError(localized("Choose a local MP4, MKV, MOV, AVI, or TS file, or a copied DVD.")) {}

DiscOnCast::DiscOnCast()
    : UserError(
        localized("Google Cast devices can’t play DVDs. Play it on a DLNA TV, or convert the DVD to MKV first.")) {}

SeekError SeekError::nothingToSeek() { return SeekError(localized("Play or pause a video before seeking.")); }

SeekError SeekError::notLocalVideo() {
    return SeekError(localized("Play or pause a local video from Vistagon before seeking."));
}

SeekError SeekError::negativeTarget() { return SeekError(localized("Choose a time after the beginning.")); }

SeekError SeekError::beyondEnd(std::int64_t duration) {
    // A duration of zero or less is shown as zero, so the sentence never names a negative length:
    // -5 is formatted as 0, 90 as 90.
    return SeekError(localized("The video is only {} long.", PlaybackTime::format(duration > 0 ? duration : 0)));
}

SeekError SeekError::playbackChanged() { return SeekError(localized("Playback changed on the TV during the seek.")); }

SeekError SeekError::didNotMove(std::int64_t target) {
    // Unlike the duration above, the target is formatted as given, with no clamp.
    return SeekError(localized("The TV did not move to {}.", PlaybackTime::format(target)));
}

// File errors the platform has no sentence for: ours, written once.
PlaybackFileError PlaybackFileError::noSuchFile() {
    // The kind and the sentence are set together here because the constructor is private.
    return {Kind::noSuchFile, localized("The chosen video is no longer available.")};
}

PlaybackFileError PlaybackFileError::invalidFileName() {
    return {Kind::invalidFileName, localized("The video’s address on the media server is not valid.")};
}

PlaybackFileError PlaybackFileError::serverStopped() {
    return {Kind::serverStopped, localized("The media server has stopped. Start it again to play on a TV.")};
}

PlaybackFileError PlaybackFileError::noSuchPhoto() {
    return {Kind::noSuchPhoto, localized("That photo is no longer in the TV’s photo queue.")};
}

PlaybackFileError PlaybackFileError::noPhotoData() {
    return {Kind::noPhotoData, localized("The photo could not be read. Choose another image.")};
}

}  // namespace vistagon

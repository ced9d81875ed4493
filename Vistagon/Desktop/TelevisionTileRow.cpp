/*
 * Builds one TV's list row: it gathers the facts from the model, has the core turn them into a
 * tile state, and copies the answers into a map under the list model's role names. The tile state
 * also decides which optional parts are built, namely the slider values, a control row and the
 * up-next list. A part that is not built has no key, which the list model stores as an invalid
 * QVariant, so nothing from an earlier row lingers. The model is only read here.
 */
#include "Vistagon/Desktop/TelevisionTileRow.h"

#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Tiles/PhotoRows.h"
#include "Vistagon/Core/Tiles/PositionSlider.h"
#include "Vistagon/Core/Tiles/ResumeOfferRow.h"
#include "Vistagon/Core/Tiles/TileDrops.h"
#include "Vistagon/Core/Tiles/TileState.h"
#include "Vistagon/Core/Tiles/TransportRow.h"
#include "Vistagon/Core/Tiles/UpNextPanel.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/VideoFrameImage.h"

namespace vistagon {

namespace {

// A missing text and an empty one both come out as an empty string, so the view cannot tell them
// apart.
QString optionalText(const std::optional<std::string>& text) { return text ? qtText(*text) : QString(); }

QVariantMap button(const RowButton& button) { return {{"shown", button.shown}, {"enabled", button.enabled}}; }

// The return after the switch serves `none` and also a value outside the enum, so the role holds a
// name in every case.
QString controlRowName(TileControlRow row) {
    switch (row) {
    case TileControlRow::photos: return QStringLiteral("photos");
    case TileControlRow::transport: return QStringLiteral("transport");
    case TileControlRow::resumeOffer: return QStringLiteral("resumeOffer");
    case TileControlRow::none: break;
    }
    return QStringLiteral("none");
}

// `startSlideshow` doubles as the fallback: it leaves the switch and shares the last return.
QString photoMainName(PhotoMainButton main) {
    switch (main) {
    case PhotoMainButton::pauseVideo: return QStringLiteral("pauseVideo");
    case PhotoMainButton::resumeVideo: return QStringLiteral("resumeVideo");
    case PhotoMainButton::pauseSlideshow: return QStringLiteral("pauseSlideshow");
    case PhotoMainButton::startSlideshow: break;
    }
    return QStringLiteral("startSlideshow");
}

// Each button becomes a map of "shown" and "enabled". "resume" is a bare value next to
// "playPause", not a button of its own.
QVariantMap transportValues(const TileFacts& facts, const TileState& tile, bool trackButton) {
    const auto row = transportRow(transportInputs(facts, tile, trackButton));
    return {{"startOver", button(row.startOver)},
            {"previous", button(row.previous)},
            {"back", button(row.back)},
            {"playPause", button(row.playPause)},
            {"resume", row.resume},
            {"forward", button(row.forward)},
            {"next", button(row.next)},
            {"tracks", button(row.tracks)},
            {"stop", button(row.stop)}};
}

QVariantMap photoValues(const TelevisionsModel& model, const Television& television, const TileState& tile) {
    const auto& queues = model.photoQueues.get();
    const auto found = queues.find(television.controlURL);
    // A TV without a photo queue gives an empty map, not a row of disabled buttons.
    if (found == queues.end())
        return {};
    const auto& queue = found->second;
    const auto progress = photoProgress(queue.items.size(), queue.index);
    PhotoRowInputs inputs;
    inputs.count = queue.items.size();
    inputs.index = queue.index;
    // The model's slideshow names one device, so it counts as running only for the TV whose
    // control URL matches. Another TV with its own photo queue gets false here.
    inputs.slideshowRunning = model.slideshow->device == television.controlURL;
    inputs.playingQueueVideo = model.isPlayingPhotoQueueVideo(television);
    inputs.state = tile.state;
    inputs.busy = model.busy.get();
    const auto controls = photoControls(inputs);
    return {{"text", qtText(progress.text)},
            {"label", qtText(progress.accessibilityLabel)},
            {"fraction", progress.fraction},
            {"intervalEnabled", controls.intervalEnabled},
            {"interval", QVariant::fromValue<qint64>(model.slideshow->seconds)},
            {"previousEnabled", controls.previousEnabled},
            {"main", photoMainName(controls.main)},
            {"mainEnabled", controls.mainEnabled},
            {"nextEnabled", controls.nextEnabled},
            {"stopEnabled", controls.stopEnabled}};
}

QVariantMap resumeValues(const TelevisionsModel& model, const Television& television) {
    const auto& offers = model.resumeOffers.get();
    const auto found = offers.find(television.controlURL);
    // As with the photo queue, a TV without an offer gives an empty map.
    if (found == offers.end())
        return {};
    const auto row = resumeOfferRow(found->second, model, television);
    return {{"text", qtText(row.text)},
            {"help", qtText(row.help)},
            {"playEnabled", row.playEnabled},
            {"forgetEnabled", row.forgetEnabled}};
}

// Rows keep the order of `queueRows`, and an optional code that is not set becomes an empty
// string.
QVariantList upNextValues(const TelevisionsModel& model, const Television& television) {
    QVariantList rows;
    for (const auto& row : queueRows(model.videoQueues->queue(television.controlURL)))
        rows.append(QVariantMap{{"title", qtText(row.title)},
                                {"code", optionalText(row.code)},
                                {"words", qtText(row.words)},
                                {"truncatesTail", row.truncatesTail},
                                {"help", qtText(row.help)},
                                {"label", qtText(row.accessibilityLabel)},
                                {"removeLabel", qtText(row.removeLabel)},
                                {"canMoveUp", row.canMoveUp},
                                {"canMoveDown", row.canMoveDown}});
    return rows;
}

}  // namespace

TelevisionListModel::Row televisionTileRow(const TelevisionsModel& model, const Television& television,
                                           const TileRowInputs& inputs) {
    // The same facts feed the tile state, the transport row and the drop check, so the three
    // cannot disagree within one row.
    const auto facts = tileFacts(model, television);
    const auto tile = tileState(facts);
    // The control URL is the row's identity in the list model: if it changes, the view sees one
    // row removed and another inserted, not a changed row.
    const auto& device = television.controlURL;
    // Keys must be spelled as in `TelevisionListModel::roles`; a key that is not listed there is
    // silently dropped when the row is stored.
    QVariantMap values;
    values["device"] = qtText(device);
    values["name"] = qtText(tileName(television));
    values["statusText"] = qtText(tile.badge.text);
    values["badgeIcon"] = qtText(SymbolIcons::iconName(tile.badge.symbol));
    values["playing"] = tile.badge.playing;
    values["hint"] = optionalText(tile.hint);
    values["title"] = optionalText(tile.title);
    // Without a preview the value is invalid rather than 0, since 0 could be a real second.
    values["previewSecond"] = tile.preview ? QVariant::fromValue<qint64>(tile.previewSecond) : QVariant();
    values["preview"] = tile.preview ? VideoFrameImage::sourceValue(*tile.preview) : QVariant();
    // The slider's bubble shows frames of a file of this computer only, never of a link.
    const auto* hoverFile = tile.currentFile ? tile.currentFile->filePath() : nullptr;
    values["hoverPreview"] = hoverFile ? VideoFrameImage::sourceValue(*hoverFile) : QVariant();
    values["headerChoosesFile"] = tile.headerChoosesFile;
    values["headerEnabled"] = tile.headerEnabled;
    values["offersOwnName"] = tile.offersOwnName;
    values["offersForget"] = tile.offersForget;
    values["seekable"] = tile.seekable;
    values["showsSlider"] = tile.showsSlider;
    // The slider pointer is null by default. In that case "showsSlider" can still be true while
    // the five values below stay unset.
    if (tile.showsSlider && inputs.slider) {
        // The model estimates the position at `inputs.now`, then `displayedPosition` settles what
        // to show in view of the slider's own state. The texts are made from that same `shown`, so
        // the number and the words agree.
        const auto estimated = model.position(device, inputs.now);
        const double shown = displayedPosition(*inputs.slider, model, device, estimated, tile.duration);
        const auto texts = sliderTexts(shown, tile.duration, inputs.slider->showRemainingTime);
        values["duration"] = QVariant::fromValue<qint64>(tile.duration);
        values["position"] = shown;
        values["positionText"] = qtText(texts.position);
        values["endText"] = qtText(texts.right);
        values["sliderEnabled"] = tile.sliderEnabled;
    }
    values["controlRow"] = controlRowName(tile.controlRow);
    // `controlRow` holds one value, so at most one of these three tests passes and the other rows'
    // roles stay invalid. The view can tell which map to read from the "controlRow" name.
    if (tile.controlRow == TileControlRow::transport)
        values["transport"] = transportValues(facts, tile, inputs.trackButtonShown);
    if (tile.controlRow == TileControlRow::photos)
        values["photoRow"] = photoValues(model, television, tile);
    if (tile.controlRow == TileControlRow::resumeOffer)
        values["resumeRow"] = resumeValues(model, television);
    values["showsUpNext"] = tile.showsUpNext;
    if (tile.showsUpNext)
        values["upNext"] = upNextValues(model, television);
    values["showsBottomBar"] = tile.showsBottomBar;
    values["bottomBarEnabled"] = tile.bottomBarEnabled;
    values["libraryEnabled"] = tile.libraryEnabled;
    values["showsSleepTimer"] = tile.showsSleepTimer;
    values["acceptsDrops"] = acceptsFileDrop(facts.busy, 1, facts.sample);
    // `device` refers to the string inside `television`, so the row gets its own copy; the map is
    // moved, as it is not needed again.
    return {device, std::move(values)};
}

}  // namespace vistagon

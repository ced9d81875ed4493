/*
 * Passes edits of one TV's settings to `sheet_` and shows the sheet's state as a single map, which
 * the view reads again after each `changed`. `open_` starts true and is cleared by the ways out of
 * the sheet. Once it is false, `done` and `forget` return at once, so a second press does not
 * store or forget again.
 */
#include "Vistagon/Desktop/TelevisionSettingsViewModel.h"

#include "Vistagon/Desktop/SettingsValues.h"

namespace vistagon {

TelevisionSettingsViewModel::TelevisionSettingsViewModel(Television television, bool canForget,
                                                         TelevisionSettingsSheet::Services services, QObject* parent)
    : QObject(parent), sheet_(std::move(television), canForget, std::move(services)) {}

QVariantMap TelevisionSettingsViewModel::state() const {
    const auto state = sheet_.state();
    return {{QStringLiteral("caption"), qtText(state.caption)},
            {QStringLiteral("name"), qtText(state.name)},
            {QStringLiteral("namePlaceholder"), qtText(state.namePlaceholder)},
            {QStringLiteral("nameCaption"), qtText(state.nameCaption)},
            {QStringLiteral("playsUHD"), state.capabilities.playsUHD},
            {QStringLiteral("playsDTS"), state.capabilities.playsDTS},
            {QStringLiteral("uhdWarning"), optionalText(state.uhdWarning)},
            {QStringLiteral("dtsWarning"), optionalText(state.dtsWarning)},
            {QStringLiteral("canForget"), state.canForget},
            {QStringLiteral("failure"), optionalText(state.failure)}};
}

void TelevisionSettingsViewModel::setName(const QString& name) {
    sheet_.setName(utf8(name));
    Q_EMIT changed();
}

void TelevisionSettingsViewModel::setPlaysUHD(bool on) {
    sheet_.setPlaysUHD(on);
    Q_EMIT changed();
}

void TelevisionSettingsViewModel::setPlaysDTS(bool on) {
    sheet_.setPlaysDTS(on);
    Q_EMIT changed();
}

void TelevisionSettingsViewModel::done() {
    if (!open_)
        return;
    // When the sheet's `done` returns false, `open_` stays true, and the signal below lets the
    // view pick up `failure` from the new state.
    open_ = !sheet_.done();
    Q_EMIT changed();
}

void TelevisionSettingsViewModel::cancel() {
    open_ = false;
    Q_EMIT changed();
}

void TelevisionSettingsViewModel::forget() {
    if (!open_)
        return;
    // The sheet closes first, then the TV goes.
    open_ = false;
    // `open_` is already false while the handlers run, so a handler that calls back into `done` or
    // `forget` gets an early return.
    Q_EMIT changed();
    sheet_.forgetTelevision();
}

}  // namespace vistagon

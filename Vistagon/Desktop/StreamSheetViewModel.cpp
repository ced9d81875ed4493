/*
 * Carries the link sheet's texts between QString and the UTF-8 that `sheet_` works in. Every
 * setter hands the edit on and then emits `changed`, so bound properties are read back from the
 * sheet, not from what was typed. `submit` and `cancel` emit it too, which is how the view learns
 * that `dismissed` may have turned.
 */
#include "Vistagon/Desktop/StreamSheetViewModel.h"

#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

StreamSheetViewModel::StreamSheetViewModel(StreamURLSheet::Mode mode, Play play, QObject* parent)
    : QObject(parent), sheet_(std::move(mode)), play_(std::move(play)) {
    sheet_.appear();
}

QString StreamSheetViewModel::heading() const { return qtText(sheet_.heading()); }
QString StreamSheetViewModel::primaryTitle() const { return qtText(sheet_.primaryTitle()); }
QString StreamSheetViewModel::link() const { return qtText(sheet_.link()); }
QString StreamSheetViewModel::title() const { return qtText(sheet_.title()); }

QString StreamSheetViewModel::focusedField() const {
    switch (sheet_.focusedField().value_or(StreamURLSheet::Field::link)) {
    case StreamURLSheet::Field::link: return QStringLiteral("link");
    case StreamURLSheet::Field::title: return QStringLiteral("title");
    }
    return {};
}

void StreamSheetViewModel::setLink(const QString& link) {
    sheet_.setLink(utf8(link));
    Q_EMIT changed();
}

void StreamSheetViewModel::setTitle(const QString& title) {
    sheet_.setTitle(utf8(title));
    Q_EMIT changed();
}

void StreamSheetViewModel::setAddingToLibrary(bool adding) {
    sheet_.setAddingToLibrary(adding);
    Q_EMIT changed();
}

void StreamSheetViewModel::submit() {
    // An empty result ends the call here: no signal goes out and `play_` is not run.
    const auto submission = sheet_.submit();
    if (!submission)
        return;
    // The sheet closes first; the work comes after.
    Q_EMIT changed();
    // Calling an empty `std::function` throws, so a view model made without a callback just closes
    // its sheet.
    if (play_)
        play_(*submission);
}

void StreamSheetViewModel::cancel() {
    sheet_.cancel();
    Q_EMIT changed();
}

}  // namespace vistagon

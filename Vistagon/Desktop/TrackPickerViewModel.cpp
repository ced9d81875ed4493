/*
 * Presents a picker state as item lists and current indexes, and turns a chosen index back into a
 * value of that state. No list or index is kept: each getter asks `state_` again and finds the
 * index by searching the items for the current value. A choice therefore only sets the value and
 * emits `changed`. Nothing goes to the owner until `apply` runs the callback.
 */
#include "Vistagon/Desktop/TrackPickerViewModel.h"

#include <algorithm>

#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace {

QVariantList numbered(const std::vector<TrackPickerState::NumberedItem>& items) {
    QVariantList list;
    // The cast gives "number" one fixed QVariant type, whatever integer type the item uses.
    for (const auto& item : items)
        list.push_back(QVariantMap{{QStringLiteral("text"), qtText(item.text)},
                                   {QStringLiteral("number"), static_cast<qlonglong>(item.number)}});
    return list;
}

// Gives -1 when nothing matches, which Qt Quick's controls take as no current item.
template <typename Items, typename Matches>
int indexWhere(const Items& items, Matches matches) {
    const auto found = std::find_if(items.begin(), items.end(), matches);
    return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

/// The item at a view's index; null for an index out of range.
template <typename Items>
const typename Items::value_type* itemAt(const Items& items, int index) {
    // The pointer leads into `items`, so the container must outlive it; that is why the choosers
    // below keep their list in a local. The test against 0 comes first because -1 would pass the
    // upper bound and then turn into a huge `size_t`.
    return index >= 0 && index < static_cast<int>(items.size()) ? &items[static_cast<std::size_t>(index)] : nullptr;
}

QString optionalText(const std::optional<std::string>& text) { return text ? qtText(*text) : QString(); }

}  // namespace

TrackPickerViewModel::TrackPickerViewModel(TrackPickerState state, Apply apply, QObject* parent)
    : QObject(parent), state_(std::move(state)), apply_(std::move(apply)) {}

QVariantList TrackPickerViewModel::titleItems() const { return numbered(state_.titleItems()); }

int TrackPickerViewModel::titleIndex() const {
    return indexWhere(state_.titleItems(), [&](const auto& item) { return item.number == state_.title; });
}

QVariantList TrackPickerViewModel::audioItems() const { return numbered(state_.audioItems()); }

int TrackPickerViewModel::audioIndex() const {
    return indexWhere(state_.audioItems(), [&](const auto& item) { return item.number == state_.audio; });
}

QStringList TrackPickerViewModel::notes() const {
    QStringList notes;
    for (const auto& note : state_.notes())
        notes.push_back(qtText(note));
    return notes;
}

QString TrackPickerViewModel::dvdSubtitleNote() const { return optionalText(state_.dvdSubtitleNote()); }

QVariantList TrackPickerViewModel::subtitleItems() const {
    QVariantList list;
    // Dividers are items without an option. They stay in the list so that an index in the view
    // means the same item in `chooseSubtitles`.
    for (const auto& item : state_.subtitleItems())
        list.push_back(QVariantMap{{QStringLiteral("text"), qtText(item.text)},
                                   {QStringLiteral("divider"), !item.option.has_value()}});
    return list;
}

int TrackPickerViewModel::subtitleIndex() const {
    return indexWhere(state_.subtitleItems(), [&](const auto& item) { return item.option == state_.subtitles; });
}

QString TrackPickerViewModel::delayLabel() const { return qtText(state_.delayLabel()); }
QString TrackPickerViewModel::imageSubtitleNote() const { return optionalText(state_.imageSubtitleNote()); }

QStringList TrackPickerViewModel::scopeItems() const {
    QStringList items;
    // The view gets the texts alone; `chooseScope` finds the scope again by position, so the order
    // must stay that of the state.
    for (const auto& [scope, text] : state_.scopeItems())
        items.push_back(qtText(text));
    return items;
}

int TrackPickerViewModel::scopeIndex() const {
    return indexWhere(state_.scopeItems(), [&](const auto& item) { return item.first == state_.scope; });
}

QString TrackPickerViewModel::restartNote() const { return qtText(state_.restartNote()); }

void TrackPickerViewModel::chooseTitle(int index) {
    const auto items = state_.titleItems();
    if (const auto* item = itemAt(items, index)) {
        state_.title = item->number;
        Q_EMIT changed();
    }
}

void TrackPickerViewModel::chooseAudio(int index) {
    const auto items = state_.audioItems();
    if (const auto* item = itemAt(items, index)) {
        state_.audio = item->number;
        Q_EMIT changed();
    }
}

void TrackPickerViewModel::chooseSubtitles(int index) {
    const auto items = state_.subtitleItems();
    // The pointer is tested before the option is read: index -1 gives null, and a divider gives an
    // item without an option. Either way the state stays as it is and no signal goes out.
    if (const auto* item = itemAt(items, index); item && item->option) {
        state_.subtitles = *item->option;
        Q_EMIT changed();
    }
}

void TrackPickerViewModel::chooseScope(int index) {
    const auto items = state_.scopeItems();
    if (const auto* item = itemAt(items, index)) {
        state_.scope = item->first;
        Q_EMIT changed();
    }
}

void TrackPickerViewModel::stepDelay(int steps) {
    // The signal follows every call, even if the state leaves the delay as it was; the view then
    // just reads the same label again.
    state_.stepDelay(steps);
    Q_EMIT changed();
}

void TrackPickerViewModel::apply() {
    // The scope comes from `appliedScope()`, not from the `scope` field that the picker shows, so
    // the state has the last word on it. Nothing is changed here, so a further call hands over the
    // then current choice.
    if (apply_)
        apply_(state_.choice(), state_.appliedScope());
}

}  // namespace vistagon

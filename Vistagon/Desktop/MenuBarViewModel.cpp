/*
 * Turns the core's menu-bar panel into plain maps for QML and takes presses back as numbers. A
 * change in the model emits that field's own signal, then recomputes the panel at the clock's
 * time. The last panel is kept in `content_`, and `panelChanged` goes out only when a new one
 * differs from it, so `refresh` may be called as often as the time display needs. A press is
 * checked against the range of actions before it reaches the model.
 */
#include "Vistagon/Desktop/MenuBarViewModel.h"

#include <QVariantList>

#include "Platform/Clock.h"
#include "Vistagon/Core/MenuBarModel.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace {

// The action goes out as the same number that `press` casts back, so QML needs no knowledge of the
// enum.
QVariantList buttonList(const std::vector<MenuBarPanel::Button>& buttons) {
    QVariantList list;
    for (const auto& button : buttons)
        list.append(QVariantMap{
            {QStringLiteral("action"), static_cast<int>(button.action)},
            {QStringLiteral("text"), qtText(button.text)},
            {QStringLiteral("icon"), qtText(SymbolIcons::iconName(button.symbol))},
            {QStringLiteral("enabled"), button.enabled},
            {QStringLiteral("highlighted"), button.highlighted},
            {QStringLiteral("repeats"), button.repeats},
        });
    return list;
}

}  // namespace

MenuBarViewModel::MenuBarViewModel(MenuBarModel& model, Clock& clock, QObject* parent)
    : QObject(parent), model_(model), clock_(clock), content_(menuBarPanel(model, clock.wallNow())) {
    // The model tells only of real changes; each goes on as its own signal, then the panel follows.
    const auto forward = [this](auto& field, void (MenuBarViewModel::*signal)()) {
        // `fields_` is the last member declared, so the subscriptions are destroyed before the
        // panel and the callbacks they use.
        fields_.push_back(field.observe([this, signal] {
            Q_EMIT(this->*signal)();
            // Comes after the field's signal: a slot called directly by that signal still finds
            // the old panel in `content_`.
            refresh();
        }));
    };
    forward(model_.item, &MenuBarViewModel::itemChanged);
    forward(model_.televisionName, &MenuBarViewModel::televisionNameChanged);
    forward(model_.supportsVolume, &MenuBarViewModel::supportsVolumeChanged);
    forward(model_.volumeLevel, &MenuBarViewModel::volumeLevelChanged);
    forward(model_.muted, &MenuBarViewModel::mutedChanged);
    forward(model_.sleepTimer, &MenuBarViewModel::sleepTimerChanged);
}

MenuBarViewModel::~MenuBarViewModel() = default;

void MenuBarViewModel::refresh() {
    auto next = menuBarPanel(model_, clock_.wallNow());
    // A clock tick that alters no shown value ends here, and QML does not rebuild its buttons.
    if (next == content_)
        return;
    content_ = std::move(next);
    Q_EMIT panelChanged();
}

void MenuBarViewModel::press(int action) {
    // `quit` is the upper bound, so it must stay the last action: one added after it would be
    // ignored here.
    if (action < 0 || action > static_cast<int>(MenuBarPanel::Action::quit))
        return;
    const auto chosen = static_cast<MenuBarPanel::Action>(action);
    // Transport and volume buttons skip this and leave the panel as it is. The hook may be unset,
    // and calling an empty std::function throws.
    if (MenuBarPanel::isRow(chosen) && beforeRow_)
        beforeRow_();
    MenuBarPanel::perform(chosen, model_, rows_);
}

void MenuBarViewModel::volumeRowShown() {
    if (content_.volume && model_.refreshVolume)
        model_.refreshVolume();
}

QVariantMap MenuBarViewModel::panel() const {
    QVariantMap map{
        {QStringLiteral("hasItem"), content_.nowPlaying.has_value()},
        {QStringLiteral("nothingPlaying"), qtText(content_.nothingPlaying)},
        {QStringLiteral("nothingPlayingIcon"), qtText(SymbolIcons::iconName(MenuBarPanel::nothingPlayingSymbol))},
        {QStringLiteral("sleepTimerIcon"), qtText(SymbolIcons::iconName("moon.zzz.fill"))},
        {QStringLiteral("rows"), buttonList(content_.rows)},
        {QStringLiteral("hasVolume"), content_.volume.has_value()},
    };
    // The item's keys exist only while something plays, so QML must look at `hasItem` first, and
    // at `hasProgress` before the four progress keys.
    if (const auto& playing = content_.nowPlaying) {
        map.insert(QStringLiteral("title"), qtText(playing->title));
        map.insert(QStringLiteral("televisionName"), qtText(playing->televisionName));
        map.insert(QStringLiteral("sleepTimer"), qtText(playing->sleepTimer.value_or("")));
        map.insert(QStringLiteral("hasProgress"), playing->progress.has_value());
        if (const auto& progress = playing->progress) {
            // QML's numbers are doubles, so both values go over as such.
            map.insert(QStringLiteral("position"), static_cast<double>(progress->position));
            map.insert(QStringLiteral("duration"), static_cast<double>(progress->duration));
            map.insert(QStringLiteral("elapsed"), qtText(progress->elapsed));
            map.insert(QStringLiteral("remaining"), qtText(progress->remaining));
        }
        map.insert(QStringLiteral("transport"), buttonList(playing->transport));
    }
    // `hasVolume` tells whether these three keys are there.
    if (const auto& volume = content_.volume) {
        map.insert(QStringLiteral("volumeLabel"), qtText(volume->label));
        map.insert(QStringLiteral("volumeLevel"), qtText(volume->level.value_or("")));
        map.insert(QStringLiteral("volume"), buttonList(volume->buttons));
    }
    return map;
}

}  // namespace vistagon

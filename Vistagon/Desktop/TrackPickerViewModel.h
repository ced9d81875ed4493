#pragma once

// The track picker for QML (TrackPicker.qml, whose `picker` this is).
//
// Owner's side (the TV tile's popover): make it with the picker's state as it comes on screen and what "Apply"
// does; it hands the choice and its scope over on each "Apply" and never closes anything itself. GUI thread only.

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "Vistagon/Core/Library/TrackPickerState.h"

namespace vistagon {

class TrackPickerViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsTitlePicker READ showsTitlePicker CONSTANT)
    Q_PROPERTY(QVariantList titleItems READ titleItems CONSTANT)
    Q_PROPERTY(int titleIndex READ titleIndex NOTIFY changed)
    Q_PROPERTY(bool showsAudioPicker READ showsAudioPicker CONSTANT)
    Q_PROPERTY(QVariantList audioItems READ audioItems CONSTANT)
    Q_PROPERTY(int audioIndex READ audioIndex NOTIFY changed)
    Q_PROPERTY(bool audioEnabled READ audioEnabled NOTIFY changed)
    Q_PROPERTY(QStringList notes READ notes CONSTANT)
    Q_PROPERTY(QString dvdSubtitleNote READ dvdSubtitleNote CONSTANT)
    Q_PROPERTY(QVariantList subtitleItems READ subtitleItems CONSTANT)
    Q_PROPERTY(int subtitleIndex READ subtitleIndex NOTIFY changed)
    Q_PROPERTY(bool showsDelay READ showsDelay NOTIFY changed)
    Q_PROPERTY(QString delayLabel READ delayLabel NOTIFY changed)
    Q_PROPERTY(QString imageSubtitleNote READ imageSubtitleNote CONSTANT)
    Q_PROPERTY(bool showsScope READ showsScope CONSTANT)
    Q_PROPERTY(QStringList scopeItems READ scopeItems CONSTANT)
    Q_PROPERTY(int scopeIndex READ scopeIndex NOTIFY changed)
    Q_PROPERTY(QString restartNote READ restartNote NOTIFY changed)

public:
    using Apply = std::function<void(const TrackChoice&, TrackScope)>;

    TrackPickerViewModel(TrackPickerState state, Apply apply, QObject* parent = nullptr);

    const TrackPickerState& state() const { return state_; }

    bool showsTitlePicker() const { return state_.showsTitlePicker(); }
    /// Maps of "text" and "number".
    QVariantList titleItems() const;
    int titleIndex() const;
    bool showsAudioPicker() const { return state_.showsAudioPicker(); }
    QVariantList audioItems() const;
    int audioIndex() const;
    bool audioEnabled() const { return state_.audioEnabled(); }
    QStringList notes() const;
    /// Empty but for a DVD.
    QString dvdSubtitleNote() const;
    /// Maps of "text" and "divider".
    QVariantList subtitleItems() const;
    int subtitleIndex() const;
    bool showsDelay() const { return state_.showsDelay(); }
    QString delayLabel() const;
    /// Empty without image subtitles.
    QString imageSubtitleNote() const;
    bool showsScope() const { return state_.showsScope(); }
    QStringList scopeItems() const;
    int scopeIndex() const;
    QString restartNote() const;

    Q_INVOKABLE void chooseTitle(int index);
    Q_INVOKABLE void chooseAudio(int index);
    /// A divider's index changes nothing.
    Q_INVOKABLE void chooseSubtitles(int index);
    Q_INVOKABLE void chooseScope(int index);
    /// The stepper's arrows: +1 or −1 steps.
    Q_INVOKABLE void stepDelay(int steps);
    Q_INVOKABLE void apply();

Q_SIGNALS:
    void changed();

private:
    TrackPickerState state_;
    Apply apply_;
};

}  // namespace vistagon

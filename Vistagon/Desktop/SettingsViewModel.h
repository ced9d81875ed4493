#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "Vistagon/Core/Settings/SettingsWindow.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class AIAssistantsViewModel;
class Defaults;
class GeneralSettingsViewModel;
class PrivacySettingsViewModel;
class RemoteSettingsViewModel;
class TelevisionSettingsViewModel;

/// The settings window as Qt properties over `SettingsWindow`: its tabs, the page shown (kept in the standard
/// settings) and the four pages' view models, which it owns. It also opens a TV's settings sheet. GUI thread.
class SettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY pageChanged)
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(QString pageFailure READ pageFailure NOTIFY pageChanged)
    Q_PROPERTY(QObject* general READ general CONSTANT)
    Q_PROPERTY(QObject* remote READ remote CONSTANT)
    Q_PROPERTY(QObject* assistants READ assistants CONSTANT)
    Q_PROPERTY(QObject* privacy READ privacy CONSTANT)

public:
    /// How a TV's sheet is found, made and shown.
    struct TelevisionSheets {
        /// The TV listed under a device URL (`Television::controlURL`).
        std::function<std::optional<Television>(const std::string& deviceURL)> find = {};
        /// A remembered TV that the latest search did not find.
        std::function<bool(const Television&)> canForget = {};
        /// Puts the renamed TV into the model's list.
        std::function<void(const Television&)> renamed = {};
        std::function<void(const Television&)> forget = {};
        /// Makes the sheet's window over the view model and takes it over.
        std::function<void(TelevisionSettingsViewModel*)> present = {};
        /// Counts the sheet shown (`Analytics::featureUsed`).
        std::function<void()> shown = {};
    };

    struct Services {
        Defaults& defaults;
        /// Crash reporting or usage statistics is available in this build.
        bool privacyAvailable = false;
        /// Counts the window shown (`Analytics::featureUsed`); none: nothing.
        std::function<void()> shown = {};
        TelevisionSheets televisions = {};
    };

    /// Takes over the pages (any may be null in tests).
    SettingsViewModel(Services services, GeneralSettingsViewModel* general, RemoteSettingsViewModel* remote,
                      AIAssistantsViewModel* assistants, PrivacySettingsViewModel* privacy, QObject* parent = nullptr);

    /// Each tab's "page" (its raw text), "label" and "icon" (a freedesktop icon name), in order.
    QVariantList tabs() const;
    int currentIndex() const;
    QString page() const;
    /// Why the choice of page could not be kept; empty when it was.
    QString pageFailure() const { return pageFailure_; }
    QObject* general() const;
    QObject* remote() const;
    QObject* assistants() const;
    QObject* privacy() const;

    /// A tab chosen, by index.
    Q_INVOKABLE void selectPage(int index);
    /// The window came on screen.
    Q_INVOKABLE void windowShown();

    /// Opens the settings sheet of the TV listed under `deviceURL`; false when no such TV is listed.
    Q_INVOKABLE bool openTelevisionSettings(const QString& deviceURL);

Q_SIGNALS:
    void pageChanged();

private:
    Services services_;
    std::vector<SettingsTab> tabs_;
    QObject* general_;
    QObject* remote_;
    QObject* assistants_;
    QObject* privacy_;
    QString pageFailure_;
};

}  // namespace vistagon

#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/signals2/connection.hpp>

#include "Vistagon/Core/Settings/SettingsWindow.h"
#include "Vistagon/Core/Subscription.h"

class QObject;
class QQmlEngine;
class QQuickWindow;

namespace vistagon {

class Analytics;
class AppCore;
class Clock;
class Diagnostics;
class SettingsViewModel;
class TelevisionsModel;
class Updates;

/// What the settings window's view models are made over: the core's settings, phone remote and closed-lid
/// controller, the model's TVs for the TV settings sheets, and whichever reporters and updates the application has.
struct SettingsWindowServices {
    AppCore& core;
    boost::asio::any_io_executor main;
    Clock& clock;
    TelevisionsModel& model;
    /// The engine a TV settings sheet's window is made with.
    QQmlEngine& engine;
    /// The settings' view models' parent.
    QObject* parent = nullptr;
    Updates* updates = nullptr;
    Diagnostics* diagnostics = nullptr;
    Analytics* analytics = nullptr;
    /// Each usage signal of the pages.
    SettingsSignal signal;
    std::function<void(const std::string& folder, const std::string& address)> addToClaudeDesktop = {};
    std::function<void(const std::string& folder, const std::string& address)> addToChatGPT = {};
    /// Told of each TV settings sheet's window once it shows.
    std::function<void(QQuickWindow*)> sheetShown = {};
};

/// What keeps the pages following the model, the phone remote, the closed-lid controller, the updates and the
/// settings file; it lives as long as the pages.
struct SettingsWindowFollows {
    std::vector<Subscription> subscriptions;
    boost::signals2::scoped_connection closedLid;
    boost::signals2::scoped_connection settingsFile;
};

/// The settings window's view model and its pages, made with the window and kept with it. GUI thread.
SettingsViewModel* makeSettingsViewModel(const SettingsWindowServices& services, SettingsWindowFollows& follows);

}  // namespace vistagon

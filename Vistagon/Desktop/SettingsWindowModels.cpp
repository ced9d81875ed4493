/*
 * Builds the settings window's view models over the running application and keeps them current.
 * makeSettingsViewModel wraps the core, the phone remote and the optional reporters in callbacks,
 * makes the four pages, hands them to the SettingsViewModel that owns them, and then subscribes to
 * changes, storing the connections in the caller's follows. A change carries no value into a page;
 * it just calls the page's refresh. TV sheets work apart from this: each gets a QML window of its
 * own, made on demand for a TV found in the model's list.
 */
#include "Vistagon/Desktop/SettingsWindowModels.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariant>

#include "Platform/Defaults.h"
#include "Platform/LocaleFormat.h"
#include "Platform/Log.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/Core/Analytics.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/Diagnostics.h"
#include "Vistagon/Core/PairingSheetState.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Updates.h"
#include "Vistagon/Desktop/AIAssistantsViewModel.h"
#include "Vistagon/Desktop/GeneralSettingsViewModel.h"
#include "Vistagon/Desktop/PrivacySettingsViewModel.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/RemoteSettingsViewModel.h"
#include "Vistagon/Desktop/SettingsViewModel.h"
#include "Vistagon/Desktop/TelevisionSettingsViewModel.h"

namespace vistagon {

namespace {

// The logger is allocated once and not destroyed, so code that still logs while the process shuts
// down finds it intact.
const Logger& settingsWindowLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Application");
    return logger;
}

// Takes a snapshot of the phone remote for the settings page. It is made afresh on each call, so
// the page sees a change only by asking again after a refresh.
PhoneRemoteFacts phoneRemoteFacts(const PhoneRemote& remote) {
    PhoneRemoteFacts facts;
    using State = PhoneRemote::Status::State;
    // There is no default case, so a compiler that checks enum switches can point out a state
    // added later.
    switch (remote.status.get().state) {
    case State::off: facts.status = PhoneRemoteFacts::Status::off; break;
    case State::starting: facts.status = PhoneRemoteFacts::Status::starting; break;
    case State::on: facts.status = PhoneRemoteFacts::Status::on; break;
    case State::failed: facts.status = PhoneRemoteFacts::Status::failed; break;
    }
    facts.failureMessage = remote.status.get().message;
    facts.devices = remote.devices.get();
    facts.isEnabled = remote.isEnabled();
    facts.acceptsMedia = remote.isAcceptingMedia();
    return facts;
}

// A TV's settings sheet, shown in a window of its own that goes when it closes.
void presentTelevisionSettings(const SettingsWindowServices& services, TelevisionSettingsViewModel* sheet) {
    // The component is needed only to create the window, which outlives it.
    QQmlComponent component(&services.engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/TelevisionSettingsSheet.qml")));
    // The sheet goes in as an initial property, so it is set before the window's bindings are
    // first evaluated. The result is null when the QML fails to load or its root is not a window.
    auto* window = qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("sheet"), QVariant::fromValue<QObject*>(sheet)}}));
    if (window == nullptr) {
        settingsWindowLog().error("The TV settings could not be shown: {}", utf8(component.errorString()));
        // No window has taken the sheet over yet, so it has to be deleted here.
        delete sheet;
        return;
    }
    // From here the window owns the sheet, and deleting the window deletes both.
    sheet->setParent(window);
    // The window is also the connection's context, which ends the connection with it. The deletion
    // is deferred because the signal comes from the sheet, a child of the window: deleting at once
    // would destroy the sender while it is still emitting.
    QObject::connect(sheet, &TelevisionSettingsViewModel::changed, window, [sheet, window] {
        if (!sheet->open())
            window->deleteLater();
    });
    window->show();
    window->requestActivate();
    if (services.sheetShown)
        services.sheetShown(window);
}

// A TV's settings sheet: found in the model's list.
SettingsViewModel::TelevisionSheets televisionSheets(const SettingsWindowServices& services) {
    // The callbacks hold the model by reference and the analytics by bare pointer, so both must
    // outlive the view model that keeps them.
    auto& model = services.model;
    auto* analytics = services.analytics;
    SettingsViewModel::TelevisionSheets sheets;
    // Returns a copy, so the sheet's TV does not change or dangle when the list does.
    sheets.find = [&model](const std::string& deviceURL) -> std::optional<Television> {
        for (const auto& television : model.televisions.get())
            if (television.controlURL == deviceURL)
                return television;
        return std::nullopt;
    };
    // Missing TVs are looked up by key(), unlike the list, which is searched by control URL.
    sheets.canForget = [&model](const Television& television) {
        return model.missingTelevisions.get().contains(television.key());
    };
    // Replaces the entry with the same control URL in place, which keeps the list's order. A TV
    // that has left the list meanwhile is not added back.
    sheets.renamed = [&model](const Television& renamed) {
        model.televisions.modify([&](std::vector<Television>& televisions) {
            for (auto& television : televisions)
                if (television.controlURL == renamed.controlURL)
                    television = renamed;
        });
    };
    sheets.forget = [&model](const Television& television) { model.forget(television); };
    sheets.shown = [analytics] {
        if (analytics)
            analytics->featureUsed(Analytics::Feature::televisionSettings);
    };
    // Captures the services by value, as the sheet may be opened long after this function's
    // argument is gone; the reference members in the copy still refer to the caller's objects.
    sheets.present = [services](TelevisionSettingsViewModel* sheet) { presentTelevisionSettings(services, sheet); };
    return sheets;
}

}  // namespace

// The pages follow the model, the phone remote, the closed-lid controller, the updates and the settings file.
SettingsViewModel* makeSettingsViewModel(const SettingsWindowServices& services, SettingsWindowFollows& follows) {
    auto& core = services.core;
    auto& defaults = *core.defaults();
    const auto main = services.main;
    const auto& signal = services.signal;
    auto* updates = services.updates;
    auto* diagnostics = services.diagnostics;
    auto* analytics = services.analytics;
    auto& status = core.status();
    // The pages are made without a parent; the SettingsViewModel made below adopts them.
    auto* general = new GeneralSettingsViewModel({
        .main = main,
        .defaults = defaults,
        .signal = signal,
        .closedLid = &core.closedLid(),
        .updates = updates,
        .status =
            [&status] {
                return AppStatusFacts{status.serverRunning.get(), status.busy.get()};
            },
        .refreshTelevisions =
            [&status] {
                if (status.refreshTelevisions)
                    status.refreshTelevisions();
            },
        .locale = localeFormat::environmentLocale("LC_NUMERIC"),
    });
    // Captured by value in the callbacks below, which run after this function has returned and its
    // locals are gone.
    auto phone = core.sharedPhoneRemote();
    auto* remotePage = new RemoteSettingsViewModel(
        {
            .main = main,
            .clock = services.clock,
            .facts = [phone] { return phoneRemoteFacts(*phone); },
            .setEnabled = [phone](bool on) { phone->setEnabled(on); },
            .setAcceptsMedia = [phone](bool on) { phone->setAcceptsMedia(on); },
            .openPairing = [phone]() -> boost::asio::awaitable<bool> {
                // Success is judged by the result: pairing counts as open if an invitation is
                // there once the wait ends. The coroutine reads phone from the closure, so the
                // stored function must stay alive until it finishes.
                co_await phone->openPairing();
                co_return phone->invitation.get().has_value();
            },
            .server = [phone] { return phone->server(); },
            .setDevices =
                [phone](std::vector<remote::RemoteDevice> devices) { phone->devices.set(std::move(devices)); },
            .signal = signal,
            .locale = localeFormat::environmentLocale("LC_TIME"),
        },
        [phone, main] { return std::make_unique<PairingSheetState>(phone, main); });
    auto* assistants = new AIAssistantsViewModel({
        .defaults = defaults,
        .busy = [&status] { return status.busy.get(); },
        .addToClaudeDesktop = services.addToClaudeDesktop,
        .addToChatGPT = services.addToChatGPT,
        .featureUsed =
            [analytics](Analytics::Feature feature) {
                if (analytics)
                    analytics->featureUsed(feature);
            },
    });
    auto* privacy =
        new PrivacySettingsViewModel(PrivacySettings::Services::of(defaults, diagnostics, analytics, signal));
    // One available reporter is enough: with diagnostics absent and analytics available, the
    // privacy page is still offered.
    const bool privacyAvailable =
        (diagnostics && diagnostics->isAvailable()) || (analytics && analytics->isAvailable());
    SettingsViewModel::Services settingsServices{defaults, privacyAvailable};
    settingsServices.shown = [analytics] {
        if (analytics)
            analytics->featureUsed(Analytics::Feature::settings);
    };
    settingsServices.televisions = televisionSheets(services);
    auto* settings =
        new SettingsViewModel(std::move(settingsServices), general, remotePage, assistants, privacy, services.parent);

    // Holds bare pointers to the pages, as the observers below do, so the connections in follows
    // must not outlast the pages.
    const auto refreshAll = [general, remotePage, assistants, privacy] {
        general->refresh();
        remotePage->refresh();
        assistants->refresh();
        privacy->refresh();
    };
    // The changed field's name is ignored. Both pages are refreshed since both read the busy
    // state, and the general page also reads whether the server runs.
    follows.subscriptions.push_back(status.observeFields([general, assistants](std::string_view) {
        general->refresh();
        assistants->refresh();
    }));
    follows.subscriptions.push_back(phone->observeFields([remotePage](std::string_view) { remotePage->refresh(); }));
    if (updates)
        follows.subscriptions.push_back(updates->canCheck.observe([general] { general->refresh(); }));
    // Assigning to a scoped connection drops the one it held before, so calling this again with
    // the same follows replaces this observer, whereas the subscriptions above pile up.
    follows.closedLid = core.closedLid().observe([general](std::string_view) { general->refresh(); });
    // Settings change on any thread, another process's too.
    follows.settingsFile =
        defaults.observe([main, refreshAll](const std::string&, const auto&) { boost::asio::post(main, refreshAll); });
    return settings;
}

}  // namespace vistagon

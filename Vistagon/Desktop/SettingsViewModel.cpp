/*
 * Presents the settings window to QML: a tab list fixed at construction, the page remembered in
 * the standard settings, and four page view models that become this object's children. The chosen
 * page is not cached here: currentIndex and page ask SettingsWindow on each read, while selectPage
 * writes through it and then emits pageChanged so that QML reads again. A TV's sheet opens through
 * the callbacks handed in, in the order find, canForget, present, shown.
 */
#include "Vistagon/Desktop/SettingsViewModel.h"

#include <QVariantMap>

#include "Platform/Defaults.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Desktop/AIAssistantsViewModel.h"
#include "Vistagon/Desktop/GeneralSettingsViewModel.h"
#include "Vistagon/Desktop/PrivacySettingsViewModel.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/RemoteSettingsViewModel.h"
#include "Vistagon/Desktop/TelevisionSettingsViewModel.h"

namespace vistagon {

namespace {

// Makes the page a child of the view model, so Qt deletes it together with its parent; null passes
// through.
QObject* adopted(QObject* page, QObject* parent) {
    if (page != nullptr)
        page->setParent(parent);
    return page;
}

}  // namespace

SettingsViewModel::SettingsViewModel(Services services, GeneralSettingsViewModel* general,
                                     RemoteSettingsViewModel* remote, AIAssistantsViewModel* assistants,
                                     PrivacySettingsViewModel* privacy, QObject* parent)
    : QObject(parent), services_(std::move(services)), tabs_(SettingsWindow::tabs(services_.privacyAvailable)),
      general_(adopted(general, this)), remote_(adopted(remote, this)), assistants_(adopted(assistants, this)),
      privacy_(adopted(privacy, this)) {}

QVariantList SettingsViewModel::tabs() const {
    QVariantList tabs;
    for (const auto& tab : tabs_)
        tabs.push_back(QVariantMap{{QStringLiteral("page"), qtText(rawValue(tab.page))},
                                   {QStringLiteral("label"), qtText(tab.label)},
                                   {QStringLiteral("icon"), qtText(SymbolIcons::iconName(tab.symbol))}});
    return tabs;
}

// A remembered page that has no tab falls back to the first tab, index 0.
int SettingsViewModel::currentIndex() const {
    const auto shown = SettingsWindow::selectedPage(services_.defaults, services_.privacyAvailable);
    for (std::size_t index = 0; index < tabs_.size(); ++index)
        if (tabs_[index].page == shown)
            return static_cast<int>(index);
    return 0;
}

QString SettingsViewModel::page() const {
    return qtText(rawValue(SettingsWindow::selectedPage(services_.defaults, services_.privacyAvailable)));
}

QObject* SettingsViewModel::general() const { return general_; }
QObject* SettingsViewModel::remote() const { return remote_; }
QObject* SettingsViewModel::assistants() const { return assistants_; }
QObject* SettingsViewModel::privacy() const { return privacy_; }

void SettingsViewModel::selectPage(int index) {
    if (index < 0 || index >= static_cast<int>(tabs_.size()))
        return;
    const auto failure = SettingsWindow::selectPage(services_.defaults, tabs_[static_cast<std::size_t>(index)].page);
    pageFailure_ = failure ? qtText(*failure) : QString();
    // Emitted even when the choice could not be kept, because pageFailure is announced by this
    // signal too.
    Q_EMIT pageChanged();
}

void SettingsViewModel::windowShown() {
    if (services_.shown)
        services_.shown();
}

bool SettingsViewModel::openTelevisionSettings(const QString& deviceURL) {
    const auto& sheets = services_.televisions;
    const auto television = sheets.find ? sheets.find(utf8(deviceURL)) : std::nullopt;
    // Checked before the sheet's view model is made: without present, nothing would take it over.
    if (!television || !sheets.present)
        return false;
    TelevisionSettingsSheet::Services sheetServices{services_.defaults};
    sheetServices.renamed = sheets.renamed;
    // Binds a copy of this TV, so the sheet's action needs no argument and no later lookup in the
    // list.
    if (sheets.forget)
        sheetServices.forget = [forget = sheets.forget, television = *television] { forget(television); };
    auto* sheet = new TelevisionSettingsViewModel(*television, sheets.canForget && sheets.canForget(*television),
                                                  std::move(sheetServices));
    // Ownership passes on here and present may already have deleted the sheet, so it must not be
    // used afterwards.
    sheets.present(sheet);
    if (sheets.shown)
        sheets.shown();
    return true;
}

}  // namespace vistagon

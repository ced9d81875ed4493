/*
 * Gives QML the AI assistants' state and confirmation texts as string-keyed maps and passes a
 * confirmed registration on to the settings object.
 */
#include "Vistagon/Desktop/AIAssistantsViewModel.h"

#include "Vistagon/Desktop/SettingsValues.h"

namespace vistagon {

namespace {

AssistantApp assistantNamed(const QString& name) {
    // Only the exact text "chatGPT" picks that assistant; every other name, a misspelt or empty
    // one included, means Claude.
    return name == QStringLiteral("chatGPT") ? AssistantApp::chatGPT : AssistantApp::claude;
}

}  // namespace

AIAssistantsViewModel::AIAssistantsViewModel(AIAssistantsSettings::Services services, QObject* parent)
    : QObject(parent), settings_(std::move(services)) {}

QVariantMap AIAssistantsViewModel::state() const {
    const auto state = settings_.state();
    auto values = rowValues(state.row);
    values[QStringLiteral("buttonsEnabled")] = state.buttonsEnabled;
    values[QStringLiteral("error")] = optionalText(state.error);
    return values;
}

QVariantMap AIAssistantsViewModel::confirmation(const QString& assistant) const {
    const auto sheet = assistantConfirmation(assistantNamed(assistant));
    return {{QStringLiteral("title"), qtText(sheet.title)},
            {QStringLiteral("message"), qtText(sheet.message)},
            {QStringLiteral("confirmButton"), qtText(sheet.confirmButton)}};
}

void AIAssistantsViewModel::registerWith(const QString& assistant) {
    settings_.registerWith(assistantNamed(assistant));
    // Emitted after the registration call, so that bindings read state() again, its error text
    // included.
    Q_EMIT changed();
}

}  // namespace vistagon

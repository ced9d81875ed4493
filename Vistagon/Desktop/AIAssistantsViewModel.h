#pragma once

#include <QObject>
#include <QVariantMap>

#include "Vistagon/Core/Settings/AIAssistantsSettings.h"

namespace vistagon {

/// The AI Assistants page as Qt properties over `AIAssistantsSettings`; assistants are named "claude" and "chatGPT".
/// GUI thread.
class AIAssistantsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state NOTIFY changed)

public:
    explicit AIAssistantsViewModel(AIAssistantsSettings::Services services, QObject* parent = nullptr);

    /// The row, "buttonsEnabled" and "error" (empty: no footer).
    QVariantMap state() const;

    /// The confirmation before registering: "title", "message", "confirmButton".
    Q_INVOKABLE QVariantMap confirmation(const QString& assistant) const;
    /// The user confirmed.
    Q_INVOKABLE void registerWith(const QString& assistant);

public Q_SLOTS:
    void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    AIAssistantsSettings settings_;
};

}  // namespace vistagon

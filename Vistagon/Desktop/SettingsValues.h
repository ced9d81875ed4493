#pragma once

#include <optional>
#include <string>

#include <QVariantMap>

#include "Vistagon/Core/Settings/SettingsWindow.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

// The pages' rows and switches as QML reads them; texts from outside stay plain text in the views.

inline QVariant optionalText(const std::optional<std::string>& text) {
    return text ? QVariant(qtText(*text)) : QVariant(QString());
}

inline QVariantMap rowValues(const SettingsRow& row) {
    return {{QStringLiteral("title"), qtText(row.title)},
            {QStringLiteral("detail"), qtText(row.detail)},
            {QStringLiteral("detailIsError"), row.detailIsError}};
}

inline QVariantMap switchValues(const SettingsSwitch& toggle) {
    return {{QStringLiteral("on"), toggle.on},
            {QStringLiteral("enabled"), toggle.enabled},
            {QStringLiteral("failure"), optionalText(toggle.failure)}};
}

}  // namespace vistagon

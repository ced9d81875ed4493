/*
 * Presents the pairing state to QML as strings, numbers and one map of fixed texts. It keeps no
 * copies: each getter asks the state again, and a change to an observed field emits the one
 * `changed` signal. Edits to the name go straight to the state.
 */
#include "Vistagon/Desktop/PairingSheetViewModel.h"

#include "Vistagon/Core/PairingPrompt.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

PairingSheetViewModel::PairingSheetViewModel(std::unique_ptr<PairingSheetState> state, QObject* parent)
    : QObject(parent), state_(std::move(state)) {
    // The field's name is dropped, as the one signal stands for all of them.
    following_ = state_->observeFields([this](std::string_view) { Q_EMIT changed(); });
}

QString PairingSheetViewModel::content() const {
    // QML picks its view by these strings, so they must match there. Without a default branch, a
    // compiler can warn about a new enumerator left out.
    switch (state_->content()) {
    case PairingSheetState::Content::progress: return QStringLiteral("progress");
    case PairingSheetState::Content::invitation: return QStringLiteral("invitation");
    case PairingSheetState::Content::confirmation: return QStringLiteral("confirmation");
    }
    return {};
}

int PairingSheetViewModel::qrSize() const {
    const auto code = state_->qrCode();
    // 0 means there is no code to draw.
    return code ? static_cast<int>(code->size()) : 0;
}

QString PairingSheetViewModel::qrModules() const {
    const auto code = state_->qrCode();
    if (!code)
        return {};
    // One character per module, row by row: module (x, y) is at y * size + x. With size 21 the
    // text has 441 characters, and (3, 2) is at 45. QML needs `qrSize` to split the rows.
    QString modules;
    modules.reserve(static_cast<qsizetype>(code->size() * code->size()));
    for (std::size_t y = 0; y < code->size(); ++y)
        for (std::size_t x = 0; x < code->size(); ++x)
            modules.append(code->dark(x, y) ? QLatin1Char('1') : QLatin1Char('0'));
    return modules;
}

QString PairingSheetViewModel::code() const { return qtText(state_->codeText()); }
QString PairingSheetViewModel::keyLine() const { return qtText(state_->keyLine()); }
QString PairingSheetViewModel::question() const { return qtText(state_->question()); }
QString PairingSheetViewModel::nameDraft() const { return qtText(state_->nameDraft.get()); }

QVariantMap PairingSheetViewModel::texts() const {
    return {{QStringLiteral("title"), qtText(PairingSheetState::title())},
            {QStringLiteral("scanHint"), qtText(PairingSheetState::scanHint())},
            {QStringLiteral("codeCaption"), qtText(PairingSheetState::codeCaption())},
            {QStringLiteral("nameCaption"), qtText(PairingSheetState::nameCaption())},
            {QStringLiteral("namePlaceholder"), qtText(PairingSheetState::namePlaceholder())},
            {QStringLiteral("doneButton"), qtText(PairingSheetState::doneButton())},
            {QStringLiteral("qrLabel"), qtText(PairingSheetState::qrLabel())},
            {QStringLiteral("pairButton"), qtText(PairingPrompt::pairButton())},
            {QStringLiteral("dontPairButton"), qtText(PairingPrompt::dontPairButton())}};
}

// Not stored here; `nameDraft` reads it back from the state.
void PairingSheetViewModel::setNameDraft(const QString& text) { state_->setNameDraft(utf8(text)); }

}  // namespace vistagon

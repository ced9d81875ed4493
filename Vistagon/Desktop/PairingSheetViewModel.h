#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "Vistagon/Core/PairingSheetState.h"

namespace vistagon {

/// The pairing sheet as Qt properties over `PairingSheetState`: the invitation's QR code, code and key, or the
/// question about a waiting phone; the view forwards its buttons, keys and appearance. GUI thread.
class PairingSheetViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(bool open READ open NOTIFY changed)
    Q_PROPERTY(int qrSize READ qrSize NOTIFY changed)
    Q_PROPERTY(QString qrModules READ qrModules NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString keyLine READ keyLine NOTIFY changed)
    Q_PROPERTY(QString question READ question NOTIFY changed)
    Q_PROPERTY(QString nameDraft READ nameDraft NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit PairingSheetViewModel(std::unique_ptr<PairingSheetState> state, QObject* parent = nullptr);

    /// "progress", "invitation" or "confirmation".
    QString content() const;
    bool open() const { return state_->open.get(); }
    /// The QR code's modules per side, and its modules row by row as "1" (dark) and "0"; 0 and empty without one.
    int qrSize() const;
    QString qrModules() const;
    QString code() const;
    QString keyLine() const;
    QString question() const;
    QString nameDraft() const;
    /// The sheet's fixed texts: "title", "scanHint", "codeCaption", "nameCaption", "namePlaceholder", "doneButton",
    /// "qrLabel", "pairButton", "dontPairButton".
    QVariantMap texts() const;

    Q_INVOKABLE void appeared() { state_->appeared(); }
    Q_INVOKABLE void disappeared() { state_->disappeared(); }
    Q_INVOKABLE void setNameDraft(const QString& text);
    Q_INVOKABLE void pair() { state_->pair(); }
    Q_INVOKABLE void dontPair() { state_->dontPair(); }
    Q_INVOKABLE void escape() { state_->escape(); }
    Q_INVOKABLE void done() { state_->done(); }

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<PairingSheetState> state_;
    Subscription following_;
};

}  // namespace vistagon

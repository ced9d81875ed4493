#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vistagon {

/// The main window's TVs as a list, one row per TV keyed by its device URL, each row's values by role name. `refresh`
/// reads the rows anew and tells the view only what changed: a TV that joins is one inserted row, one that leaves one
/// removed row, a reordered TV one move, and a row's changed roles one change of that row; never a reset. GUI thread.
class TelevisionListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window's view model.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        std::string device;
        /// By role name; names outside `roleNames` are left out.
        QVariantMap values;
    };
    using Rows = std::function<std::vector<Row>()>;

    /// The role names every row may carry, in role order.
    static const std::vector<QByteArray>& roles();

    explicit TelevisionListModel(Rows rows, QObject* parent = nullptr);

    /// Reads the rows and applies the difference.
    void refresh();

    int count() const { return static_cast<int>(rows_.size()); }
    /// The device URL of a row; empty for a row that is not there (a stale position from the view).
    std::string device(int row) const;
    /// A row's value by role name; invalid for a row or name that is not there.
    Q_INVOKABLE QVariant value(int row, const QString& role) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    struct Stored {
        std::string device;
        std::vector<QVariant> values;
    };
    Stored stored(const Row& row) const;
    int find(const std::string& device, int from) const;

    Rows read_;
    std::vector<Stored> rows_;
};

}  // namespace vistagon

/*
 * Turns a freshly read list of TV rows into remove, insert, move and data-change steps on the
 * stored rows, so a view can keep its delegates. `refresh` reads through `read_`, drops repeated
 * devices and then walks the new order from the top. Values are stored by their position in
 * `roles()`; that position plus `Qt::UserRole` is the role number in `data`, `roleNames` and
 * `dataChanged` alike.
 */
#include "Vistagon/Desktop/TelevisionListModel.h"

#include <set>
#include <utility>

namespace vistagon {

// The order sets the role numbers: "device" is `Qt::UserRole`, "name" is `Qt::UserRole + 1`. A
// value whose name is not listed here never reaches the view, as `stored` looks up these names
// only.
const std::vector<QByteArray>& TelevisionListModel::roles() {
    static const std::vector<QByteArray> names{
        "device",
        "name",
        "statusText",
        "badgeIcon",
        "playing",
        "hint",
        "title",
        "previewSecond",
        "headerChoosesFile",
        "headerEnabled",
        "offersOwnName",
        "offersForget",
        "showsSlider",
        "duration",
        "position",
        "positionText",
        "endText",
        "sliderEnabled",
        "controlRow",
        "transport",
        "photoRow",
        "resumeRow",
        "showsUpNext",
        "upNext",
        "showsBottomBar",
        "bottomBarEnabled",
        "libraryEnabled",
        "showsSleepTimer",
        "acceptsDrops",
        "seekable",
        "preview",
        "hoverPreview",
    };
    return names;
}

TelevisionListModel::TelevisionListModel(Rows rows, QObject* parent)
    : QAbstractListModel(parent), read_(std::move(rows)) {}

// Flattens the map into one slot per role; a name the map lacks becomes an invalid QVariant, so
// the slots always line up with `roles()`.
TelevisionListModel::Stored TelevisionListModel::stored(const Row& row) const {
    Stored made{row.device, {}};
    const auto& names = roles();
    made.values.reserve(names.size());
    for (const auto& name : names)
        made.values.push_back(row.values.value(QString::fromLatin1(name)));
    return made;
}

// `refresh` passes the position it has reached, since the rows above it are already settled. Gives
// -1 when the device is not there.
int TelevisionListModel::find(const std::string& device, int from) const {
    for (int row = from; row < count(); ++row)
        if (rows_[static_cast<std::size_t>(row)].device == device)
            return row;
    return -1;
}

void TelevisionListModel::refresh() {
    auto next = read_ ? read_() : std::vector<Row>{};
    // One row per device URL: a second row with the same URL is left out.
    std::set<std::string> seen;
    std::erase_if(next, [&](const Row& row) { return !seen.insert(row.device).second; });

    const int before = count();
    // Runs from the bottom up, so erasing a row does not shift the indexes still to be visited.
    for (int row = count() - 1; row >= 0; --row) {
        if (seen.contains(rows_[static_cast<std::size_t>(row)].device))
            continue;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
    }
    // Rows above `position` already match `next`. With A, B, C stored and C, A, D wanted, B is
    // gone by now; C is found at 1 and moves to 0, A is then in place at 1, and D is not found and
    // goes in at 2.
    for (int position = 0; position < static_cast<int>(next.size()); ++position) {
        auto wanted = stored(next[static_cast<std::size_t>(position)]);
        const int found = find(wanted.device, position);
        if (found < 0) {
            beginInsertRows({}, position, position);
            rows_.insert(rows_.begin() + position, std::move(wanted));
            endInsertRows();
            continue;
        }
        if (found != position) {
            // `found` is greater than `position` here, so the row moves up and the destination is
            // simply `position`; Qt counts the destination differently for a move down within one
            // parent.
            beginMoveRows({}, found, found, {}, position);
            auto moved = std::move(rows_[static_cast<std::size_t>(found)]);
            rows_.erase(rows_.begin() + found);
            rows_.insert(rows_.begin() + position, std::move(moved));
            endMoveRows();
        }
        auto& current = rows_[static_cast<std::size_t>(position)];
        QList<int> changed;
        for (std::size_t role = 0; role < wanted.values.size(); ++role) {
            if (current.values[role] == wanted.values[role])
                continue;
            current.values[role] = std::move(wanted.values[role]);
            changed.append(Qt::UserRole + static_cast<int>(role));
        }
        if (!changed.isEmpty())
            Q_EMIT dataChanged(index(position), index(position), changed);
    }
    // One TV replaced by another leaves the count as it was, so the signal stays quiet.
    if (count() != before)
        Q_EMIT countChanged();
}

std::string TelevisionListModel::device(int row) const {
    if (row < 0 || row >= count())
        return {};
    return rows_[static_cast<std::size_t>(row)].device;
}

QVariant TelevisionListModel::value(int row, const QString& role) const {
    if (row < 0 || row >= count())
        return {};
    const auto& names = roles();
    for (std::size_t at = 0; at < names.size(); ++at)
        if (QString::fromLatin1(names[at]) == role)
            return rows_[static_cast<std::size_t>(row)].values[at];
    return {};
}

int TelevisionListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TelevisionListModel::data(const QModelIndex& index, int role) const {
    // Turns away indexes that are invalid, stale or have a parent before `rows_` is indexed with
    // them.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int at = role - Qt::UserRole;
    const auto& values = rows_[static_cast<std::size_t>(index.row())].values;
    if (at < 0 || at >= static_cast<int>(values.size()))
        return {};
    return values[static_cast<std::size_t>(at)];
}

QHash<int, QByteArray> TelevisionListModel::roleNames() const {
    QHash<int, QByteArray> names;
    const auto& all = roles();
    for (std::size_t at = 0; at < all.size(); ++at)
        names.insert(Qt::UserRole + static_cast<int>(at), all[at]);
    return names;
}

}  // namespace vistagon

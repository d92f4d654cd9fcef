// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PathListModel.h"

// Turns the change reports of a PathList into the begin and end calls Qt's views rely on. The list
// must change between the two calls of a pair. The model registers as observer here and withdraws
// in its destructor, so the list has to outlive it.
PathListModel::PathListModel(PathList& list, QObject* parent)
    : QAbstractListModel(parent), m_list(list) {
    m_list.setObserver(this);
}

PathListModel::~PathListModel() {
    m_list.setObserver(nullptr);
}

int PathListModel::rowCount(const QModelIndex& parent) const {
    // Entries have no children, so only the root has rows.
    return parent.isValid() ? 0 : m_list.count();
}

QVariant PathListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_list.count()) {
        return {};
    }
    return QString::fromStdString(m_list.at(index.row()));
}

void PathListModel::aboutToInsert(int index) {
    beginInsertRows({}, index, index);
}
void PathListModel::inserted() {
    endInsertRows();
}
void PathListModel::aboutToRemove(int index) {
    beginRemoveRows({}, index, index);
}
void PathListModel::removed() {
    endRemoveRows();
}
void PathListModel::aboutToReset() {
    beginResetModel();
}
void PathListModel::reset() {
    endResetModel();
}

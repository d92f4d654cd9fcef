// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>

#include "session/PathList.h"

// A list box model over one PathList of the session: it reads the entries in place and
// follows every change the list reports, so nothing is copied and a change shows at once.
class PathListModel : public QAbstractListModel, private PathListObserver {
    Q_OBJECT
public:
    PathListModel(PathList& list, QObject* parent = nullptr);
    ~PathListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void aboutToInsert(int index) override;
    void inserted() override;
    void aboutToRemove(int index) override;
    void removed() override;
    void aboutToReset() override;
    void reset() override;

    PathList& m_list;
};

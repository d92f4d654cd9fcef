// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UploadResult.h"
#include "publish/PublishProgress.h"

class DesktopRun;

// Every file of the latest run, one row each in list order: its remote path, what became
// of it, and for a failure the whole reason. It fills as the run reports and is kept after
// the run until the next one starts or clear() is called (New). Columns: the path, the
// state, the reason. Each row's cells also carry the whole row as their accessible text,
// so a screen reader says the row and not only the cell.
class TransfersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class State {
        Waiting,
        Sending,
        Sent,
        Unchanged,
        Resumed,
        Failed,
        NotTried,
        Removed,
        LeftOut,
    };
    enum Column { PathColumn, StateColumn, ReasonColumn, ColumnCount };
    // The row's state as an int, for sorting and filtering.
    static constexpr int StateRole = Qt::UserRole + 1;
    // The row's place in the list, for sorting back into list order.
    static constexpr int OrderRole = Qt::UserRole + 2;

    struct Row {
        std::string remotePath;  // as the run has it; the entry as listed for one left out
        QString shown;           // printable
        State state = State::Waiting;
        std::uint64_t bytes = 0, size = 0;
        double rate = 0;  // bytes a second while it is sent
        QString reason;
        bool removal = false;  // a file published before, removed from the server
        bool started = false;
        QElapsedTimer since;
    };

    explicit TransfersModel(QObject* parent = nullptr);

    void follow(DesktopRun& run);
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const Row& row(int i) const { return m_rows[static_cast<std::size_t>(i)]; }
    int count(State state) const;
    // Uploads that failed (not removals), as the run named them, in list order.
    std::vector<std::string> failedUploads() const;
    // "a.htm\tfailed\tThe server said: 550 ...": one line for the row.
    QString rowText(int i) const;
    static QString stateText(State state);

    // The run's reports, on the GUI thread.
    void planned(const std::vector<std::string>& remotePaths,
                 const std::vector<std::string>& leftOut);
    void progressed(const PublishProgress& progress);
    void delivered(int index, const UploadResult& result, bool unchanged);
    void removed(const std::string& remotePath, const UploadResult& result);
    void runEnded();

signals:
    // After a run's last report: how many of its files failed.
    void runCounted(int failed);

private:
    QString stateCell(const Row& row) const;
    void changed(int i);

    std::vector<Row> m_rows;
    int m_jobs = 0;  // the first rows, one per job of the plan
};

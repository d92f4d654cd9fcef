// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TransfersModel.h"

#include <QLocale>
#include <algorithm>

#include "platform/PrintableText.h"
#include "ui/DesktopRun.h"

namespace {

QString bytesText(std::uint64_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

QString printable(const std::string& text) {
    return QString::fromStdString(printableText(text));
}

}  // namespace

TransfersModel::TransfersModel(QObject* parent) : QAbstractTableModel(parent) {}

void TransfersModel::follow(DesktopRun& run) {
    connect(&run, &DesktopRun::planned, this, &TransfersModel::planned);
    connect(&run, &DesktopRun::progressed, this, &TransfersModel::progressed);
    connect(&run, &DesktopRun::delivered, this, &TransfersModel::delivered);
    connect(&run, &DesktopRun::removed, this, &TransfersModel::removed);
    // A preview sends nothing: the list keeps the run before it.
    connect(&run, &DesktopRun::started, this, [this, &run] {
        if (!run.dryRun()) {
            clear();
        }
    });
    connect(&run, &DesktopRun::ended, this, [this, &run] {
        if (!run.dryRun()) {
            runEnded();
        }
    });
}

void TransfersModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_jobs = 0;
    endResetModel();
}

int TransfersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TransfersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString TransfersModel::stateText(State state) {
    switch (state) {
        case State::Waiting:
            return tr("waiting");
        case State::Sending:
            return tr("sending");
        case State::Sent:
            return tr("sent");
        case State::Unchanged:
            return tr("unchanged");
        case State::Resumed:
            return tr("resumed");
        case State::Failed:
            return tr("failed");
        case State::NotTried:
            return tr("not tried");
        case State::Removed:
            return tr("removed");
        case State::LeftOut:
            break;
    }
    return tr("left out");
}

QString TransfersModel::stateCell(const Row& row) const {
    if (row.state == State::Sending) {
        QString text = tr("sending %1 of %2").arg(bytesText(row.bytes), bytesText(row.size));
        if (row.rate > 0) {
            text += tr(", %1/s").arg(bytesText(static_cast<std::uint64_t>(row.rate)));
        }
        return text;
    }
    if (row.state == State::Failed && row.removal) {
        return tr("failed to remove");
    }
    return stateText(row.state);
}

QVariant TransfersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& r = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            switch (index.column()) {
                case PathColumn:
                    return r.shown;
                case StateColumn:
                    return stateCell(r);
                default:
                    return r.reason;
            }
        case Qt::AccessibleTextRole:
            return rowText(index.row()).replace(QLatin1Char('\t'), QStringLiteral(", "));
        case StateRole:
            return static_cast<int>(r.state);
        case OrderRole:
            return index.row();
        default:
            return {};
    }
}

QVariant TransfersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case PathColumn:
            return tr("Remote path");
        case StateColumn:
            return tr("State");
        default:
            return tr("Reason");
    }
}

int TransfersModel::count(State state) const {
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [state](const Row& r) { return r.state == state; }));
}

std::vector<std::string> TransfersModel::failedUploads() const {
    std::vector<std::string> failed;
    for (const Row& r : m_rows) {
        if (r.state == State::Failed && !r.removal) {
            failed.push_back(r.remotePath);
        }
    }
    return failed;
}

QString TransfersModel::rowText(int i) const {
    const Row& r = row(i);
    QString text = r.shown + QLatin1Char('\t') + stateCell(r);
    if (!r.reason.isEmpty()) {
        text += QLatin1Char('\t') + r.reason;
    }
    return text;
}

void TransfersModel::changed(int i) {
    emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
}

void TransfersModel::planned(const std::vector<std::string>& remotePaths,
                             const std::vector<std::string>& leftOut) {
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(remotePaths.size() + leftOut.size());
    for (const std::string& path : remotePaths) {
        Row r;
        r.remotePath = path;
        r.shown = printable(path);
        m_rows.push_back(std::move(r));
    }
    m_jobs = static_cast<int>(m_rows.size());
    for (const std::string& entry : leftOut) {
        Row r;
        r.remotePath = entry;
        r.shown = printable(entry);
        r.state = State::LeftOut;
        r.reason = tr("An exclude pattern matches it.");
        m_rows.push_back(std::move(r));
    }
    endResetModel();
}

void TransfersModel::progressed(const PublishProgress& progress) {
    for (const FileUnderWay& file : progress.underWay) {
        const int i = file.file - 1;
        if (i < 0 || i >= m_jobs) {
            continue;
        }
        Row& r = m_rows[static_cast<std::size_t>(i)];
        if (r.state != State::Waiting && r.state != State::Sending) {
            continue;
        }
        if (!r.started) {
            r.started = true;
            r.since.start();
        }
        r.state = State::Sending;
        r.bytes = file.bytes;
        r.size = file.size;
        const double seconds = static_cast<double>(r.since.elapsed()) / 1000.0;
        r.rate = seconds >= 0.5 ? static_cast<double>(file.bytes) / seconds : 0;
        changed(i);
    }
}

void TransfersModel::delivered(int index, const UploadResult& result, bool unchanged) {
    if (index < 0 || index >= m_jobs) {
        return;
    }
    Row& r = m_rows[static_cast<std::size_t>(index)];
    if (unchanged) {
        r.state = State::Unchanged;
    } else if (result.stored()) {
        r.state = result.resumedFrom > 0 ? State::Resumed : State::Sent;
        r.reason = QString::fromStdString(printableText(result.note));
    } else {
        r.state = State::Failed;
        r.reason = QString::fromStdString(printableText(result.reason()));
    }
    changed(index);
}

void TransfersModel::removed(const std::string& remotePath, const UploadResult& result) {
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at);
    Row r;
    r.remotePath = remotePath;
    r.shown = printable(remotePath);
    r.removal = true;
    r.state = result.stored() ? State::Removed : State::Failed;
    r.reason = result.stored() ? QString() : QString::fromStdString(printableText(result.reason()));
    m_rows.push_back(std::move(r));
    endInsertRows();
}

// What the run did not get to is not tried.
void TransfersModel::runEnded() {
    for (int i = 0; i < m_jobs; ++i) {
        Row& r = m_rows[static_cast<std::size_t>(i)];
        if (r.state == State::Waiting || r.state == State::Sending) {
            r.state = State::NotTried;
            changed(i);
        }
    }
    emit runCounted(count(State::Failed));
}

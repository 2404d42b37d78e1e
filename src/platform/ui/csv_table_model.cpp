/*
 * Turns CSV text into table rows without splitting everything up front. The constructor makes one
 * pass that records where each record starts and the widest field count. record() splits a single
 * row on demand and keeps up to 512 split rows in a cache that data() reads through. The text is
 * held unchanged for the model's lifetime, since both passes index into it.
 */
#include "platform/ui/csv_table_model.h"

#include <algorithm>

namespace platform::ui {

CsvTableModel::CsvTableModel(QString text, QObject* parent) : QAbstractTableModel(parent), text_(std::move(text)) {
    const QChar* s = text_.constData();
    const qsizetype n = text_.size();
    bool quoted = false;
    int fields = 1;
    // Quote state is tracked so that commas and line breaks inside quotes neither split fields nor
    // end the record; for the text a,b then a newline then c, starts_ becomes {0,4,5} and columns_
    // becomes 2.
    starts_.push_back(0);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c == u'"') {
            quoted = !quoted;  // a doubled quote inside quotes flips twice
        } else if (quoted) {
            continue;
        } else if (c == u',') {
            ++fields;
        } else if (c == u'\n' || c == u'\r') {
            // A CR LF pair counts as one break, so the next record starts just after the LF.
            if (c == u'\r' && i + 1 < n && s[i + 1] == u'\n') ++i;
            columns_ = std::max(columns_, fields);
            fields = 1;
            starts_.push_back(i + 1);
        }
    }
    // The last record, unless the text ended with a line break.
    if (starts_.back() < n) starts_.push_back(n), columns_ = std::max(columns_, fields);
}

int CsvTableModel::rowCount(const QModelIndex& parent) const {
    // starts_ holds one entry more than there are records; empty text leaves it as {0}, which
    // gives zero rows and zero columns.
    return parent.isValid() ? 0 : static_cast<int>(starts_.size() - 1);
}

int CsvTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QStringList CsvTableModel::record(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    if (const QStringList* cached = records_.object(row)) return *cached;
    QStringList fields;
    QString field;
    bool quoted = false;
    const QChar* s = text_.constData();
    qsizetype end = starts_[row + 1];
    while (end > starts_[row] && (s[end - 1] == u'\n' || s[end - 1] == u'\r')) --end;
    // The record's trailing line break has been trimmed off before this loop. Inside quotes a
    // doubled quote yields one quote, so "x,""y""" gives the single field x,"y".
    for (qsizetype i = starts_[row]; i < end; ++i) {
        const QChar c = s[i];
        if (quoted) {
            if (c == u'"' && i + 1 < end && s[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    records_.insert(row, new QStringList(fields));
    return fields;
}

QVariant CsvTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const QStringList fields = record(index.row());
    // A record shorter than the widest one gives an empty value for each column it lacks.
    return index.column() < fields.size() ? QVariant(fields[index.column()]) : QVariant();
}

}  // namespace platform::ui

#pragma once
// A CSV document as a table model: the records are found in one pass over the text (quoted
// fields may hold commas, doubled quotes and line breaks), and a record is split into its fields
// only when the table asks for one of its cells, so a table of any length costs one offset a row.

#include <QAbstractTableModel>
#include <QCache>
#include <QString>
#include <QStringList>

#include <vector>

namespace platform::ui {

class CsvTableModel : public QAbstractTableModel {
public:
    explicit CsvTableModel(QString text, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The fields of one record.
    QStringList record(int row) const;

private:
    QString text_;
    std::vector<qsizetype> starts_;  // where each record begins; one more entry for the end
    int columns_ = 0;
    mutable QCache<int, QStringList> records_{512};
};

}  // namespace platform::ui

/*
 * Makes a controller the data source and delegate of a table it creates in loadView, answering
 * from a fixed list of sections. Static cells are reparented to the table's viewport and hidden
 * until the table places them. Out-of-range sections or rows get zero rows, a null cell or no
 * title.
 */
#include "platform/ui/index_path.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"

namespace platform::ui {

TableView* TableViewController::tableView() {
    // Calls view() before reading table_, which loadView sets.
    view();
    return table_;
}

void TableViewController::loadView() {
    table_ = new TableView(style_);
    table_->setDataSource(this);
    table_->setDelegate(this);
    for (auto& section : static_)
        for (auto* cell : section.cells) cell->setParent(table_->viewport()), cell->hide();
    setView(table_);
}

void TableViewController::setStaticSections(std::vector<StaticSection> sections) {
    static_ = std::move(sections);
    // Before the table exists only the list is stored; loadView reparents the cells later.
    if (!table_) return;
    for (auto& section : static_)
        for (auto* cell : section.cells) cell->setParent(table_->viewport()), cell->hide();
    table_->reloadData();
}

int TableViewController::numberOfSectionsInTableView(TableView&) {
    // With no static sections the table still gets one section, empty because
    // numberOfRowsInSection answers 0 for it.
    return static_.empty() ? 1 : static_cast<int>(static_.size());
}

int TableViewController::numberOfRowsInSection(TableView&, int section) {
    return section < static_cast<int>(static_.size()) ? static_cast<int>(static_[section].cells.size()) : 0;
}

TableViewCell* TableViewController::cellForRowAtIndexPath(TableView&, const IndexPath& ip) {
    if (ip.section < static_cast<int>(static_.size()) && ip.row < static_cast<int>(static_[ip.section].cells.size()))
        return static_[ip.section].cells[ip.row];
    return nullptr;
}

std::optional<std::string> TableViewController::titleForHeaderInSection(TableView&, int section) {
    return section < static_cast<int>(static_.size()) ? static_[section].header : std::nullopt;
}

std::optional<std::string> TableViewController::titleForFooterInSection(TableView&, int section) {
    return section < static_cast<int>(static_.size()) ? static_[section].footer : std::nullopt;
}

}  // namespace platform::ui

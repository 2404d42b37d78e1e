#pragma once
// What a table view asks its data source: the sections, their rows and titles, and the cells.

#include <optional>
#include <string>

#include "platform/ui/index_path.h"

namespace platform::ui {

class TableView;
class TableViewCell;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int numberOfRowsInSection(TableView& tableView, int section) = 0;
    virtual TableViewCell* cellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) = 0;
    virtual std::optional<std::string> titleForHeaderInSection(TableView&, int) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooterInSection(TableView&, int) { return std::nullopt; }
};

}  // namespace platform::ui

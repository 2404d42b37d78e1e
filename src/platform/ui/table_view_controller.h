#pragma once
// A controller whose view is a table and which is the table's data source and delegate. A
// static table (settings screens) gives its sections and cells once with setStaticSections.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/index_path.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_data_source.h"
#include "platform/ui/table_view_delegate.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    struct StaticSection {
        std::optional<std::string> header;
        std::optional<std::string> footer;
        std::vector<TableViewCell*> cells;
    };

    explicit TableViewController(TableViewStyle style = TableViewStyle::plain) : style_(style) {}
    TableView* tableView();
    void loadView() override;

    // The cells become the table's.
    void setStaticSections(std::vector<StaticSection> sections);

    int numberOfSectionsInTableView(TableView&) override;
    int numberOfRowsInSection(TableView&, int section) override;
    TableViewCell* cellForRowAtIndexPath(TableView&, const IndexPath&) override;
    std::optional<std::string> titleForHeaderInSection(TableView&, int section) override;
    std::optional<std::string> titleForFooterInSection(TableView&, int section) override;

private:
    TableViewStyle style_;
    TableView* table_ = nullptr;
    std::vector<StaticSection> static_;
};

}  // namespace platform::ui

#pragma once
// A table view as on the phone: sections with header and footer titles, cells made only for the
// rows on screen and reused by identifier, row updates with animations, selection, editing with
// multiple selection, accessories, swipe buttons and an empty-list placeholder.

#include <QAbstractScrollArea>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/edge_insets.h"
#include "platform/ui/empty_list_source.h"
#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_data_source.h"
#include "platform/ui/table_view_delegate.h"

namespace platform::ui {

enum class TableViewStyle { plain = 0, grouped = 1 };
enum class RowAnimation { fade = 0, right = 1, left = 2, top = 3, bottom = 4, none = 5, middle = 6, automatic = 100 };
enum class ScrollPosition { none = 0, top = 1, middle = 2, bottom = 3 };

class TableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using CellFactory = std::function<TableViewCell*()>;

    explicit TableView(TableViewStyle style = TableViewStyle::plain, QWidget* parent = nullptr);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    // Not owned; the data source and delegate must outlive the table or be cleared.
    void setDataSource(TableViewDataSource* ds) { dataSource_ = ds; }
    TableViewDataSource* dataSource() const { return dataSource_; }
    void setDelegate(TableViewDelegate* d) { delegate_ = d; }
    TableViewDelegate* delegate() const { return delegate_; }
    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int h);

    // The prototype of a reuse identifier.
    void registerCell(const std::string& identifier, CellFactory factory) {
        factories_[identifier] = std::move(factory);
    }
    // A reusable cell, or a new one from the registered prototype; throws for an unknown identifier.
    TableViewCell* dequeueReusableCellWithIdentifier(const std::string& identifier, const IndexPath& indexPath);
    // A reusable cell or nullptr.
    TableViewCell* dequeueReusableCellWithIdentifier(const std::string& identifier);

    // The table loads by itself the first time it is shown or asked for its counts; updates
    // before that first load simply load.
    void reloadData();
    int numberOfSections() const;
    int numberOfRowsInSection(int section) const;
    // The cell of a row on screen; nullptr for any other row.
    TableViewCell* cellForRowAtIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    std::vector<TableViewCell*> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;

    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    void insertSections(const std::vector<int>& sections, RowAnimation animation);
    void deleteSections(const std::vector<int>& sections, RowAnimation animation);
    void reloadSections(const std::vector<int>& sections, RowAnimation animation);
    // Updates whose row counts disagree with the data source; the table then reloads everything.
    int inconsistentUpdates() const { return inconsistentUpdates_; }

    void selectRowAtIndexPath(const std::optional<IndexPath>& indexPath, bool animated, ScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    // In the order the rows were selected.
    std::vector<IndexPath> indexPathsForSelectedRows() const { return selected_; }
    bool allowsMultipleSelectionDuringEditing() const { return multipleDuringEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool allow) { multipleDuringEditing_ = allow; }
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);
    void scrollToRowAtIndexPath(const IndexPath& indexPath, ScrollPosition position, bool animated);

    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& insets);
    EdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(const EdgeInsets& insets);
    QWidget* tableFooterView() const { return footerView_; }
    void setTableFooterView(QWidget* view);
    int contentOffset() const;
    void setContentOffset(int y);
    int contentHeight() const { return contentHeight_; }
    // The row's rectangle in content coordinates.
    QRect rectForRowAtIndexPath(const IndexPath& indexPath) const;

    void setEmptyListSource(EmptyListSource* source) { emptySource_ = source; }
    EmptyListSource* emptyListSource() const { return emptySource_; }
    void reloadEmptyList();
    bool isEmptyListVisible() const;
    std::string emptyListTitle() const;
    std::string emptyListDescription() const;
    QColor emptyListBackgroundColour() const;

    // As the user would: taps a row (selects, or toggles in multiple-selection editing).
    void tapRowAtIndexPath(const IndexPath& indexPath);
    // As the user would: taps the detail button of a row on screen.
    void tapAccessoryAtIndexPath(const IndexPath& indexPath);
    // How many cells the prototypes have made so far.
    int cellsCreated() const { return cellsCreated_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent*) override;

private:
    friend class TableViewCell;
    struct Section {
        int rows = 0;
        std::optional<std::string> header, footer;
        int top = 0;
    };
    int headerHeight(const Section& s) const;
    int footerHeight(const Section& s) const;
    int sectionHeight(const Section& s) const;
    std::vector<Section> readModel() const;
    void applyModel(std::vector<Section> model);
    void layoutCells();
    void enqueue(TableViewCell* cell);
    void remap(const std::function<std::optional<IndexPath>(const IndexPath&)>& map);
    std::vector<int> rowCounts() const;
    bool checkCounts(const std::vector<Section>& model, const std::vector<int>& expected);
    void recover(const char* what);
    void userTappedCell(TableViewCell* cell);
    void swipeOpened(TableViewCell* cell);
    void slideOut(const std::vector<IndexPath>& paths, RowAnimation animation);
    void fadeIn(const std::vector<IndexPath>& paths, RowAnimation animation);
    void updateEmptyList();
    bool isValid(const IndexPath& ip) const;
    void ensureLoaded() const;

    TableViewStyle style_;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    int rowHeight_ = 44;
    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<TableViewCell*>> pool_;
    std::map<IndexPath, TableViewCell*> visible_;
    std::vector<Section> sections_;
    std::vector<IndexPath> selected_;
    int contentHeight_ = 0;
    bool editing_ = false;
    bool multipleDuringEditing_ = false;
    bool inLayout_ = false;
    bool loaded_ = false;
    bool relayout_ = false;
    EdgeInsets contentInset_;
    EdgeInsets indicatorInsets_;
    QPointer<QWidget> footerView_;
    QPointer<TableViewCell> openSwipe_;
    EmptyListSource* emptySource_ = nullptr;
    QWidget* emptyView_ = nullptr;
    Label* emptyTitle_ = nullptr;
    Label* emptyDescription_ = nullptr;
    QColor emptyBackground_;
    int cellsCreated_ = 0;
    int inconsistentUpdates_ = 0;
};

}  // namespace platform::ui

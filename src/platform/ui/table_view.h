#pragma once
// A table view as on the phone: sections with header and footer titles, cells made only for the
// rows on screen and reused by identifier, row updates with animations, selection, editing with
// multiple selection, accessories, swipe buttons and an empty-list placeholder.

#include <QAbstractScrollArea>
#include <QPointer>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

struct IndexPath {
    int section = 0;
    int row = 0;
    static IndexPath forRow(int row, int section) { return IndexPath{section, row}; }
    auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewStyle { plain = 0, grouped = 1 };
enum class RowAnimation { fade = 0, right = 1, left = 2, top = 3, bottom = 4, none = 5, middle = 6, automatic = 100 };
enum class ScrollPosition { none = 0, top = 1, middle = 2, bottom = 3 };
enum class AccessoryType { none = 0, disclosureIndicator = 1, detailDisclosureButton = 2, checkmark = 3, detailButton = 4 };
enum class CellSelectionStyle { none = 0, standard = 1 };

struct EdgeInsets {
    int top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

class TableView;
class TableViewCell;

// A button behind a row, revealed by swiping the row (or dragging it) toward the leading edge,
// and offered in the row's context menu. The callback answers whether the row closes.
struct SwipeButton {
    std::string title;
    QColor backgroundColour;
    std::function<bool(TableViewCell&)> callback;
};

class TableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit TableViewCell(const std::string& reuseIdentifier = {}, QWidget* parent = nullptr);
    ~TableViewCell() override;

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Where a cell's own views go.
    QWidget* contentView() const { return content_; }
    // A title label and an image view in the content view, made on first use.
    Label* textLabel();
    ImageView* imageView();

    AccessoryType accessoryType() const { return accessory_; }
    void setAccessoryType(AccessoryType type);
    CellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(CellSelectionStyle s) { selectionStyle_ = s; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    QColor backgroundColour() const { return background_; }
    void setBackgroundColour(const QColor& c);
    // Called when the table hands the cell out again.
    virtual void prepareForReuse() {}

    void setRightButtons(std::vector<SwipeButton> buttons);
    const std::vector<SwipeButton>& rightButtons() const { return rightButtons_; }
    bool isSwipeOpen() const { return swipeOffset_ != 0; }
    void showSwipe(bool animated);
    void hideSwipe(bool animated);
    // As the user would: taps a swipe button (the row is swiped open first).
    bool tapSwipeButton(int index);
    // As the user would: taps the accessory (only the detail buttons react).
    void tapAccessory();

    TableView* tableView() const { return table_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    friend class TableView;
    friend class CellBody;
    void placeBody();
    void setSwipeOffset(int offset);
    int swipeWidth() const;
    void rebuildSwipeButtons();
    void runSwipeButton(int index);

    std::string reuseIdentifier_;
    TableView* table_ = nullptr;
    QWidget* body_;
    QWidget* editMark_;
    QWidget* content_;
    QWidget* accessoryView_;
    QWidget* swipeArea_;
    Label* textLabel_ = nullptr;
    ImageView* imageView_ = nullptr;
    AccessoryType accessory_ = AccessoryType::none;
    CellSelectionStyle selectionStyle_ = CellSelectionStyle::standard;
    QColor background_;
    bool selected_ = false;
    bool editing_ = false;
    // A grouped table's section starts or ends with this row: its lines there span the width.
    bool sectionTop_ = false;
    bool sectionBottom_ = false;
    std::vector<SwipeButton> rightButtons_;
    // Counts the times the cell went back to its table's pool: an action offered for
    // one row must not run once the cell shows another.
    std::uint64_t reuseGeneration_ = 0;
    int swipeOffset_ = 0;
    QPoint pressPos_;
    bool pressed_ = false;
    bool dragging_ = false;
    int dragStartOffset_ = 0;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int numberOfRowsInSection(TableView& tableView, int section) = 0;
    virtual TableViewCell* cellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) = 0;
    virtual std::optional<std::string> titleForHeaderInSection(TableView&, int) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooterInSection(TableView&, int) { return std::nullopt; }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual void didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath&) {}
};

// Source and delegate of the placeholder a table shows while it has no rows.
class EmptyListSource {
public:
    virtual ~EmptyListSource() = default;
    virtual std::optional<AttributedString> titleForEmptyList(TableView&) { return std::nullopt; }
    virtual std::optional<AttributedString> descriptionForEmptyList(TableView&) { return std::nullopt; }
    virtual std::optional<QColor> backgroundColourForEmptyList(TableView&) { return std::nullopt; }
    virtual bool emptyListShouldDisplay(TableView&) { return true; }
};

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
    void registerCell(const std::string& identifier, CellFactory factory) { factories_[identifier] = std::move(factory); }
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

// A controller whose view is a table and which is the table's data source and delegate. A
// static table (settings screens) gives its sections and cells once with setStaticSections.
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

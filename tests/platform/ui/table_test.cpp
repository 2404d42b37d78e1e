// The table view: cells only for rows on screen, reuse, row and section updates, selection,
// editing, accessories, swipe buttons, the placeholder and static tables.
#include <gtest/gtest.h>

#include <set>

#include "platform/ui/animation.h"
#include "platform/ui/edge_insets.h"
#include "platform/ui/empty_list_source.h"
#include "platform/ui/index_path.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/table_view_data_source.h"
#include "platform/ui/table_view_delegate.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <algorithm>

using namespace platform::ui;

namespace {

// Rows named by strings; every cell shows its row's name.
class Rows : public TableViewDataSource, public TableViewDelegate, public EmptyListSource {
public:
    // Starts with one empty section, so a fresh Rows reports one section of no rows and tests can
    // fill or index sections[0] at once.
    std::vector<std::vector<std::string>> sections{{}};
    // Tests clear and check this list. After a first load its size equals the number of cells the
    // factory made, and during scrolling it must hold only visible rows.
    std::vector<IndexPath> asked;  // cellForRowAtIndexPath calls
    std::vector<std::string> events;

    int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(sections.size()); }
    int numberOfRowsInSection(TableView&, int s) override { return static_cast<int>(sections[s].size()); }
    // Dequeues through the registered "Cell" factory, so every call may reuse a cell. Odd rows get
    // a detail button and even rows a disclosure indicator, which is why row 1 reports an
    // accessory tap and row 0 does not.
    TableViewCell* cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
        asked.push_back(ip);
        TableViewCell* cell = t.dequeueReusableCellWithIdentifier("Cell", ip);
        cell->textLabel()->setText(sections[ip.section][ip.row]);
        cell->setAccessoryType(ip.row % 2 ? AccessoryType::detailButton : AccessoryType::disclosureIndicator);
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int s) override { return "H" + std::to_string(s); }
    void didSelectRowAtIndexPath(TableView&, const IndexPath& ip) override { events.push_back("select " + key(ip)); }
    void didDeselectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        events.push_back("deselect " + key(ip));
    }
    void accessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath& ip) override {
        events.push_back("accessory " + key(ip));
    }
    std::optional<AttributedString> titleForEmptyList(TableView&) override {
        return AttributedString("لا يوجد تحميلات");
    }
    std::optional<QColor> backgroundColourForEmptyList(TableView&) override { return QColor(Qt::white); }

    // Formats an index path as section:row: section 1 row 3 gives "1:3", the form the event
    // strings are compared in.
    static std::string key(const IndexPath& ip) { return std::to_string(ip.section) + ":" + std::to_string(ip.row); }
    // Replaces the section's rows with the prefix plus an index: fill(0, 3) gives r0, r1, r2. The
    // section must already exist.
    void fill(int section, int n, const std::string& prefix = "r") {
        sections[section].clear();
        for (int i = 0; i < n; ++i) sections[section].push_back(prefix + std::to_string(i));
    }
};

class Table : public ::testing::Test {
protected:
    void SetUp() override {
        // Animation is a global switch; with it off, updates take effect at once, and tests that
        // turn it on must turn it off again.
        setAnimationsEnabled(false);
        table.resize(320, 440);  // 10 rows of 44 on screen
        // The factory counts every cell it builds in made, which tests bound to show cells are
        // reused rather than built per row.
        table.registerCell("Cell", [this] {
            ++made;
            return new TableViewCell;
        });
        table.setDataSource(&rows);
        table.setDelegate(&rows);
    }
    // Every visible cell shows the name of the row it sits at, and the table finds it there.
    void expectCellsMatchRows() {
        for (const IndexPath& ip : table.indexPathsForVisibleRows()) {
            TableViewCell* cell = table.cellForRowAtIndexPath(ip);
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->textLabel()->text(), rows.sections[ip.section][ip.row]) << Rows::key(ip);
            EXPECT_EQ(table.indexPathForCell(cell), ip);
        }
    }
    Rows rows;
    TableView table;
    int made = 0;
};

// Rows that fit in the viewport, plus two for rows cut off at the top and bottom; a 440-pixel
// viewport with 44-pixel rows gives 12.
int visibleRowCapacity(const TableView& t) { return t.viewport()->height() / t.rowHeight() + 2; }

}  // namespace

TEST_F(Table, HundredThousandRowsMakeCellsOnlyForRowsOnScreen) {
    rows.fill(0, 100000);
    rows.sections[0].shrink_to_fit();
    table.reloadData();
    const int capacity = visibleRowCapacity(table);
    EXPECT_LE(made, capacity);
    EXPECT_EQ(rows.asked.size(), static_cast<size_t>(made));
    EXPECT_NE(table.cellForRowAtIndexPath({0, 0}), nullptr);
    // Row 5000 lies far below the first screen, so it has no cell.
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 5000}), nullptr);

    const int before = made;
    // 300 steps of 37 pixels scroll 11100 pixels, about 252 rows. Each step is shorter than a row,
    // so every step brings some row into view, and the data source may be asked only for rows that
    // are then visible.
    for (int step = 1; step <= 300; ++step) {
        rows.asked.clear();
        table.setContentOffset(step * 37);
        const auto visible = table.indexPathsForVisibleRows();
        const std::set<IndexPath> shown(visible.begin(), visible.end());
        for (const IndexPath& ip : rows.asked) EXPECT_TRUE(shown.count(ip)) << "asked for off-screen row " << ip.row;
        ASSERT_LE(static_cast<int>(visible.size()), capacity);
    }
    // Scrolling reuses: at most one screen's worth of extra cells, however far it goes.
    EXPECT_LE(made, before + 2);
    expectCellsMatchRows();

    // Jumping to the last row without animation must give it a cell and take row 0's away, still
    // within the same cell budget.
    table.scrollToRowAtIndexPath({0, 99999}, ScrollPosition::bottom, false);
    EXPECT_NE(table.cellForRowAtIndexPath({0, 99999}), nullptr);
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_LE(made, before + 2);
}

TEST_F(Table, InsertAndDeleteKeepCellsOnTheirRows) {
    // Each case edits the data source and then announces the same change to the table; expected
    // holds the text of the first rows, each of which must have a cell.
    struct Case {
        const char* name;
        std::function<void(Rows&, TableView&)> update;
        std::vector<std::string> expected;  // the first rows afterwards
    };
    const std::vector<Case> cases = {
        {"insert at top",
         [](Rows& r, TableView& t) {
             r.sections[0].insert(r.sections[0].begin(), "new");
             t.insertRowsAtIndexPaths({{0, 0}}, RowAnimation::fade);
         },
         {"new", "r0", "r1"}},
        {"insert two inside",
         [](Rows& r, TableView& t) {
             r.sections[0].insert(r.sections[0].begin() + 1, "a");
             r.sections[0].insert(r.sections[0].begin() + 3, "b");
             // The index paths name positions in the new list and are given out of order: after
             // both inserts "a" sits at 1 and "b" at 3, giving r0, a, r1, b, r2.
             t.insertRowsAtIndexPaths({{0, 3}, {0, 1}}, RowAnimation::fade);
         },
         {"r0", "a", "r1", "b", "r2"}},
        {"delete first",
         [](Rows& r, TableView& t) {
             r.sections[0].erase(r.sections[0].begin());
             t.deleteRowsAtIndexPaths({{0, 0}}, RowAnimation::left);
         },
         {"r1", "r2"}},
        {"delete two apart",
         [](Rows& r, TableView& t) {
             // The data is erased from the higher index first, so that index 1 still means r1. The
             // announced paths name the old positions, r1 and r3, leaving r0, r2, r4, r5.
             r.sections[0].erase(r.sections[0].begin() + 3);
             r.sections[0].erase(r.sections[0].begin() + 1);
             t.deleteRowsAtIndexPaths({{0, 1}, {0, 3}}, RowAnimation::left);
         },
         {"r0", "r2", "r4", "r5"}},
        {"reload one",
         [](Rows& r, TableView& t) {
             r.sections[0][2] = "changed";
             t.reloadRowsAtIndexPaths({{0, 2}}, RowAnimation::none);
         },
         {"r0", "r1", "changed", "r3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rows.fill(0, 30);
        table.reloadData();
        const int before = made;
        c.update(rows, table);
        // Zero means the table accepted the announced change as matching the data source.
        EXPECT_EQ(table.inconsistentUpdates(), 0);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            TableViewCell* cell = table.cellForRowAtIndexPath({0, static_cast<int>(i)});
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->textLabel()->text(), c.expected[i]);
        }
        expectCellsMatchRows();
        // An update may build at most two more cells.
        EXPECT_LE(made, before + 2);
    }
}

TEST_F(Table, AnimatedUpdatesLeaveNothingBehind) {
    // Turned off again at the end, since the switch outlasts this test.
    setAnimationsEnabled(true);
    rows.fill(0, 6);
    table.reloadData();
    rows.sections[0].erase(rows.sections[0].begin() + 1);
    table.deleteRowsAtIndexPaths({{0, 1}}, RowAnimation::left);
    rows.sections[0].insert(rows.sections[0].begin(), "new");
    table.insertRowsAtIndexPaths({{0, 0}}, RowAnimation::fade);
    // The rows are in place at once; only the pictures move.
    expectCellsMatchRows();
    // While the animations run, exactly one label sits directly in the viewport, the picture that
    // moves; the rows themselves are already final.
    EXPECT_EQ(table.viewport()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size(), 1);
    // Spins the main queue until the label is gone and the inserted row's cell no longer carries a
    // graphics effect, which shows that both animations have ended.
    EXPECT_TRUE(platform::ui::testkit::runMainQueueUntil([&] {
        return table.viewport()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).isEmpty() &&
               table.cellForRowAtIndexPath({0, 0})->graphicsEffect() == nullptr;
    }));
    setAnimationsEnabled(false);
}

TEST_F(Table, UpdatesBeforeTheFirstLoadJustLoad) {
    rows.fill(0, 3);
    rows.sections[0].push_back("added");
    // No reloadData came first, so this insert is the first load: the table reads all 4 rows from
    // the data source and counts nothing as inconsistent.
    table.insertRowsAtIndexPaths({{0, 3}}, RowAnimation::fade);
    EXPECT_EQ(table.inconsistentUpdates(), 0);
    EXPECT_EQ(table.numberOfRowsInSection(0), 4);
    expectCellsMatchRows();
}

TEST_F(Table, UpdateThatDisagreesWithTheDataSourceReloads) {
    rows.fill(0, 5);
    table.reloadData();
    // The row is announced but the data source was not changed.
    table.insertRowsAtIndexPaths({{0, 5}}, RowAnimation::fade);
    EXPECT_EQ(table.inconsistentUpdates(), 1);
    EXPECT_EQ(table.numberOfRowsInSection(0), 5);
    // A row index outside the new count is refused too.
    rows.sections[0].push_back("x");
    // With 6 rows, valid new indices run from 0 to 5; row 9 is refused, raising the count to 2.
    table.insertRowsAtIndexPaths({{0, 9}}, RowAnimation::fade);
    EXPECT_EQ(table.inconsistentUpdates(), 2);
    expectCellsMatchRows();
}

TEST_F(Table, SectionsInsertAndDeleteShiftTheRowsBelow) {
    rows.sections = {{"a0", "a1"}, {"b0", "b1"}};
    table.reloadData();
    // Selects b1 at 1:1 from code; the next steps follow this selection through the section
    // changes.
    table.selectRowAtIndexPath(IndexPath{1, 1}, false, ScrollPosition::none);

    rows.sections.insert(rows.sections.begin() + 1, {"n0"});
    // The new section at 1 pushes the b section to index 2, so the selection moves from 1:1 to
    // 2:1.
    table.insertSections({1}, RowAnimation::fade);
    EXPECT_EQ(table.numberOfSections(), 3);
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{2, 1}));
    expectCellsMatchRows();

    rows.sections.erase(rows.sections.begin());
    // Removing section 0 shifts every section up one: the selection goes from 2:1 to 1:1, and
    // section 0 now holds n0.
    table.deleteSections({0}, RowAnimation::fade);
    EXPECT_EQ(table.numberOfSections(), 2);
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{1, 1}));
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 0})->textLabel()->text(), "n0");
    EXPECT_EQ(table.inconsistentUpdates(), 0);
    expectCellsMatchRows();
}

TEST_F(Table, SelectionFollowsItsRowThroughDeletes) {
    rows.fill(0, 10);
    table.reloadData();
    table.tapRowAtIndexPath({0, 5});
    rows.sections[0].erase(rows.sections[0].begin() + 2);
    // Row 2 lies above the selected row 5, so the selection moves up one to row 4, and that cell
    // shows as selected.
    table.deleteRowsAtIndexPaths({{0, 2}}, RowAnimation::left);
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 4}));
    EXPECT_TRUE(table.cellForRowAtIndexPath({0, 4})->isSelected());
    // Deleting the selected row drops the selection.
    rows.sections[0].erase(rows.sections[0].begin() + 4);
    table.deleteRowsAtIndexPaths({{0, 4}}, RowAnimation::left);
    EXPECT_FALSE(table.indexPathForSelectedRow());
    // reloadData clears the selection.
    table.tapRowAtIndexPath({0, 1});
    table.reloadData();
    EXPECT_TRUE(table.indexPathsForSelectedRows().empty());
}

TEST_F(Table, TapsSelectOneRowOutsideEditingAndToggleRowsInEditing) {
    rows.fill(0, 10);
    table.reloadData();
    table.tapRowAtIndexPath({0, 1});
    table.tapRowAtIndexPath({0, 3});
    // Outside editing, a second tap first deselects the old row, so the delegate hears select,
    // deselect, select in that order and one row stays selected.
    EXPECT_EQ(rows.events, (std::vector<std::string>{"select 0:1", "deselect 0:1", "select 0:3"}));
    EXPECT_EQ(table.indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 3}}));

    rows.events.clear();
    table.setAllowsMultipleSelectionDuringEditing(true);
    table.setEditing(true, true);
    EXPECT_TRUE(table.indexPathsForSelectedRows().empty());  // entering editing clears
    EXPECT_TRUE(table.cellForRowAtIndexPath({0, 0})->isEditing());
    table.tapRowAtIndexPath({0, 4});
    table.tapRowAtIndexPath({0, 2});
    table.tapRowAtIndexPath({0, 7});
    // A second tap on row 2 toggles it off, leaving rows 4 and 7 selected.
    table.tapRowAtIndexPath({0, 2});
    EXPECT_EQ(rows.events, (std::vector<std::string>{"select 0:4", "select 0:2", "select 0:7", "deselect 0:2"}));
    EXPECT_EQ(table.indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 4}, {0, 7}}));
    EXPECT_TRUE(table.cellForRowAtIndexPath({0, 7})->isSelected());

    // Leaving editing clears the selection and takes the cells out of editing state.
    table.setEditing(false, true);
    EXPECT_TRUE(table.indexPathsForSelectedRows().empty());
    EXPECT_FALSE(table.cellForRowAtIndexPath({0, 7})->isSelected());
    EXPECT_FALSE(table.cellForRowAtIndexPath({0, 7})->isEditing());

    // Without multiple selection, editing ignores taps.
    rows.events.clear();
    table.setAllowsMultipleSelectionDuringEditing(false);
    // Editing is entered without animation; with multiple selection off, the tap on row 1 reaches
    // no delegate method.
    table.setEditing(true, false);
    table.tapRowAtIndexPath({0, 1});
    EXPECT_TRUE(rows.events.empty());
}

TEST_F(Table, SelectWithScrollPositionBringsTheRowOnScreen) {
    rows.fill(0, 1000);
    table.reloadData();
    // Row 600 starts far off screen; the middle scroll position brings it to the viewport's
    // middle, checked to within one row height.
    table.selectRowAtIndexPath(IndexPath{0, 600}, true, ScrollPosition::middle);
    TableViewCell* cell = table.cellForRowAtIndexPath({0, 600});
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_NEAR(cell->geometry().center().y(), table.viewport()->height() / 2, table.rowHeight());
    table.deselectRowAtIndexPath({0, 600}, true);
    EXPECT_FALSE(cell->isSelected());
    EXPECT_TRUE(rows.events.empty());  // selection from code tells no delegate
}

TEST_F(Table, OnlyDetailButtonsReportAccessoryTaps) {
    rows.fill(0, 4);
    table.reloadData();
    table.tapAccessoryAtIndexPath({0, 0});  // disclosure indicator
    table.tapAccessoryAtIndexPath({0, 1});  // detail button
    EXPECT_EQ(rows.events, (std::vector<std::string>{"accessory 0:1"}));
}

TEST_F(Table, SwipeButtonsActOnTheRowTheCellShowsNow) {
    rows.fill(0, 5);
    table.reloadData();
    std::vector<std::string> acted;
    // The cell for row 2 is taken before the insert. Afterwards it shows the same row, now at
    // index 3, which is why the rename reports 0:3.
    TableViewCell* cell = table.cellForRowAtIndexPath({0, 2});
    // An action returning true closes the swipe; one returning false leaves it open.
    cell->setRightButtons({
        {"rename", QColor(Qt::gray),
         [&](TableViewCell& c) {
             acted.push_back("rename " + Rows::key(*table.indexPathForCell(&c)));
             return true;
         }},
        {"keep", QColor(Qt::gray),
         [&](TableViewCell&) {
             acted.push_back("keep");
             return false;
         }},
    });
    // The list changes under the row before the tap.
    rows.sections[0].insert(rows.sections[0].begin(), "new");
    table.insertRowsAtIndexPaths({{0, 0}}, RowAnimation::fade);
    // tapSwipeButton reports whether a button exists at that index; there are two, so index 2 runs
    // nothing and returns false.
    EXPECT_TRUE(cell->tapSwipeButton(0));
    EXPECT_FALSE(cell->isSwipeOpen());
    EXPECT_TRUE(cell->tapSwipeButton(1));
    EXPECT_TRUE(cell->isSwipeOpen());
    EXPECT_FALSE(cell->tapSwipeButton(2));
    EXPECT_EQ(acted, (std::vector<std::string>{"rename 0:3", "keep"}));
    // A tap on an open row closes it instead of selecting it.
    cell->hideSwipe(false);
    table.setEditing(true, false);
    EXPECT_FALSE(cell->tapSwipeButton(0));
}

TEST_F(Table, ContextMenuActsOnlyOnTheRowItWasOpenedFor) {
    struct Case {
        bool reloadWhileOpen;
        std::vector<std::string> expected;
    };
    // Without a reload the action runs for row 0; after a reload while the menu is open, it runs
    // for nothing.
    const Case cases[] = {{false, {"delete 0:0"}}, {true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reloadWhileOpen);
        rows.fill(0, 5);
        table.reloadData();
        table.show();
        std::vector<std::string> acted;
        TableViewCell* cell = table.cellForRowAtIndexPath({0, 0});
        ASSERT_TRUE(cell);
        cell->setRightButtons({{"delete", QColor(Qt::red), [&](TableViewCell& x) {
                                    acted.push_back("delete " + Rows::key(*table.indexPathForCell(&x)));
                                    return true;
                                }}});
        // While the menu is open the list reloads (its rows hand their cells round), then the
        // user picks the action.
        QTimer::singleShot(50, [&] {
            if (c.reloadWhileOpen) {
                // Reversing r0 to r4 and reloading hands the table's cells round among the rows
                // before the action is picked.
                std::reverse(rows.sections[0].begin(), rows.sections[0].end());
                table.reloadData();
            }
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_TRUE(menu);
            ASSERT_FALSE(menu->actions().isEmpty());
            menu->actions().front()->trigger();
            menu->close();
        });
        // A mouse context-menu event at (10, 10) in the cell, with the matching global position,
        // opens the menu.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), cell->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(cell, &event);
        EXPECT_EQ(acted, c.expected);
        table.hide();
    }
}

TEST_F(Table, PlaceholderShowsWhileTheTableHasNoRows) {
    // With section 0 empty, the placeholder shows Rows' title and white background.
    table.setEmptyListSource(&rows);
    table.reloadData();
    EXPECT_TRUE(table.isEmptyListVisible());
    EXPECT_EQ(table.emptyListTitle(), "لا يوجد تحميلات");
    EXPECT_EQ(table.emptyListBackgroundColour(), QColor(Qt::white));
    rows.sections[0].push_back("one");
    table.insertRowsAtIndexPaths({{0, 0}}, RowAnimation::fade);
    EXPECT_FALSE(table.isEmptyListVisible());
    rows.sections[0].clear();
    table.deleteRowsAtIndexPaths({{0, 0}}, RowAnimation::left);
    EXPECT_TRUE(table.isEmptyListVisible());
}

TEST_F(Table, InsetsAndFooterExtendTheContent) {
    rows.fill(0, 3);
    table.reloadData();
    const int plain = table.contentHeight();
    // An inset of 93 adds exactly 93 to the content height.
    table.setContentInset(EdgeInsets{0, 0, 93, 0});
    EXPECT_EQ(table.contentHeight(), plain + 93);
    auto* footer = new QWidget;
    // A footer of zero height leaves the content height where the inset put it.
    footer->resize(10, 0);
    table.setTableFooterView(footer);
    EXPECT_EQ(table.tableFooterView(), footer);
    EXPECT_EQ(table.contentHeight(), plain + 93);
}

TEST_F(Table, UnknownReuseIdentifierIsAnError) {
    // Without an index path, an unknown identifier yields null; with one, it throws
    // std::invalid_argument.
    EXPECT_EQ(table.dequeueReusableCellWithIdentifier("Nope"), nullptr);
    EXPECT_THROW(table.dequeueReusableCellWithIdentifier("Nope", IndexPath{0, 0}), std::invalid_argument);
}

namespace {
// A grouped static table whose cells are built in viewDidLoad and which reports taps to the test
// through tapped.
class Settings : public TableViewController {
public:
    Settings() : TableViewController(TableViewStyle::grouped) {}
    std::vector<IndexPath> tapped;
    void viewDidLoad() override {
        tableView()->setRowHeight(50);
        auto* a = new TableViewCell;
        a->textLabel()->setText("player");
        auto* b = new TableViewCell;
        b->textLabel()->setText("method");
        auto* c = new TableViewCell;
        c->textLabel()->setText("about");
        // Each section gives a header, a footer and its cells; section 0's footer is an empty
        // string and section 1's is none, which the test tells apart.
        setStaticSections(
            {{"إعدادات المشغل", "", {a}}, {"اعدادات التحميل", std::nullopt, {b}}, {std::nullopt, std::nullopt, {c}}});
    }
    void didSelectRowAtIndexPath(TableView& t, const IndexPath& ip) override {
        t.deselectRowAtIndexPath(ip, true);
        tapped.push_back(ip);
    }
};
}  // namespace

TEST(StaticTable, SectionsTitlesAndTaps) {
    setAnimationsEnabled(false);
    auto s = std::make_shared<Settings>();
    Window window;
    window.setRootViewController(s);
    // Showing the window loads the controller's view, so viewDidLoad builds the sections and the
    // table loads without reloadData.
    window.makeKeyAndVisible();
    TableView* t = s->tableView();
    // Shown, the table has loaded by itself.
    ASSERT_NE(t->cellForRowAtIndexPath({0, 0}), nullptr);
    ASSERT_EQ(t->numberOfSections(), 3);
    EXPECT_EQ(s->titleForHeaderInSection(*t, 0), "إعدادات المشغل");
    EXPECT_EQ(s->titleForFooterInSection(*t, 0), "");
    EXPECT_EQ(s->titleForFooterInSection(*t, 1), std::nullopt);
    EXPECT_EQ(t->rowHeight(), 50);
    EXPECT_EQ(t->cellForRowAtIndexPath({2, 0})->textLabel()->text(), "about");
    t->tapRowAtIndexPath({2, 0});
    EXPECT_EQ(s->tapped, (std::vector<IndexPath>{{2, 0}}));
    EXPECT_FALSE(t->indexPathForSelectedRow());
    t->reloadData();  // static cells come back, not copies
    EXPECT_EQ(t->cellForRowAtIndexPath({2, 0})->textLabel()->text(), "about");
    // The static cells were built directly, not through a registered factory, so the table counts
    // none as created, even after reloadData.
    EXPECT_EQ(t->cellsCreated(), 0);
}

// Navigation items in the bar, the drawer toolbar, and swiping a row open by dragging it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/button.h"
#include "platform/ui/drawer_toolbar.h"
#include "platform/ui/index_path.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/table_view_data_source.h"
#include "platform/ui/table_view_delegate.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

using namespace platform::ui;

TEST(Bars, NavigationBarShowsTheTopItemAndFollowsItsChanges) {
    // There is no fixture in this file, so each test switches animations off itself before
    // building its views.
    setAnimationsEnabled(false);
    Window window;
    auto first = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(first);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    // The bar belongs to the navigation controller. The test only keeps a pointer to read what it
    // shows.
    NavigationBar* bar = nav->navigationBar();

    first->setTitle("اختيار المسار");
    first->navigationItem().setPrompt("نسخ 3 ملفات");
    int cancels = 0;
    auto cancel = BarButtonItem::withImage(Image::named("icon_cross.png"), BarButtonItemStyle::plain,
                                           [&](BarButtonItem&) { ++cancels; });
    first->navigationItem().setLeftBarButtonItem(cancel);
    EXPECT_EQ(bar->titleText(), "اختيار المسار");
    EXPECT_EQ(bar->promptText(), "نسخ 3 ملفات");
    ASSERT_TRUE(cancel->view());
    // Tapping the item's own widget, as a user would, rather than calling the item, checks that
    // the bar wired the widget to the item's handler.
    static_cast<Button*>(cancel->view())->tap();
    EXPECT_EQ(cancels, 1);

    // A pushed level without its own left item gets the back button.
    auto second = std::make_shared<ViewController>();
    second->setTitle("sub");
    nav->pushViewController(second, true);
    EXPECT_EQ(bar->titleText(), "sub");
    // The prompt belongs to the first level's navigation item, so the pushed level shows none.
    EXPECT_EQ(bar->promptText(), "");
    EXPECT_TRUE(bar->isBackButtonShown());
    // Setting a left item on the level already on top updates the bar at once, and the item takes
    // the back button's place.
    second->navigationItem().setLeftBarButtonItem(BarButtonItem::withTitle("x", BarButtonItemStyle::plain, {}));
    EXPECT_FALSE(bar->isBackButtonShown());
}

TEST(Bars, DrawerSlidesOutUnderTheBarAndMovesTheRowsDown) {
    setAnimationsEnabled(false);
    Window window;
    auto list = std::make_shared<TableViewController>();
    auto nav = std::make_shared<NavigationController>(list);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();

    DrawerToolbar drawer;
    // Attaching the table lets the drawer change its content inset when it shows and hides.
    drawer.setScrollView(list->tableView());
    int deletes = 0;
    auto del = BarButtonItem::withImage(Image::named("icon_delete"), BarButtonItemStyle::plain,
                                        [&](BarButtonItem&) { ++deletes; });
    drawer.setItems({del, BarButtonItem::flexibleSpace()}, true);
    // Setting items alone does not show the drawer.
    EXPECT_FALSE(drawer.isVisible());

    // The starting inset is kept so each later check can compare against it.
    const int top = list->tableView()->contentInset().top;
    drawer.showFromNavigationBar(nav->navigationBar(), true);
    EXPECT_TRUE(drawer.isVisible());
    EXPECT_TRUE(drawer.toolbar()->isVisible());
    // geometry().bottom() is the bar's last row (top + height - 1), so the +1 puts the toolbar's
    // top directly under the bar.
    EXPECT_EQ(drawer.toolbar()->y(), nav->navigationBar()->geometry().bottom() + 1);
    EXPECT_EQ(list->tableView()->contentInset().top, top + drawer.toolbar()->height());
    EXPECT_TRUE(del->tap());
    EXPECT_EQ(deletes, 1);

    // If a second show added the inset again, hiding would remove it only once and leave the rows
    // pushed down.
    drawer.showFromNavigationBar(nav->navigationBar(), true);  // twice adds the inset once
    EXPECT_EQ(list->tableView()->contentInset().top, top + drawer.toolbar()->height());
    drawer.hideAnimated(true);
    EXPECT_FALSE(drawer.isVisible());
    EXPECT_FALSE(drawer.toolbar()->isVisible());
    // Hiding puts the inset back to exactly its starting value.
    EXPECT_EQ(list->tableView()->contentInset().top, top);
}

namespace {
// The data source reports three rows. Every cell gets a single right-hand swipe button whose
// handler returns true, and the row 0 cell is kept for the tests to drag.
class OneRow : public TableViewDataSource {
public:
    TableViewCell* cell = nullptr;
    int numberOfRowsInSection(TableView&, int) override { return 3; }
    TableViewCell* cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
        // "C" must have been registered on the table before reloadData, or there is nothing to
        // dequeue.
        TableViewCell* c = t.dequeueReusableCellWithIdentifier("C", ip);
        c->setRightButtons({{"نسخ", QColor(Qt::gray), [](TableViewCell&) { return true; }}});
        if (ip.row == 0) cell = c;
        return c;
    }
};

// Sends a left-button press at fromX, moves in 10-pixel steps and a release at toX, all at the
// widget's vertical middle. For example, 300 to 250 sends moves at 300, 290, 280, 270 and 260,
// then the release at 250. With equal ends there are no moves, which makes it a tap.
void drag(QWidget* w, int fromX, int toX) {
    const QPointF y(0, w->height() / 2.0);
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF at(x, y.y());
        // The button is LeftButton for every event, while the held-buttons state is LeftButton for
        // press and move and NoButton on release, as for a real left click.
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, fromX, Qt::LeftButton);
    for (int x = fromX; x != toX; x += (toX > fromX ? 10 : -10)) send(QEvent::MouseMove, x, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, toX, Qt::NoButton);
}
}  // namespace

TEST(Bars, DraggingARowRevealsItsButtonsAndATapClosesThem) {
    setAnimationsEnabled(false);
    OneRow source;
    TableView table;
    table.registerCell("C", [] { return new TableViewCell; });
    table.setDataSource(&source);
    // At 320 wide, a 50-pixel drag from x 300 is too short to open the row, while a 150-pixel drag
    // opens it.
    table.resize(320, 200);
    table.reloadData();
    ASSERT_TRUE(source.cell);
    drag(source.cell, 300, 250);  // not far enough: springs back
    EXPECT_FALSE(source.cell->isSwipeOpen());
    drag(source.cell, 300, 150);
    EXPECT_TRUE(source.cell->isSwipeOpen());
    drag(source.cell, 100, 100);  // a tap on the open row closes it, selecting nothing
    EXPECT_FALSE(source.cell->isSwipeOpen());
    // The tap that closed the row selected nothing.
    EXPECT_FALSE(table.indexPathForSelectedRow());
    drag(source.cell, 100, 100);
    // With the row closed, the same tap now selects the first row of the first section.
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 0}));
}

TEST(Bars, AControlInsideARowTakesItsOwnClicks) {
    setAnimationsEnabled(false);
    // One local object is both data source and delegate, so it can count row selections.
    class Settings : public TableViewDataSource, public TableViewDelegate {
    public:
        // The same cell is returned for every request, and the control is parented to its content
        // view.
        TableViewCell* cell = new TableViewCell;
        SegmentedControl* control = new SegmentedControl({"a", "b"}, cell->contentView());
        int selected = 0;
        int numberOfRowsInSection(TableView&, int) override { return 1; }
        TableViewCell* cellForRowAtIndexPath(TableView&, const IndexPath&) override { return cell; }
        void didSelectRowAtIndexPath(TableView&, const IndexPath&) override { ++selected; }
    } settings;
    TableView table;
    table.setDataSource(&settings);
    table.setDelegate(&settings);
    table.resize(320, 200);
    table.reloadData();
    settings.control->setGeometry(10, 5, 200, 30);
    settings.control->setSelectedSegmentIndex(0);
    const QWidget* w = settings.control;
    // The second segment lies on the right in left-to-right layout and on the left in
    // right-to-left. x 160 or 40 inside the 200-wide control, at y 15 in its 30-pixel height, hits
    // it either way.
    const QPoint right = settings.control->layoutDirection() == Qt::RightToLeft ? QPoint(40, 15) : QPoint(160, 15);
    drag(const_cast<QWidget*>(w), right.x(), right.x());
    EXPECT_EQ(settings.control->selectedSegmentIndex(), 1);
    // The row's delegate saw no selection, so the click stayed with the control.
    EXPECT_EQ(settings.selected, 0);
}

TEST(Bars, RowsSpanTheWholeTable) {
    setAnimationsEnabled(false);
    for (auto [style, direction] :
         {std::pair{TableViewStyle::plain, Qt::LeftToRight}, std::pair{TableViewStyle::grouped, Qt::RightToLeft}}) {
        // The layout direction is application-wide. It is set back to left-to-right after the loop
        // so later tests start there.
        qApp->setLayoutDirection(direction);
        Window window;
        auto list = std::make_shared<TableViewController>(style);
        auto* cell = new TableViewCell;
        list->setStaticSections({{"h", std::nullopt, {cell}}});
        // In a tab that comes on screen after the window.
        auto tabs = std::make_shared<TabBarController>();
        tabs->setViewControllers({std::make_shared<ViewController>(), std::make_shared<NavigationController>(list)});
        window.setRootViewController(tabs);
        window.makeKeyAndVisible();
        // Switching tabs after the window is shown is meant to lay the table out only once its tab
        // comes on screen.
        tabs->tapTab(1);
        TableView* t = list->tableView();
        EXPECT_EQ(t->width(), window.width());
        EXPECT_EQ(t->viewport()->width(), t->width());
        // The cell starts at x 0 and spans the viewport's full width, at the table's row height.
        EXPECT_EQ(cell->geometry(), QRect(0, cell->y(), t->viewport()->width(), t->rowHeight()));
        // The row's own background reaches both edges.
        const QImage img = window.grab().toImage();
        const QPoint at = cell->mapTo(&window, QPoint(0, cell->height() / 2));
        EXPECT_EQ(img.pixelColor(at.x() + 2, at.y()), QColor(Qt::white));
        // The last pixel column is width - 1, so width - 3 samples two pixels in from the far
        // edge, mirroring the + 2 at the near edge.
        EXPECT_EQ(img.pixelColor(at.x() + cell->width() - 3, at.y()), QColor(Qt::white));
    }
    qApp->setLayoutDirection(Qt::LeftToRight);
}

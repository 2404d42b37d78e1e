#pragma once
// A toolbar that slides out under a navigation bar, over the top of the content; the scroll
// view it is attached to moves its rows down while it is out.

#include <QObject>
#include <QPointer>

#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/table_view.h"
#include "platform/ui/toolbar.h"

namespace platform::ui {

class NavigationBar;

class DrawerToolbar : public QObject {
    Q_OBJECT
public:
    DrawerToolbar();
    ~DrawerToolbar() override;

    void setScrollView(TableView* scrollView) { scrollView_ = scrollView; }
    TableView* scrollView() const { return scrollView_; }
    void setItems(BarButtonItems items, bool animated);
    const BarButtonItems& items() const { return toolbar_->items(); }

    void showFromNavigationBar(NavigationBar* bar, bool animated);
    void hideAnimated(bool animated);
    bool isVisible() const { return visible_; }
    Toolbar* toolbar() const { return toolbar_; }

private:
    void place();
    QPointer<Toolbar> toolbar_;
    QPointer<TableView> scrollView_;
    QPointer<NavigationBar> bar_;
    bool visible_ = false;
    int addedInset_ = 0;
};

}  // namespace platform::ui

/*
 * Shows and hides a toolbar that slides out from under a navigation bar, and pushes the attached
 * table's content down by the toolbar's height while it is out. The toolbar starts hidden and
 * unparented; showFromNavigationBar records the bar, moves the toolbar into the bar's parent just
 * below it and slides it down. hideAnimated undoes the inset and slides it back up, hiding it at
 * the end. `visible_` keeps each call from repeating.
 */
#include "platform/ui/drawer_toolbar.h"

#include <QEvent>

#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/edge_insets.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/toolbar.h"

namespace platform::ui {

DrawerToolbar::DrawerToolbar() : toolbar_(new Toolbar) { toolbar_->hide(); }

DrawerToolbar::~DrawerToolbar() {
    // Deleted only if still alive, since the host widget it was reparented into may already have
    // destroyed it.
    if (toolbar_) delete toolbar_.data();
}

void DrawerToolbar::setItems(BarButtonItems items, bool animated) { toolbar_->setItems(std::move(items), animated); }

void DrawerToolbar::place() {
    if (!bar_ || !toolbar_) return;
    QWidget* host = bar_->parentWidget();
    if (toolbar_->parentWidget() != host) toolbar_->setParent(host);
    // QRect::bottom() is the last row inside the bar, so the toolbar's top edge is one pixel below
    // it.
    toolbar_->setGeometry(bar_->x(), bar_->geometry().bottom() + 1, bar_->width(), toolbar_->height());
}

void DrawerToolbar::showFromNavigationBar(NavigationBar* bar, bool animated) {
    if (!bar || visible_) return;
    bar_ = bar;
    visible_ = true;
    place();
    toolbar_->show();
    toolbar_->raise();
    if (scrollView_) {
        // The amount added is remembered, so hiding removes exactly that even if the toolbar's
        // height changes meanwhile.
        addedInset_ = toolbar_->height();
        EdgeInsets inset = scrollView_->contentInset();
        inset.top += addedInset_;
        scrollView_->setContentInset(inset);
    }
    const int top = toolbar_->y();
    const int h = toolbar_->height();
    QPointer<Toolbar> t = toolbar_;
    animate(toolbar_, animated,
            [t, top, h](double s) {
                // At s = 0 the toolbar sits one full height above its place, behind the bar; at s
                // = 1 it is in place.
                if (t) t->move(t->x(), top - static_cast<int>((1.0 - s) * h));
            },
            {});
}

void DrawerToolbar::hideAnimated(bool animated) {
    if (!visible_) return;
    visible_ = false;
    if (scrollView_ && addedInset_) {
        EdgeInsets inset = scrollView_->contentInset();
        inset.top -= addedInset_;
        scrollView_->setContentInset(inset);
        addedInset_ = 0;
    }
    const int top = toolbar_->y();
    const int h = toolbar_->height();
    QPointer<Toolbar> t = toolbar_;
    animate(
        toolbar_, animated,
        [t, top, h](double s) {
            if (t) t->move(t->x(), top - static_cast<int>(s * h));
        },
        [t, top, this] {
            // A show that came in while sliding away keeps the toolbar; otherwise it is hidden and
            // put back at its resting y for the next show.
            if (!t || visible_) return;
            t->hide();
            t->move(t->x(), top);
        });
}

}  // namespace platform::ui

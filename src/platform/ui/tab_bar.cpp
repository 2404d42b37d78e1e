/*
 * Draws one tab per view controller of the owning TabBarController, the selected one in the tint,
 * and turns a release inside a tab into setSelectedIndex on the owner. Keeping no state of its
 * own, it reads list and selection from the owner on every paint, so refresh only repaints.
 */
#include "platform/ui/tab_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "platform/ui/look.h"
#include "platform/ui/tab_bar_controller.h"

namespace platform::ui {

TabBar::TabBar(TabBarController* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setFixedHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(look::systemFont(11));
}

void TabBar::refresh() { update(); }

QRect TabBar::tabRect(int index) const {
    // No controllers counts as one, so the division never is by zero; leftover pixels stay blank
    // at the end: 100 wide in three gives tabs of 33 and one pixel over.
    const int n = std::max<int>(1, owner_->viewControllers().size());
    const int w = width() / n;
    const int visual = layoutDirection() == Qt::RightToLeft ? n - 1 - index : index;
    return QRect(visual * w, 0, w, height());
}

void TabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), look::barBackground());
    p.setPen(look::separator());
    p.drawLine(0, 0, width(), 0);
    const auto& vcs = owner_->viewControllers();
    for (int i = 0; i < static_cast<int>(vcs.size()); ++i) {
        const QRect r = tabRect(i);
        const QColor colour = i == owner_->selectedIndex() ? look::tint() : look::systemGray();
        const TabBarItem& item = vcs[i]->tabBarItem();
        if (!item.image.isNull()) {
            const QSize s(26, 26);
            // A 26-pixel icon centred 5 below the top, drawn as a template in the tab's colour;
            // the title gets the 18-pixel strip from 32 down.
            p.drawPixmap(QPoint(r.center().x() - 13, r.top() + 5),
                         item.image.withRenderingMode(ImageRenderingMode::alwaysTemplate)
                             .pixmap(s, colour, devicePixelRatioF()));
        }
        p.setPen(colour);
        p.drawText(QRect(r.left(), r.top() + 32, r.width(), 18), Qt::AlignCenter, QString::fromStdString(item.title));
    }
}

void TabBar::mouseReleaseEvent(QMouseEvent* e) {
    for (int i = 0; i < static_cast<int>(owner_->viewControllers().size()); ++i)
        if (tabRect(i).contains(e->position().toPoint())) owner_->setSelectedIndex(i);
}

}  // namespace platform::ui

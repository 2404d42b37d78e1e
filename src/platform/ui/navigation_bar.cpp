/*
 * Builds the top bar of a NavigationController and rebuilds its content from the top controller's
 * NavigationItem on each refresh. refresh listens to that item's changed signal, so any setter on
 * the item refreshes the bar again; the owner also calls refresh after each push, pop and
 * transition. The bar button widgets are made anew each time, and in the side rows only the back
 * button survives a refresh.
 */
#include "platform/ui/navigation_bar.h"

#include <QGridLayout>
#include <QPainter>
#include <QWidget>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"

namespace platform::ui {

NavigationBar::NavigationBar(NavigationController* owner, QWidget* parent)
    : QWidget(parent),
      owner_(owner),
      prompt_(new Label(this)),
      title_(new Label(this)),
      leading_(new QWidget(this)),
      trailing_(new QWidget(this)),
      back_(new Button(this)) {
    // Row 0 holds the prompt across all three columns; row 1 holds the leading buttons, the title
    // and the trailing buttons.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 2, 8, 2);
    grid->setSpacing(0);
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setFont(look::systemFont(13));
    prompt_->setTextColour(look::secondaryLabel());
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(look::boldSystemFont(17));
    for (QWidget* side : {leading_, trailing_}) {
        auto* row = new QHBoxLayout(side);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
    }
    // The back button stays the first widget of the leading row; left bar buttons are added after
    // it.
    back_->setTitle("رجوع");
    back_->addAction([this](Button&) { owner_->tapBackButton(); });
    static_cast<QHBoxLayout*>(leading_->layout())->addWidget(back_);
    grid->addWidget(prompt_, 0, 0, 1, 3);
    grid->addWidget(leading_, 1, 0, Qt::AlignLeading | Qt::AlignVCenter);
    grid->addWidget(title_, 1, 1);
    grid->addWidget(trailing_, 1, 2, Qt::AlignTrailing | Qt::AlignVCenter);
    // Equal stretch on both sides keeps the title in the middle however many buttons each side
    // has.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavigationBar::refresh() {
    auto top = owner_->topViewController();
    // Drops the link to the previous top's item, so only the current item triggers refresh.
    QObject::disconnect(itemConnection_);
    auto clear = [](QWidget* side, QWidget* keep) {
        auto* row = static_cast<QHBoxLayout*>(side->layout());
        for (int i = row->count() - 1; i >= 0; --i) {
            QWidget* w = row->itemAt(i)->widget();
            if (w && w != keep) delete w;
        }
    };
    clear(leading_, back_);
    clear(trailing_, nullptr);
    if (!top) {
        back_->hide();
        title_->setText("");
        prompt_->hide();
        return;
    }
    NavigationItem& item = top->navigationItem();
    itemConnection_ = QObject::connect(&item, &NavigationItem::changed, this, [this] { refresh(); });
    title_->setText(item.title());
    prompt_->setText(item.prompt());
    prompt_->setVisible(!item.prompt().empty());
    // Back is shown only when there is something to pop to, the item has no left buttons of its
    // own, and it does not hide the back button.
    const bool showBack =
        owner_->childViewControllers().size() > 1 && item.leftBarButtonItems().empty() && !item.hidesBackButton();
    back_->setVisible(showBack);
    for (auto& i : item.leftBarButtonItems())
        static_cast<QHBoxLayout*>(leading_->layout())->addWidget(i->makeButton(leading_));
    for (auto& i : item.rightBarButtonItems())
        static_cast<QHBoxLayout*>(trailing_->layout())->addWidget(i->makeButton(trailing_));
    // The height follows whether the prompt is shown: 74 with it, 48 without.
    setFixedHeight(sizeHint().height());
}

std::string NavigationBar::titleText() const { return title_->text(); }
// isVisibleTo(this) rather than isVisible(), so the answer holds while the bar itself is hidden.
std::string NavigationBar::promptText() const { return prompt_->isVisibleTo(this) ? prompt_->text() : std::string(); }
bool NavigationBar::isBackButtonShown() const { return back_->isVisibleTo(this); }

QSize NavigationBar::sizeHint() const { return QSize(320, prompt_->isVisibleTo(this) ? 74 : 48); }

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), look::barBackground());
    p.setPen(look::separator());
    p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace platform::ui

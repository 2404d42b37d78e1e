/*
 * Builds bar items as plain objects and turns each into a widget on request. The factories set
 * title, image, style and action, and the setters emit changed. makeButton creates a Button, or an
 * expanding spacer, that re-reads the item on every changed signal and routes its clicks back to
 * tap, so a disabled item ignores them.
 */
#include "platform/ui/bar_button_item.h"

#include <QFont>
#include <QWidget>

#include "platform/ui/button.h"
#include "platform/ui/look.h"

namespace platform::ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, BarButtonItemStyle style,
                                                        Action action) {
    // The constructor is private, so make_shared cannot reach it; the factories allocate with new
    // instead.
    std::shared_ptr<BarButtonItem> item(new BarButtonItem);
    item->title_ = title;
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(const Image& image, BarButtonItemStyle style, Action action) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem);
    item->image_ = image;
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(SystemItem system, Action action) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem);
    item->system_ = system;
    item->action_ = std::move(action);
    // Done and save get the bold done style, add shows an image rather than a title, and
    // flexibleSpace stays empty.
    switch (system) {
        case SystemItem::add:
            item->image_ = Image::named("icon_add");
            break;
        case SystemItem::done:
            item->title_ = "تم";
            item->style_ = BarButtonItemStyle::done;
            break;
        case SystemItem::cancel:
            item->title_ = "الغاء";
            break;
        case SystemItem::edit:
            item->title_ = "تعديل";
            break;
        case SystemItem::save:
            item->title_ = "حفظ";
            item->style_ = BarButtonItemStyle::done;
            break;
        case SystemItem::flexibleSpace:
            break;
    }
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::flexibleSpace() { return withSystemItem(SystemItem::flexibleSpace, {}); }

void BarButtonItem::setTitle(const std::string& t) {
    title_ = t;
    emit changed();
}
void BarButtonItem::setImage(const Image& i) {
    image_ = i;
    emit changed();
}
void BarButtonItem::setEnabled(bool e) {
    enabled_ = e;
    emit changed();
}

bool BarButtonItem::tap() {
    if (!enabled_ || !action_) return false;
    // Calling a copy keeps the callable alive even if it calls setAction on this item while it
    // runs.
    auto action = action_;  // the action may replace itself
    action(*this);
    return true;
}

QWidget* BarButtonItem::makeButton(QWidget* parent) {
    if (system_ == SystemItem::flexibleSpace) {
        auto* spacer = new QWidget(parent);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return spacer;
    }
    auto* button = new Button(parent);
    auto refresh = [this, button] {
        button->setImage(image_);
        // An image hides the title, so a Button gets only one of the two.
        button->setTitle(image_.isNull() ? title_ : std::string());
        QFont f = style_ == BarButtonItemStyle::done ? look::boldSystemFont(17) : look::systemFont(17);
        button->setFont(f);
        button->setEnabled(enabled_);
    };
    refresh();
    // The button is the receiver context, so the connection ends when the button is destroyed.
    connect(this, &BarButtonItem::changed, button, refresh);
    button->addAction([this](Button&) { tap(); });
    // Only the latest button is remembered; the QPointer becomes null once that button is deleted.
    view_ = button;
    return button;
}

}  // namespace platform::ui

/*
 * Holds the bar contents of one controller as plain values and emits changed after every setter,
 * whether or not the value differs; the navigation bar rebuilds itself on that signal.
 */
#pragma once
// Title, prompt and bar buttons that a controller shows in its navigation controller's bar.

#include <QObject>
#include <memory>
#include <string>

#include "platform/ui/bar_button_item.h"

namespace platform::ui {

class NavigationItem : public QObject {
    Q_OBJECT
public:
    std::string title() const { return title_; }
    void setTitle(const std::string& t) {
        title_ = t;
        emit changed();
    }
    std::string prompt() const { return prompt_; }
    void setPrompt(const std::string& p) {
        prompt_ = p;
        emit changed();
    }

    const BarButtonItems& leftBarButtonItems() const { return left_; }
    const BarButtonItems& rightBarButtonItems() const { return right_; }
    // The first item of the list, or null when the list is empty.
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    // A null item clears the side; otherwise the side holds just this one item.
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
        setLeftBarButtonItems(item ? BarButtonItems{item} : BarButtonItems{});
    }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
        setRightBarButtonItems(item ? BarButtonItems{item} : BarButtonItems{});
    }
    void setLeftBarButtonItems(BarButtonItems items) {
        left_ = std::move(items);
        emit changed();
    }
    void setRightBarButtonItems(BarButtonItems items) {
        right_ = std::move(items);
        emit changed();
    }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h) {
        hidesBack_ = h;
        emit changed();
    }

signals:
    // One signal for every field: listeners read everything again rather than only what changed.
    void changed();

private:
    std::string title_, prompt_;
    BarButtonItems left_, right_;
    bool hidesBack_ = false;
};

}  // namespace platform::ui

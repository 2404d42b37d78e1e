#pragma once
// A button of a navigation bar or toolbar, and the items of a bar.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/image.h"

namespace platform::ui {

enum class SystemItem { done = 0, cancel = 1, edit = 2, save = 3, add = 4, flexibleSpace = 5 };
enum class BarButtonItemStyle { plain = 0, bordered = 1, done = 2 };

// A button of a navigation bar or toolbar. Not a view: the bars make a button for it.
class BarButtonItem : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(BarButtonItem&)>;

    static std::shared_ptr<BarButtonItem> withTitle(const std::string& title, BarButtonItemStyle style, Action action);
    static std::shared_ptr<BarButtonItem> withImage(const Image& image, BarButtonItemStyle style, Action action);
    static std::shared_ptr<BarButtonItem> withSystemItem(SystemItem item, Action action);
    static std::shared_ptr<BarButtonItem> flexibleSpace();

    std::string title() const { return title_; }
    void setTitle(const std::string& t);
    const Image& image() const { return image_; }
    void setImage(const Image& i);
    std::optional<SystemItem> systemItem() const { return system_; }
    BarButtonItemStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    void setAction(Action a) { action_ = std::move(a); }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }

    // As the user would: taps the item; nothing happens while it is disabled.
    bool tap();
    // The button that shows the item now, if it is on a bar.
    QWidget* view() const { return view_; }
    // Makes a button bound to this item (bars call this).
    QWidget* makeButton(QWidget* parent);

signals:
    void changed();

private:
    BarButtonItem() = default;
    std::string title_;
    Image image_;
    std::optional<SystemItem> system_;
    BarButtonItemStyle style_ = BarButtonItemStyle::plain;
    bool enabled_ = true;
    int tag_ = 0;
    Action action_;
    QPointer<QWidget> view_;
};

using BarButtonItems = std::vector<std::shared_ptr<BarButtonItem>>;

}  // namespace platform::ui

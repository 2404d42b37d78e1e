#pragma once
// The bar at the top of a navigation controller: prompt, title, back button and bar buttons.

#include <QWidget>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/label.h"

namespace platform::ui {

class NavigationController;

class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(NavigationController* owner, QWidget* parent = nullptr);
    void refresh();
    std::string titleText() const;
    std::string promptText() const;
    bool isBackButtonShown() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    NavigationController* owner_;
    QMetaObject::Connection itemConnection_;
    Label* prompt_;
    Label* title_;
    QWidget* leading_;
    QWidget* trailing_;
    Button* back_;
};

}  // namespace platform::ui

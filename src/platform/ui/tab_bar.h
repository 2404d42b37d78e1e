#pragma once
// The tabs at the bottom of a tab bar controller: each controller's tab bar item.

#include <QWidget>

namespace platform::ui {

class TabBarController;

class TabBar : public QWidget {
    Q_OBJECT
public:
    explicit TabBar(TabBarController* owner, QWidget* parent = nullptr);
    void refresh();
    QSize sizeHint() const override { return {320, 52}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QRect tabRect(int index) const;
    TabBarController* owner_;
};

}  // namespace platform::ui

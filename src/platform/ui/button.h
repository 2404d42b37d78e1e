#pragma once
// A button with a title and an image per state; tapped from code as a user would.

#include <QAbstractButton>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/image.h"

namespace platform::ui {

enum class ControlState { normal = 0, highlighted = 1, disabled = 2, selected = 4 };

class Button : public QAbstractButton {
    Q_OBJECT
public:
    using Action = std::function<void(Button&)>;
    explicit Button(QWidget* parent = nullptr);

    void setImage(const Image& image, ControlState state = ControlState::normal);
    Image image(ControlState state = ControlState::normal) const;
    // The image shown now (the normal one when the state has none).
    Image currentImage() const;
    void setTitle(const std::string& title, ControlState state = ControlState::normal);
    std::string title(ControlState state = ControlState::normal) const;
    void setTintColour(const QColor& c) {
        tint_ = c;
        update();
    }
    // Touch-up-inside.
    void addAction(Action action) { actions_.push_back(std::move(action)); }
    void tap();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ControlState currentState() const;
    std::map<ControlState, Image> images_;
    std::map<ControlState, std::string> titles_;
    std::vector<Action> actions_;
    QColor tint_;
};

}  // namespace platform::ui

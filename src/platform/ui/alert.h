#pragma once
// Alerts and action sheets: title, message, actions with styles and an enabled flag, text fields,
// and on a pad an action sheet that points at its source view, rectangle or bar button item.

#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

class QVBoxLayout;

namespace platform::ui {

enum class AlertControllerStyle { actionSheet = 0, alert = 1 };
enum class AlertActionStyle { defaultStyle = 0, cancel = 1, destructive = 2 };

class AlertAction : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(AlertAction&)>;
    static std::shared_ptr<AlertAction> actionWithTitle(const std::string& title, AlertActionStyle style,
                                                        Handler handler = {});

    const std::string& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    const Handler& handler() const { return handler_; }

signals:
    void changed();

private:
    AlertAction() = default;
    std::string title_;
    AlertActionStyle style_ = AlertActionStyle::defaultStyle;
    Handler handler_;
    bool enabled_ = true;
};

class AlertController : public ViewController {
public:
    static std::shared_ptr<AlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                     std::optional<std::string> message,
                                                                     AlertControllerStyle style);

    std::optional<std::string> alertTitle() const { return title_; }
    std::optional<std::string> message() const { return message_; }
    AlertControllerStyle preferredStyle() const { return style_; }

    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    // Alerts only. The first field takes the keyboard when the alert appears; Return in a field
    // taps the preferred action while it is enabled.
    void addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure = {});
    std::vector<TextField*> textFields();
    // The action Return stands for: the last one of the default style, or none.
    std::shared_ptr<AlertAction> preferredAction() const;

    // As the user would: taps the action with that title (the first of that title); the alert
    // closes and the handler runs. A disabled or unknown action does nothing and answers false.
    bool tapAction(const std::string& title);
    bool tapActionAtIndex(int index);
    // As the user would: taps beside the sheet. An action sheet closes as by its cancel action;
    // an alert stays.
    void tapOutside();

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    AlertController() = default;
    void placeCard();
    QWidget* buildCard();

    std::optional<std::string> title_, message_;
    AlertControllerStyle style_ = AlertControllerStyle::alert;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::vector<std::function<void(TextField&)>> fieldConfigs_;
    std::vector<QPointer<TextField>> fields_;
    QWidget* card_ = nullptr;
    bool acting_ = false;
};

}  // namespace platform::ui

#pragma once
// A one-line text field that can be typed into from code as a user would.

#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

enum class AutocorrectionType { defaultType = 0, no = 1, yes = 2 };
enum class AutocapitalizationType { none = 0, words = 1, sentences = 2, allCharacters = 3 };

class TextField : public QLineEdit {
    Q_OBJECT
public:
    using Action = std::function<void(TextField&)>;
    explicit TextField(QWidget* parent = nullptr);

    std::string text() const;
    void setText(const std::string& text);
    void setPlaceholder(const std::string& text);
    // Hidden characters, for passwords.
    bool isSecureTextEntry() const { return echoMode() == QLineEdit::Password; }
    void setSecureTextEntry(bool secure) { setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal); }

    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;

    AutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(AutocorrectionType t) { autocorrection_ = t; }
    AutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(AutocapitalizationType t) { autocapitalization_ = t; }

    // Sent for every change the user makes (not for setText).
    void addEditingChangedAction(Action a) { editingChanged_.push_back(std::move(a)); }
    // Sent when the user presses return; the field gives up the focus first.
    void addDidEndOnExitAction(Action a) { didEndOnExit_.push_back(std::move(a)); }

    // As the user would: types `text` at the cursor, one key at a time.
    void typeText(const std::string& text);
    // As the user would: erases everything (select all, delete).
    void clearAsUser();
    // As the user would: presses return.
    void pressReturn();

protected:
    void focusInEvent(QFocusEvent* e) override;

private:
    AutocorrectionType autocorrection_ = AutocorrectionType::defaultType;
    AutocapitalizationType autocapitalization_ = AutocapitalizationType::sentences;
    std::vector<Action> editingChanged_;
    std::vector<Action> didEndOnExit_;
};

}  // namespace platform::ui

#pragma once
// Controls: labels with plain or styled text, buttons with images per state, text fields,
// segmented controls, progress views, image views, bar button items and toolbars.
// Every control can be worked from code as a user would (tap, type, pick).

#include <QAbstractButton>
#include <QLabel>
#include <QTextLayout>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/image.h"

class QHBoxLayout;
class QToolButton;

namespace platform::ui {

// A number kept on a view, found again later (a presented sheet's view, for example).
void setTag(QWidget* view, int tag);
int tag(const QWidget* view);

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    explicit Label(const std::string& text, QWidget* parent = nullptr);

    std::string text() const;
    void setText(const std::string& text);
    // Styled text: each span keeps its colour and font; a line takes the alignment of its first span.
    void setAttributedText(const AttributedString& text);
    const AttributedString& attributedText() const { return attributed_; }
    QColor textColour() const { return colour_; }
    void setTextColour(const QColor& colour);
    // 0 = as many lines as needed.
    void setNumberOfLines(int lines);
    // A line that does not fit is cut short at its end with "…", never cut off at the edge:
    // what is shown of it, ellipsis included; the whole text when it fits or wraps.
    std::string shownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The single line as drawn, one format a span; nothing for text that wraps or has several lines.
    bool singleLine(QString& text, QList<QTextLayout::FormatRange>& formats) const;
    // The longest head of the line that fits the width with "…" after it; nothing when it all fits.
    std::optional<std::pair<QString, QList<QTextLayout::FormatRange>>> elided() const;

    AttributedString attributed_;
    QColor colour_;
};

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
    void setTintColour(const QColor& c) { tint_ = c; update(); }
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

class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(SegmentedControl&)>;
    static constexpr int noSegment = -1;

    explicit SegmentedControl(const std::vector<std::string>& titles = {}, QWidget* parent = nullptr);

    int numberOfSegments() const { return static_cast<int>(titles_.size()); }
    void setTitle(const std::string& title, int segment);
    std::string titleForSegment(int segment) const;
    int selectedSegmentIndex() const { return selected_; }
    // Selects without sending the value-changed action, as the platform does.
    void setSelectedSegmentIndex(int index);
    void addValueChangedAction(Action a) { valueChanged_.push_back(std::move(a)); }
    // As the user would: picks a segment; the action runs when the selection changes.
    void tapSegment(int index);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    // Takes the press so that a row or view under the control does not see it.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QRect segmentRect(int index) const;
    std::vector<std::string> titles_;
    int selected_ = noSegment;
    std::vector<Action> valueChanged_;
};

class ProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ProgressView(QWidget* parent = nullptr);
    float progress() const { return progress_; }
    void setProgress(float progress, bool animated = false);
    QSize sizeHint() const override { return {100, 4}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float progress_ = 0;
};

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    const Image& image() const { return image_; }
    void setImage(const Image& image);
    QColor tintColour() const { return tint_; }
    void setTintColour(const QColor& c) { tint_ = c; update(); }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Image image_;
    QColor tint_;
};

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

class Toolbar : public QWidget {
    Q_OBJECT
public:
    explicit Toolbar(QWidget* parent = nullptr);
    const BarButtonItems& items() const { return items_; }
    void setItems(BarButtonItems items, bool animated = false);
    QSize sizeHint() const override { return {320, 44}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BarButtonItems items_;
    QHBoxLayout* row_;
};

}  // namespace platform::ui

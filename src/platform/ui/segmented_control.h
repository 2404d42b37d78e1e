#pragma once
// A row of segments, one of them selected.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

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

}  // namespace platform::ui

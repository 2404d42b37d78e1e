#pragma once
// A thin bar that fills with the progress.

#include <QWidget>

namespace platform::ui {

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

}  // namespace platform::ui

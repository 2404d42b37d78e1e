#pragma once
// A one-line label that scrolls its text back and forth when it does not fit.

#include <QTimer>
#include <QWidget>
#include <string>

namespace platform::ui {

class MarqueeLabel : public QWidget {
    Q_OBJECT
public:
    explicit MarqueeLabel(QWidget* parent = nullptr);

    std::string text() const { return text_.toStdString(); }
    void setText(const std::string& text);
    QColor textColour() const { return colour_; }
    void setTextColour(const QColor& c) {
        colour_ = c;
        update();
    }
    // Measures the text again and starts scrolling from the beginning when it does not fit.
    void restartLabel();
    bool isScrolling() const { return timer_.isActive(); }
    int scrollOffset() const { return offset_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override { restartLabel(); }
    void changeEvent(QEvent* e) override;

private:
    void step();
    QString text_;
    QColor colour_;
    QTimer timer_;
    int offset_ = 0;
    int direction_ = 1;
    int pause_ = 0;
};

}  // namespace platform::ui

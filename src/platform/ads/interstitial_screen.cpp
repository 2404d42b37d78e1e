// The full-screen view of an interstitial: the creative (an image scaled to fit, or a text) on a
// dark background, and a close button in the top corner.
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ads/interstitial.h"
#include "platform/log/log.h"
#include "platform/ui/view_controller.h"

namespace platform::ads {

class InterstitialViewController : public platform::ui::ViewController {
public:
    explicit InterstitialViewController(std::shared_ptr<Interstitial> ad) : ad_(std::move(ad)) {}

    void loadView() override {
        auto* view = new QWidget();
        view->setObjectName("interstitial");
        view->setAutoFillBackground(true);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 0, 235));
        palette.setColor(QPalette::WindowText, Qt::white);
        view->setPalette(palette);

        auto* column = new QVBoxLayout(view);
        auto* close = new QPushButton(QString::fromUtf8("\u2715"), view);
        close->setObjectName("closeButton");
        close->setAccessibleName("Close");
        close->setFixedSize(36, 36);
        close->setStyleSheet(
            "QPushButton { color: white; background: rgba(255,255,255,40); border-radius: 18px; font-size: 18px; }");
        column->addWidget(close, 0, Qt::AlignTop | Qt::AlignLeading);

        auto* creative = new QLabel(view);
        creative->setObjectName("creative");
        creative->setAlignment(Qt::AlignCenter);
        creative->setWordWrap(true);
        // The creative is dereferenced without a check, so creative() must return an entry
        // whenever the view is loaded.
        const Creative& c = *ad_->creative();
        if (c.isImage()) {
            QPixmap pixmap;
            pixmap.loadFromData(c.data.data(), static_cast<uint>(c.data.size()));
            // The pixmap is scaled to fit inside 340 by 600 with its aspect ratio kept, so a 1000
            // by 1000 image becomes 340 by 340. An image that fails to decode leaves an empty
            // pixmap.
            creative->setPixmap(pixmap.scaled(340, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            // Plain text means tags or markup in the creative's bytes are shown literally rather
            // than interpreted.
            creative->setTextFormat(Qt::PlainText);
            creative->setText(
                QString::fromUtf8(reinterpret_cast<const char*>(c.data.data()), static_cast<int>(c.data.size())));
        }
        column->addWidget(creative, 1);

        // The view is the connection's context, so the connection ends when the view is destroyed
        // and the captured this is not used after that.
        QObject::connect(close, &QPushButton::clicked, view, [this] { closeAd(); });
        setView(view);
    }

    // The completion captures its own reference to the ad rather than this, so screenClosed can
    // still run if the dismissal releases this controller.
    void closeAd() {
        auto ad = ad_;
        dismissViewControllerAnimated(true, [ad] { ad->screenClosed(); });
    }

private:
    std::shared_ptr<Interstitial> ad_;
};

// The controller holds the ad through a shared pointer, while screen_ is only locked here and
// never owns it. This avoids a cycle, so the screen goes away once it is dismissed.
void Interstitial::presentFromRootViewController(platform::ui::ViewController& root) {
    if (!isReady()) {
        platform::log::debug("The interstitial is not ready to be shown.");
        return;
    }
    // The ad is marked used before it is presented, and this happens only when isReady passed.
    used_ = true;
    auto screen = std::make_shared<InterstitialViewController>(shared_from_this());
    screen->setModalPresentationStyle(platform::ui::ModalPresentationStyle::overFullScreen);
    screen_ = screen;
    root.presentViewController(screen, true);
}

void Interstitial::tapCloseButton() {
    // Does nothing when the screen is no longer presented, because the lock then yields null.
    if (auto screen = std::dynamic_pointer_cast<InterstitialViewController>(screen_.lock())) screen->closeAd();
}

void Interstitial::screenClosed() {
    // Holding a reference keeps *this alive through the delegate call, even if the delegate drops
    // the last other reference to the ad while handling it.
    auto keepAlive = shared_from_this();
    if (auto d = delegate()) d->interstitialDismissed(*this);
}

}  // namespace platform::ads

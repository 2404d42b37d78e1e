/*
 * Builds and runs the share sheet. The constructor keeps only file URLs and chooses the
 * activities. loadView lays out a card with the file names, one row per activity and a cancel row,
 * inside a SheetView. Choosing or cancelling sets acting_ so that further taps are refused, closes
 * the sheet, and only then carries out the activity. finish ends every path: it clears acting_,
 * shows any error in the progress overlay and calls the completion handler. A shared pointer to
 * the controller is held across each of these later steps.
 */
#include "platform/ui/activity_view_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/core/path.h"
#include "platform/system/share.h"
#include "platform/ui/card.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// Serves both as the row's minimum height (minus 4) and in the preferred content size.
constexpr int kRowHeight = 48;
constexpr int kMargin = 10;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Presented over the window: a dimmed backdrop with the card at the bottom; inside a popover the
// card fills the view.
class SheetView : public QWidget {
public:
    // The card is reparented here, so this view owns it and lays it out.
    SheetView(QWidget* card, std::function<void()> outside) : card_(card), outside_(std::move(outside)) {
        card_->setParent(this);
    }

protected:
    // A Window parent means presented over the window; any other parent, such as a popover, gets
    // the card filling the view.
    bool covering() const { return qobject_cast<Window*>(parentWidget()) != nullptr; }
    void paintEvent(QPaintEvent*) override {
        if (!covering()) return;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 90));
    }
    void resizeEvent(QResizeEvent*) override {
        if (!covering()) {
            card_->setGeometry(rect());
            return;
        }
        // The width stays between 100 and 400: a view 1000 wide gives 400, one 200 wide gives 180,
        // and one 50 wide gives 100.
        const int width = std::min(width_(), 400);
        card_->setFixedWidth(width);
        card_->adjustSize();
        // Centred across, and kMargin above the bottom edge.
        card_->move((this->width() - width) / 2, height() - card_->height() - kMargin);
    }
    // resizeEvent ignores its argument, so the card is placed on the first show too.
    void showEvent(QShowEvent*) override { resizeEvent(nullptr); }
    void mousePressEvent(QMouseEvent* e) override {
        // Only a press outside the card, while covering the window, counts as cancelling.
        if (covering() && !card_->geometry().contains(e->position().toPoint())) outside_();
    }

private:
    int width_() const { return std::max(100, width() - 2 * kMargin); }
    QWidget* card_;
    std::function<void()> outside_;
};

QString rowStyle(bool cancel) {
    return QStringLiteral(
               "QPushButton{border:none;border-top:1px solid "
               "%1;padding:10px;color:%2;font-weight:%3;background:transparent;}")
        .arg(look::separator().name(), look::tint().name(), cancel ? QStringLiteral("bold") : QStringLiteral("normal"));
}

}  // namespace

void copyFilesToClipboard(const std::vector<platform::URL>& files) {
    // The clipboard takes ownership of the mime data once it is set.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QStringList paths;
    for (const auto& f : files) {
        urls << QUrl::fromLocalFile(q(f.path()));
        paths << q(f.path());
    }
    data->setUrls(urls);
    QByteArray copied("copy");
    for (const auto& u : urls) copied += "\n" + u.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    data->setText(paths.join(QLatin1Char('\n')));
    QGuiApplication::clipboard()->setMimeData(data);
}

ActivityViewController::ActivityViewController(std::vector<platform::URL> activityItems) {
    // Other URLs are dropped before the count below.
    for (auto& item : activityItems)
        if (item.isFileURL()) items_.push_back(std::move(item));
    activities_ = {{kActivityTypeCopyToPasteboard, "نسخ"},
                   {kActivityTypeMail, "ارسال بالبريد"},
                   {kActivityTypeShowInFileManager, "اظهار في مدير الملفات"}};
    // pop_back removes the last entry, the file-manager one; so with zero or several files only
    // copy and mail remain.
    if (items_.size() != 1) activities_.pop_back();  // the file manager shows one file's folder
    setModalPresentationStyle(ModalPresentationStyle::overFullScreen);
    // The extra row is for the cancel button; with three activities the rows come to 48 × 4 = 192
    // before the 40 added.
    setPreferredContentSize(QSize(300, kRowHeight * static_cast<int>(activities_.size() + 1) + 40));
}

void ActivityViewController::loadView() {
    auto* card = new Card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 12, 0, 4);
    column->setSpacing(0);
    std::string names;
    for (const auto& item : items_)
        names += (names.empty() ? "" : "، ") + platform::path::lastPathComponent(item.path());
    auto* title = new Label(names, card);
    title->setFont(look::systemFont(13));
    title->setTextColour(look::secondaryLabel());
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(16, 0, 16, 8);
    title->setWordWrap(true);
    column->addWidget(title);
    auto addRow = [&](const std::string& text, bool cancel, std::function<void()> action) {
        auto* b = new QPushButton(q(text), card);
        b->setStyleSheet(rowStyle(cancel));
        b->setFont(look::systemFont(17));
        b->setMinimumHeight(kRowHeight - 4);
        b->setCursor(Qt::PointingHandCursor);
        // The button is the context, so the connection ends when the button does.
        QObject::connect(b, &QPushButton::clicked, b, std::move(action));
        column->addWidget(b);
    };
    // type is captured by value, so each button keeps its own activity type.
    for (const auto& a : activities_) addRow(a.title, false, [this, type = a.type] { performActivity(type); });
    addRow("الغاء", true, [this] { cancel(); });
    setView(new SheetView(card, [this] { cancel(); }));
}

void ActivityViewController::close(std::function<void()> then) {
    // Keeps the controller alive until the dismissal callback has run.
    auto self = shared_from_this();
    if (presentingViewController()) {
        // A presented sheet runs the next step after its animated dismissal; otherwise the host's
        // dismissal handler closes it and the step runs at once.
        dismissViewControllerAnimated(true, [self, then] { then(); });
        return;
    }
    if (dismissal_) dismissal_();
    then();
}

bool ActivityViewController::performActivity(const std::string& type) {
    bool known = false;
    // Only types still in activities_ count, so the file-manager type is refused when the
    // constructor removed it.
    for (const auto& a : activities_) known = known || a.type == type;
    // acting_ stays set until finish, so a second choice or a cancel is ignored.
    if (!known || acting_) return false;
    acting_ = true;
    // The cast gives the closure access to items_ and finish.
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    close([self, type] {
        const auto& items = self->items_;
        // A file that went away since the sheet opened is passed on by none of the activities.
        for (const auto& item : items) {
            std::error_code ec;
            // An error while checking counts as missing; the first missing file ends the activity
            // with ENOENT and completed false.
            if (!std::filesystem::exists(item.path(), ec))
                return self->finish(type, false, platform::Error::posix(ENOENT));
        }
        if (type == kActivityTypeCopyToPasteboard) {
            copyFilesToClipboard(items);
            self->finish(type, true, std::nullopt);
        } else if (type == kActivityTypeMail) {
            std::optional<platform::Error> error;
            for (const auto& item : items)
                if (!error) error = platform::system::composeMailWithAttachment(item.path());
            self->finish(type, !error, error);
        } else {
            // Only the file-manager type reaches here, and it exists only when there is exactly
            // one item, so front() is valid; finish runs when the file manager answers.
            platform::system::showItemInFileManager(
                items.front().path(), [self, type](std::optional<platform::Error> e) { self->finish(type, !e, e); });
        }
    });
    return true;
}

void ActivityViewController::cancel() {
    // Refused while an activity is closing or under way.
    if (acting_) return;
    acting_ = true;
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    // No type means cancelled.
    close([self] { self->finish(std::nullopt, false, std::nullopt); });
}

void ActivityViewController::finish(std::optional<std::string> type, bool completed,
                                    std::optional<platform::Error> error) {
    // Cleared before the handler runs, so the controller accepts another action from inside it.
    acting_ = false;
    if (error) ProgressOverlay::showError(error->description);
    if (completion_) completion_(std::move(type), completed, std::move(error));
}

}  // namespace platform::ui

/*
 * AlertController shows alerts and action sheets as a card over a dimmed Backdrop. The Backdrop
 * sends presses outside the card to tapOutside and sends resizes to placeCard. Once the view is
 * loaded, adding an action or a field rebuilds the whole card. Every button and the Return key go
 * through tapActionAtIndex. That method checks the index, acting_ and the enabled flag, dismisses
 * the alert if it was presented, and then runs the action's handler. Action sheets move cancel
 * actions last. On a pad, an action sheet is placed beside the popover anchor.
 */
#include "platform/ui/alert.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/application.h"
#include "platform/ui/card.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/text_field.h"

namespace platform::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The dimmed layer behind an alert; a press on it goes to the controller.
class Backdrop : public QWidget {
public:
    Backdrop(std::function<void()> pressed, std::function<void()> resized)
        : pressed_(std::move(pressed)), resized_(std::move(resized)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 90));
    }
    void mousePressEvent(QMouseEvent* e) override {
        // childAt is null only when the press landed on the backdrop itself, not on the card or
        // any widget in it.
        if (childAt(e->position().toPoint()) == nullptr) pressed_();
    }
    void resizeEvent(QResizeEvent*) override { resized_(); }

private:
    std::function<void()> pressed_, resized_;
};

// Return and Enter in an alert's field: handed to the alert, never to the field, which would
// give up the keyboard even when the alert cannot act yet.
class ReturnKey : public QObject {
public:
    ReturnKey(QObject* parent, std::function<void()> pressed) : QObject(parent), pressed_(std::move(pressed)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Every other event passes through to the field.
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        pressed_();
        // Returning true consumes the key, so the field never sees it.
        return true;
    }

private:
    std::function<void()> pressed_;
};

QString buttonStyle(AlertActionStyle style) {
    // Destructive actions take the destructive colour and all others take the tint; cancel is
    // bold, and a disabled button is light gray.
    const QColor c = style == AlertActionStyle::destructive ? look::destructive() : look::tint();
    return QStringLiteral(
               "QPushButton{border:none;border-top:1px solid "
               "%1;padding:10px;color:%2;font-weight:%3;background:transparent;}"
               "QPushButton:disabled{color:%4;}")
        .arg(look::separator().name(), c.name(),
             style == AlertActionStyle::cancel ? QStringLiteral("bold") : QStringLiteral("normal"),
             look::lightGray().name());
}

}  // namespace

std::shared_ptr<AlertAction> AlertAction::actionWithTitle(const std::string& title, AlertActionStyle style,
                                                          Handler handler) {
    // Built with new because the constructor is private to the class.
    std::shared_ptr<AlertAction> a(new AlertAction);
    a->title_ = title;
    a->style_ = style;
    a->handler_ = std::move(handler);
    return a;
}

void AlertAction::setEnabled(bool enabled) {
    enabled_ = enabled;
    // Each button made in buildCard listens for this and updates its own enabled state.
    emit changed();
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                           std::optional<std::string> message,
                                                                           AlertControllerStyle style) {
    std::shared_ptr<AlertController> a(new AlertController);
    a->title_ = std::move(title);
    a->message_ = std::move(message);
    a->style_ = style;
    a->setModalPresentationStyle(ModalPresentationStyle::overFullScreen);
    return a;
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    // A null action is ignored.
    if (!action) return;
    actions_.push_back(std::move(action));
    // After load, the card is rebuilt so the new button shows.
    if (isViewLoaded()) buildCard();
}

void AlertController::addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure) {
    // Ignored for action sheets: no field is made and configure is never called.
    if (style_ != AlertControllerStyle::alert) return;
    auto* field = new TextField;
    field->setAutocapitalizationType(AutocapitalizationType::none);
    if (configure) configure(*field);
    // Held weakly, so the filter does not keep the alert alive; once it is gone, Return does
    // nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    field->installEventFilter(new ReturnKey(field, [weak] {
        auto self = std::static_pointer_cast<AlertController>(weak.lock());
        if (!self) return;
        auto preferred = self->preferredAction();
        // Matches by identity, so the index belongs to that very action; with no preferred action
        // the loop never runs.
        for (int i = 0; preferred && i < static_cast<int>(self->actions_.size()); ++i)
            if (self->actions_[i] == preferred) self->tapActionAtIndex(i);  // nothing while disabled
    }));
    fields_.push_back(field);
    if (isViewLoaded()) buildCard();
}

std::vector<TextField*> AlertController::textFields() {
    std::vector<TextField*> out;
    // A QPointer turns null once its field is destroyed, and those fields are skipped.
    for (auto& f : fields_)
        if (f) out.push_back(f);
    return out;
}

std::shared_ptr<AlertAction> AlertController::preferredAction() const {
    // Scans from the end; for [Cancel, OK, Save] with OK and Save of the default style, Save is
    // returned.
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it)
        if ((*it)->style() == AlertActionStyle::defaultStyle) return *it;
    return nullptr;
}

void AlertController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Shown already: the first field takes the keyboard now, before any slide-in ends.
    for (auto& f : fields_)
        if (f) {
            // Only the first field still alive takes the keyboard.
            f->becomeFirstResponder();
            break;
        }
}

void AlertController::loadView() {
    auto* backdrop = new Backdrop([this] { tapOutside(); }, [this] { placeCard(); });
    setView(backdrop);
    buildCard();
}

QWidget* AlertController::buildCard() {
    // Fields are detached first because deleting the old card deletes its children; they are put
    // into the new card below.
    for (auto& f : fields_)
        if (f) f->setParent(nullptr);
    delete card_;
    card_ = new Card(view());
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(6);
    // An empty title is left out, as an absent one is.
    if (title_ && !title_->empty()) {
        auto* t = new Label(*title_, card_);
        t->setFont(look::boldSystemFont(17));
        t->setAlignment(Qt::AlignCenter);
        t->setWordWrap(true);
        t->setContentsMargins(16, 0, 16, 0);
        column->addWidget(t);
    }
    if (message_ && !message_->empty()) {
        auto* m = new Label(*message_, card_);
        m->setFont(look::systemFont(13));
        m->setAlignment(Qt::AlignCenter);
        m->setWordWrap(true);
        m->setContentsMargins(16, 0, 16, 0);
        m->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m);
    }
    for (auto& f : fields_) {
        if (!f) continue;
        f->setParent(card_);
        f->setContentsMargins(16, 4, 16, 4);
        column->addWidget(f);
    }
    // Cancel goes last in a sheet, as on the phone.
    std::vector<std::shared_ptr<AlertAction>> order = actions_;
    // The stable partition keeps the order within each group: [Cancel, A, B] becomes [A, B,
    // Cancel].
    if (style_ == AlertControllerStyle::actionSheet)
        std::stable_partition(order.begin(), order.end(),
                              [](const auto& a) { return a->style() != AlertActionStyle::cancel; });
    auto* buttons = new QWidget(card_);
    // Buttons sit side by side only in an alert with exactly two actions; otherwise they are
    // stacked.
    QBoxLayout* row = (style_ == AlertControllerStyle::alert && order.size() == 2)
                          ? static_cast<QBoxLayout*>(new QHBoxLayout(buttons))
                          : static_cast<QBoxLayout*>(new QVBoxLayout(buttons));
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(0);
    for (auto& action : order) {
        auto* b = new QPushButton(q(action->title()), buttons);
        b->setStyleSheet(buttonStyle(action->style()));
        b->setEnabled(action->isEnabled());
        b->setCursor(Qt::PointingHandCursor);
        // With the button as context, the connection ends when a rebuild destroys the button.
        QObject::connect(action.get(), &AlertAction::changed, b,
                         [b, a = action.get()] { b->setEnabled(a->isEnabled()); });
        // The action is looked up in actions_ at tap time, so a removed or destroyed action taps
        // nothing.
        std::weak_ptr<AlertAction> weak = action;
        QObject::connect(b, &QPushButton::clicked, b, [this, weak] {
            auto a = weak.lock();
            for (int i = 0; a && i < static_cast<int>(actions_.size()); ++i)
                if (actions_[i] == a) tapActionAtIndex(i);
        });
        row->addWidget(b);
    }
    column->addWidget(buttons);
    card_->show();
    placeCard();
    return card_;
}

void AlertController::placeCard() {
    // A resize can arrive before the card exists.
    if (!card_ || !view()) return;
    QWidget* host = view();
    const int margin = 10;
    const bool sheet = style_ == AlertControllerStyle::actionSheet;
    // A host 320 wide gives a sheet of 300 and an alert of 260; the max below keeps at least 100.
    const int width = sheet ? std::min(host->width() - 2 * margin, 400) : std::min(host->width() - 60, 290);
    card_->setFixedWidth(std::max(width, 100));
    card_->adjustSize();
    const QSize s = card_->size();
    // Centred by default; a sheet then moves to the bottom, kMargin above the edge.
    QPoint at((host->width() - s.width()) / 2, (host->height() - s.height()) / 2);
    if (sheet) {
        at.setY(host->height() - s.height() - margin);
        const PopoverPresentation& pop = popoverPresentationController();
        QRect anchor;
        // The anchor is used only on a pad; elsewhere it stays null and the sheet stays at the
        // bottom.
        if (Application::sharedApplication().userInterfaceIdiom() == UserInterfaceIdiom::pad)
            anchor = pop.anchorIn(host->window());
        if (!anchor.isNull() && host->window()) {
            const QPoint origin = host->mapTo(host->window(), QPoint(0, 0));
            // Converts the anchor from window coordinates into the host's.
            anchor.translate(-origin);
            // The sheet goes above when it fits there and either down arrows are allowed or up
            // arrows are not.
            const bool above = anchor.top() - s.height() - margin >= 0 &&
                               (pop.permittedArrowDirections & arrowDown || !(pop.permittedArrowDirections & arrowUp));
            // x centres the sheet on the anchor, clamped inside the margins; the std::max keeps
            // the upper bound at least the lower one when the card is wider than the host. Below
            // the anchor, y is capped so the card stays inside the host.
            at = QPoint(std::clamp(anchor.center().x() - s.width() / 2, margin,
                                   std::max(margin, host->width() - s.width() - margin)),
                        above ? anchor.top() - s.height() - margin
                              : std::min(anchor.bottom() + margin, host->height() - s.height()));
        }
    }
    card_->move(at);
}

bool AlertController::tapActionAtIndex(int index) {
    // acting_ refuses further taps until the handler has started.
    if (index < 0 || index >= static_cast<int>(actions_.size()) || acting_) return false;
    auto action = actions_[index];
    if (!action->isEnabled()) return false;
    acting_ = true;
    auto self = std::static_pointer_cast<AlertController>(shared_from_this());
    // self keeps the alert alive through the dismissal animation.
    auto finish = [self, action] {
        // Cleared before the handler, so the handler may tap another action.
        self->acting_ = false;
        if (action->handler()) action->handler()(*action);
    };
    if (presentingViewController())
        dismissViewControllerAnimated(true, finish);
    else
        finish();
    return true;
}

bool AlertController::tapAction(const std::string& title) {
    for (int i = 0; i < static_cast<int>(actions_.size()); ++i)
        if (actions_[i]->title() == title) return tapActionAtIndex(i);
    return false;
}

void AlertController::tapOutside() {
    // An alert ignores taps beside it.
    if (style_ != AlertControllerStyle::actionSheet) return;
    for (int i = 0; i < static_cast<int>(actions_.size()); ++i)
        if (actions_[i]->style() == AlertActionStyle::cancel) {
            tapActionAtIndex(i);
            return;
        }
    // With no cancel action, a presented sheet just closes and no handler runs.
    if (presentingViewController()) dismissViewControllerAnimated(true);
}

}  // namespace platform::ui

/*
 * Builds a table row as two stacked layers: a swipe area holding one fixed-width button per right
 * button, and a body on top laid out as edit mark, content and accessory. The body slides left by
 * swipeOffset_, which stays between minus the total button width and zero. placeBody positions
 * both layers and shows the swipe area only while that offset is nonzero. Mouse press, move and
 * release drag the offset, snap it open or closed, or report a tap to the owning table. On
 * destruction the cell removes itself from its table's pool_ and visible_ containers.
 */
#include "platform/ui/table_view_cell.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include "platform/ui/animation.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/swipe_button.h"
#include "platform/ui/table_view.h"

namespace platform::ui {

namespace {
constexpr int kEditMarkWidth = 40;
// Each swipe button is this wide, so two buttons open the row by 168 pixels.
constexpr int kSwipeButtonWidth = 84;
// A press must move more than this many pixels sideways before it counts as a drag; smaller moves
// end as taps.
constexpr int kDragThreshold = 8;

// Converts a UTF-8 std::string to a QString for Qt calls.
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The sliding part of a cell: background, edit mark, content and accessory.
class CellBody : public QWidget {
public:
    explicit CellBody(TableViewCell* cell) : QWidget(cell), cell_(cell) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The selection fill is left out when the style is none, and while editing, where the edit
        // mark shows selection instead.
        const bool highlighted =
            cell_->selected_ && cell_->selectionStyle_ != CellSelectionStyle::none && !cell_->editing_;
        p.fillRect(rect(), highlighted ? look::selection() : cell_->background_);
        p.setPen(look::separator());
        // Rows inside a section are parted by a line inset at the leading edge; the edges of a
        // grouped section run the whole width.
        if (cell_->sectionTop_) p.drawLine(0, 0, width(), 0);
        // The bottom line keeps a 16-pixel gap at the leading edge except on a section's last row;
        // in right-to-left layouts the gap moves to the right end.
        const int inset = cell_->sectionBottom_ ? 0 : 16;
        if (layoutDirection() == Qt::RightToLeft)
            p.drawLine(0, height() - 1, width() - inset, height() - 1);
        else
            p.drawLine(inset, height() - 1, width(), height() - 1);
    }

private:
    TableViewCell* cell_;
};

namespace {

// The round mark of editing mode: empty, or filled with a check when the row is selected.
class EditMark : public QWidget {
public:
    EditMark(TableViewCell* cell, QWidget* parent) : QWidget(parent), cell_(cell) { setFixedWidth(kEditMarkWidth); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 22-pixel circle centred in the widget; the check points are placed relative to its
        // centre.
        const QRectF r(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22);
        // selected_ is read at paint time, which is why setSelected repaints this mark as well as
        // the body.
        if (cell_->isSelected()) {
            p.setPen(Qt::NoPen);
            p.setBrush(look::tint());
            p.drawEllipse(r);
            p.setPen(QPen(look::white(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(
                QPolygonF({r.center() + QPointF(-5, 0), r.center() + QPointF(-1, 4), r.center() + QPointF(6, -4)}));
        } else {
            p.setPen(QPen(look::separator(), 1.5));
            p.drawEllipse(r);
        }
    }

private:
    TableViewCell* cell_;
};

// Chevron, check mark or detail button at the trailing edge of a row.
class AccessoryView : public QWidget {
public:
    explicit AccessoryView(TableViewCell* cell, QWidget* parent) : QWidget(parent), cell_(cell) { setFixedWidth(36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(width() / 2.0, height() / 2.0);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // s mirrors the chevron so it points toward the trailing edge in right-to-left layouts;
        // the check mark is never mirrored.
        const qreal s = rtl ? -1 : 1;
        switch (cell_->accessoryType()) {
            case AccessoryType::disclosureIndicator:
                p.setPen(QPen(look::separator().darker(120), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({c + QPointF(-3 * s, -6), c + QPointF(3 * s, 0), c + QPointF(-3 * s, 6)}));
                break;
            case AccessoryType::checkmark:
                p.setPen(QPen(look::tint(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({c + QPointF(-6, 0), c + QPointF(-2, 5), c + QPointF(7, -6)}));
                break;
            case AccessoryType::detailButton:
            // Both detail types draw the same circled i, with no chevron.
            case AccessoryType::detailDisclosureButton: {
                p.setPen(QPen(look::tint(), 1.5));
                p.drawEllipse(c, 10, 10);
                QFont f = look::boldSystemFont(15);
                f.setFamily(QStringLiteral("DejaVu Serif"));
                p.setFont(f);
                p.drawText(QRectF(c.x() - 10, c.y() - 10, 20, 20), Qt::AlignCenter, QStringLiteral("i"));
                break;
            }
            case AccessoryType::none:
                break;
        }
    }
    // For other accessory types the release is ignored and goes on to the cell, where it counts as
    // a row tap.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (cell_->accessoryType() == AccessoryType::detailButton ||
            cell_->accessoryType() == AccessoryType::detailDisclosureButton) {
            cell_->tapAccessory();
            e->accept();
        } else {
            e->ignore();
        }
    }
    // Accepting the press is what makes this widget receive the matching release; otherwise the
    // press goes on to the cell, which tracks drag or tap.
    void mousePressEvent(QMouseEvent* e) override {
        const bool button = cell_->accessoryType() == AccessoryType::detailButton ||
                            cell_->accessoryType() == AccessoryType::detailDisclosureButton;
        if (button)
            e->accept();
        else
            e->ignore();
    }

private:
    TableViewCell* cell_;
};

}  // namespace

// swipeArea_ is created before body_, so the body paints over the buttons and hides them until it
// slides left. Neither gets a geometry here; placeBody sets both on resize. The edit mark and
// accessory start hidden.
TableViewCell::TableViewCell(const std::string& reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(reuseIdentifier), background_(look::white()) {
    swipeArea_ = new QWidget(this);
    auto* swipeRow = new QHBoxLayout(swipeArea_);
    swipeRow->setContentsMargins(0, 0, 0, 0);
    swipeRow->setSpacing(0);
    swipeArea_->hide();
    body_ = new CellBody(this);
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    editMark_ = new EditMark(this, body_);
    editMark_->hide();
    content_ = new QWidget(body_);
    accessoryView_ = new AccessoryView(this, body_);
    accessoryView_->hide();
    row->addWidget(editMark_);
    row->addWidget(content_, 1);
    row->addWidget(accessoryView_);
}

// Clears every pointer the table keeps to this cell, in each pool_ list and in visible_; the
// visible_ loop advances with the iterator erase returns.
TableViewCell::~TableViewCell() {
    if (table_) {
        for (auto& [id, cells] : table_->pool_) cells.erase(std::remove(cells.begin(), cells.end(), this), cells.end());
        for (auto it = table_->visible_.begin(); it != table_->visible_.end();)
            it = it->second == this ? table_->visible_.erase(it) : std::next(it);
    }
}

// Creates the content view's horizontal layout, with 16 and 8 pixel side margins, only if content_
// has no layout yet; the label then takes the remaining width.
Label* TableViewCell::textLabel() {
    if (!textLabel_) {
        if (!content_->layout()) {
            auto* row = new QHBoxLayout(content_);
            row->setContentsMargins(16, 0, 8, 0);
            row->setSpacing(12);
        }
        textLabel_ = new Label(content_);
        static_cast<QHBoxLayout*>(content_->layout())->addWidget(textLabel_, 1);
    }
    return textLabel_;
}

// Calls textLabel first so the layout exists, then inserts the 30 by 30 image at index 0, ahead of
// the label.
ImageView* TableViewCell::imageView() {
    if (!imageView_) {
        textLabel();
        imageView_ = new ImageView(content_);
        imageView_->setFixedSize(30, 30);
        static_cast<QHBoxLayout*>(content_->layout())->insertWidget(0, imageView_);
    }
    return imageView_;
}

void TableViewCell::setAccessoryType(AccessoryType type) {
    accessory_ = type;
    // The accessory is hidden while editing; setEditing applies the same rule when editing
    // changes.
    accessoryView_->setVisible(type != AccessoryType::none && !editing_);
    accessoryView_->update();
}

// Returns early when nothing changes; the animated flag is not used.
void TableViewCell::setSelected(bool selected, bool) {
    if (selected_ == selected) return;
    selected_ = selected;
    body_->update();
    editMark_->update();
}

void TableViewCell::setEditing(bool editing, bool) {
    if (editing_ == editing) return;
    editing_ = editing;
    // Entering editing snaps any open swipe shut without animation.
    if (editing) hideSwipe(false);
    editMark_->setVisible(editing);
    accessoryView_->setVisible(accessory_ != AccessoryType::none && !editing);
    body_->update();
}

void TableViewCell::setBackgroundColour(const QColor& c) {
    background_ = c;
    body_->update();
}

void TableViewCell::setRightButtons(std::vector<SwipeButton> buttons) {
    rightButtons_ = std::move(buttons);
    // Closing first keeps the offset within the new, possibly narrower, button width.
    hideSwipe(false);
    rebuildSwipeButtons();
}

// Deletes the old buttons and their layout items, then adds one button per entry; three entries
// make a 252-pixel swipe area, which placeBody then sizes.
void TableViewCell::rebuildSwipeButtons() {
    auto* row = static_cast<QHBoxLayout*>(swipeArea_->layout());
    while (auto* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < static_cast<int>(rightButtons_.size()); ++i) {
        const auto& b = rightButtons_[i];
        auto* button = new QPushButton(q(b.title), swipeArea_);
        button->setFlat(true);
        button->setAutoFillBackground(true);
        button->setStyleSheet(
            QStringLiteral("QPushButton{background:%1;color:white;border:none;}").arg(b.backgroundColour.name()));
        button->setFixedWidth(kSwipeButtonWidth);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // Only the index is captured, so runSwipeButton checks it against whatever rightButtons_
        // holds when clicked.
        connect(button, &QPushButton::clicked, this, [this, i] { runSwipeButton(i); });
        row->addWidget(button);
    }
    // The buttons sit at the right edge, whatever the text direction.
    swipeArea_->setLayoutDirection(Qt::LeftToRight);
    placeBody();
}

int TableViewCell::swipeWidth() const { return static_cast<int>(rightButtons_.size()) * kSwipeButtonWidth; }

// The body stays full width and is shifted by the offset, uncovering the swipe area anchored at
// the right edge: with one button and offset -84 the body starts at x = -84 and the button fills
// the last 84 pixels.
void TableViewCell::placeBody() {
    body_->setGeometry(swipeOffset_, 0, width(), height());
    const int w = swipeWidth();
    swipeArea_->setGeometry(width() - w, 0, w, height());
    swipeArea_->setVisible(swipeOffset_ != 0);
}

void TableViewCell::setSwipeOffset(int offset) {
    // With two buttons the range is -168 to 0, so an offset of -200 becomes -168 and +20 becomes
    // 0.
    swipeOffset_ = std::clamp(offset, -swipeWidth(), 0);
    placeBody();
}

void TableViewCell::showSwipe(bool animated) {
    // Does nothing when there are no buttons or the row is editing.
    if (rightButtons_.empty() || editing_) return;
    const int from = swipeOffset_;
    const int to = -swipeWidth();
    animate(this, animated, [this, from, to](double t) { setSwipeOffset(static_cast<int>(from + (to - from) * t)); },
            {});
    // The table is told through swipeOpened once the opening animation has been started.
    if (table_) table_->swipeOpened(this);
}

void TableViewCell::hideSwipe(bool animated) {
    const int from = swipeOffset_;
    if (from == 0) return;
    // Moves linearly from the current offset back to zero; nothing runs when already closed.
    animate(this, animated, [this, from](double t) { setSwipeOffset(static_cast<int>(from * (1.0 - t))); }, {});
}

void TableViewCell::runSwipeButton(int index) {
    if (index < 0 || index >= static_cast<int>(rightButtons_.size())) return;
    auto callback = rightButtons_[index].callback;  // the callback may replace the buttons
    // The callback's result decides whether the row closes; an entry without a callback always
    // closes it.
    const bool close = callback ? callback(*this) : true;
    if (close) hideSwipe(true);
}

bool TableViewCell::tapSwipeButton(int index) {
    if (index < 0 || index >= static_cast<int>(rightButtons_.size()) || editing_) return false;
    // Opens the row instantly first, so the action runs in the state a real tap on the button
    // would find it in.
    showSwipe(false);
    runSwipeButton(index);
    return true;
}

void TableViewCell::tapAccessory() {
    if (!table_ || editing_) return;
    if (accessory_ != AccessoryType::detailButton && accessory_ != AccessoryType::detailDisclosureButton) return;
    // The delegate is told only when the table can give this cell an index path and has a
    // delegate.
    if (auto ip = table_->indexPathForCell(this); ip && table_->delegate())
        table_->delegate()->accessoryButtonTappedForRowWithIndexPath(*table_, *ip);
}

void TableViewCell::resizeEvent(QResizeEvent*) { placeBody(); }

// The offset at press is kept so a drag moves relative to where the row already was, for example a
// drag that starts on an open row.
void TableViewCell::mousePressEvent(QMouseEvent* e) {
    pressed_ = true;
    dragging_ = false;
    pressPos_ = e->position().toPoint();
    dragStartOffset_ = swipeOffset_;
}

void TableViewCell::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_ || rightButtons_.empty() || editing_) return;
    const int dx = e->position().toPoint().x() - pressPos_.x();
    // Dragging 50 pixels left on a closed row sets -50; moves of 8 pixels or less do nothing.
    if (!dragging_ && std::abs(dx) > kDragThreshold) dragging_ = true;
    if (dragging_) setSwipeOffset(dragStartOffset_ + dx);
}

void TableViewCell::mouseReleaseEvent(QMouseEvent*) {
    if (!pressed_) return;
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        // Snaps open when more than half the buttons' width is uncovered: with two buttons (168),
        // -85 opens and -84 closes.
        if (-swipeOffset_ > swipeWidth() / 2)
            showSwipe(true);
        else
            hideSwipe(true);
        return;
    }
    // A tap on an open row only closes it; only a tap on a closed row reaches the table.
    if (isSwipeOpen()) {
        hideSwipe(true);
        return;
    }
    if (table_) table_->userTappedCell(this);
}

void TableViewCell::contextMenuEvent(QContextMenuEvent* e) {
    if (rightButtons_.empty() || editing_) return;
    // The table goes on updating while the menu is open: the cell may be given another row,
    // or be deleted. The menu has no parent, and an action runs only for the row it was
    // offered for.
    QMenu menu;
    menu.setLayoutDirection(layoutDirection());
    QPointer<TableViewCell> self(this);
    const std::uint64_t generation = reuseGeneration_;
    for (int i = 0; i < static_cast<int>(rightButtons_.size()); ++i)
        menu.addAction(q(rightButtons_[i].title), [self, generation, i] {
            if (self && self->reuseGeneration_ == generation) self->runSwipeButton(i);
        });
    // exec blocks until the menu closes, so the stack-allocated menu lives through the whole
    // choice.
    menu.exec(e->globalPos());
}

}  // namespace platform::ui

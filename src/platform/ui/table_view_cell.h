#pragma once
// A row of a table view: content, accessory, selection and editing marks, and the swipe buttons
// behind it.

#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/swipe_button.h"

namespace platform::ui {

class TableView;

enum class AccessoryType {
    none = 0,
    disclosureIndicator = 1,
    detailDisclosureButton = 2,
    checkmark = 3,
    detailButton = 4
};
enum class CellSelectionStyle { none = 0, standard = 1 };

class TableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit TableViewCell(const std::string& reuseIdentifier = {}, QWidget* parent = nullptr);
    ~TableViewCell() override;

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Where a cell's own views go.
    QWidget* contentView() const { return content_; }
    // A title label and an image view in the content view, made on first use.
    Label* textLabel();
    ImageView* imageView();

    AccessoryType accessoryType() const { return accessory_; }
    void setAccessoryType(AccessoryType type);
    CellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(CellSelectionStyle s) { selectionStyle_ = s; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    QColor backgroundColour() const { return background_; }
    void setBackgroundColour(const QColor& c);
    // Called when the table hands the cell out again.
    virtual void prepareForReuse() {}

    void setRightButtons(std::vector<SwipeButton> buttons);
    const std::vector<SwipeButton>& rightButtons() const { return rightButtons_; }
    bool isSwipeOpen() const { return swipeOffset_ != 0; }
    void showSwipe(bool animated);
    void hideSwipe(bool animated);
    // As the user would: taps a swipe button (the row is swiped open first).
    bool tapSwipeButton(int index);
    // As the user would: taps the accessory (only the detail buttons react).
    void tapAccessory();

    TableView* tableView() const { return table_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    friend class TableView;
    friend class CellBody;
    void placeBody();
    void setSwipeOffset(int offset);
    int swipeWidth() const;
    void rebuildSwipeButtons();
    void runSwipeButton(int index);

    std::string reuseIdentifier_;
    TableView* table_ = nullptr;
    QWidget* body_;
    QWidget* editMark_;
    QWidget* content_;
    QWidget* accessoryView_;
    QWidget* swipeArea_;
    Label* textLabel_ = nullptr;
    ImageView* imageView_ = nullptr;
    AccessoryType accessory_ = AccessoryType::none;
    CellSelectionStyle selectionStyle_ = CellSelectionStyle::standard;
    QColor background_;
    bool selected_ = false;
    bool editing_ = false;
    // A grouped table's section starts or ends with this row: its lines there span the width.
    bool sectionTop_ = false;
    bool sectionBottom_ = false;
    std::vector<SwipeButton> rightButtons_;
    // Counts the times the cell went back to its table's pool: an action offered for
    // one row must not run once the cell shows another.
    std::uint64_t reuseGeneration_ = 0;
    int swipeOffset_ = 0;
    QPoint pressPos_;
    bool pressed_ = false;
    bool dragging_ = false;
    int dragStartOffset_ = 0;
};

}  // namespace platform::ui

/*
 * Scrolling table that reads section counts and titles from a data source into a Section list,
 * computes each section's top and the content height, and creates cells only for rows inside the
 * viewport, recycling them through a pool keyed by reuse identifier. The flow is readModel, then
 * applyModel, then layoutCells. Each update method works out the row counts the data source should
 * now report and compares them with a fresh readModel. On a match it remaps visible cells and the
 * selection to their new index paths and applies the model; on a mismatch recover reloads
 * everything. Header and footer titles are painted on the viewport.
 */
#include "platform/ui/table_view.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/ui/animation.h"
#include "platform/ui/edge_insets.h"
#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/table_view_cell.h"

namespace platform::ui {

namespace {
// Sorts and drops duplicates, so {(0,2),(0,1),(0,2)} becomes {(0,1),(0,2)}; the update methods
// rely on this to count each path once and to shift rows in ascending order.
template <class T>
std::vector<T> sortedUnique(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}
}  // namespace

TableView::TableView(TableViewStyle style, QWidget* parent) : QAbstractScrollArea(parent), style_(style) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One arrow step scrolls one row; setRowHeight keeps the two in step.
    verticalScrollBar()->setSingleStep(rowHeight_);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, style == TableViewStyle::grouped ? look::groupedBackground() : look::white());
    viewport()->setPalette(pal);
    viewport()->setBackgroundRole(QPalette::Window);
    // The placeholder is a child of the viewport so it can cover the rows; updateEmptyList sizes
    // and raises it.
    emptyView_ = new QWidget(viewport());
    emptyView_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(emptyView_);
    column->addStretch(1);
    emptyTitle_ = new Label(emptyView_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setFont(look::boldSystemFont(18));
    emptyTitle_->setTextColour(look::systemGray());
    emptyTitle_->setWordWrap(true);
    emptyDescription_ = new Label(emptyView_);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setTextColour(look::systemGray());
    emptyDescription_->setWordWrap(true);
    column->addWidget(emptyTitle_);
    column->addWidget(emptyDescription_);
    column->addStretch(1);
    emptyView_->hide();
}

// Both visible and pooled cells hold a table pointer, so both are cleared.
TableView::~TableView() {
    // Cells die with the viewport; they must not reach back into a half-destroyed table.
    for (auto& [ip, cell] : visible_) cell->table_ = nullptr;
    for (auto& [id, cells] : pool_)
        for (auto* cell : cells) cell->table_ = nullptr;
}

void TableView::setRowHeight(int h) {
    // Clamped to at least 1 because layoutCells divides by the row height.
    rowHeight_ = std::max(1, h);
    verticalScrollBar()->setSingleStep(rowHeight_);
    // Re-applies the cached sections (applyModel stores them back first) without asking the data
    // source again, so only tops and scroll range change.
    applyModel(std::move(sections_));
}

int TableView::headerHeight(const Section& s) const {
    // Grouped sections take 44 with a header title and 18 without; plain ones take 28 or 0.
    if (s.header) return style_ == TableViewStyle::grouped ? 44 : 28;
    return style_ == TableViewStyle::grouped ? 18 : 0;
}

int TableView::footerHeight(const Section& s) const {
    // A non-empty footer title takes 36; otherwise 18 in grouped style and 0 in plain.
    if (s.footer && !s.footer->empty()) return 36;
    return style_ == TableViewStyle::grouped ? 18 : 0;
}

// Example: a grouped section titled "A" with 3 rows of 44 and no footer is 44 + 132 + 18 = 194.
int TableView::sectionHeight(const Section& s) const { return headerHeight(s) + s.rows * rowHeight_ + footerHeight(s); }

// Returns no sections without a data source. const_cast because the data source is called with a
// non-const table. Negative counts from the data source are clamped to 0.
std::vector<TableView::Section> TableView::readModel() const {
    std::vector<Section> model;
    if (!dataSource_) return model;
    auto& self = const_cast<TableView&>(*this);
    const int n = std::max(0, dataSource_->numberOfSectionsInTableView(self));
    model.resize(n);
    for (int s = 0; s < n; ++s) {
        model[s].rows = std::max(0, dataSource_->numberOfRowsInSection(self, s));
        model[s].header = dataSource_->titleForHeaderInSection(self, s);
        model[s].footer = dataSource_->titleForFooterInSection(self, s);
    }
    return model;
}

// Tops are cumulative from the top inset. Example: inset 0, two plain titled sections of 2 and 3
// rows at 44 give tops 0 and 28 + 88 = 116, and content height 116 + 28 + 132 = 276.
void TableView::applyModel(std::vector<Section> model) {
    sections_ = std::move(model);
    int y = contentInset_.top;
    for (auto& s : sections_) {
        s.top = y;
        y += sectionHeight(s);
    }
    if (footerView_) y += footerView_->height();
    contentHeight_ = y + contentInset_.bottom;
    // With a 200-pixel viewport that example scrolls from 0 to 76; content shorter than the
    // viewport gives a range of 0.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    layoutCells();
    // Titles are painted on the viewport; a scroll moves them with the rows, a model change
    // needs them painted again.
    viewport()->update();
}

int TableView::numberOfSections() const {
    // Asking for counts triggers the first load.
    ensureLoaded();
    return static_cast<int>(sections_.size());
}

int TableView::numberOfRowsInSection(int section) const {
    ensureLoaded();
    return section >= 0 && section < numberOfSections() ? sections_[section].rows : 0;
}

// Checks against the cached sections, not against the data source.
bool TableView::isValid(const IndexPath& ip) const {
    return ip.section >= 0 && ip.section < static_cast<int>(sections_.size()) && ip.row >= 0 &&
           ip.row < sections_[ip.section].rows;
}

// Content coordinates: section top plus header height plus row times row height. Example: row 2 of
// a plain titled section at 116 is at 116 + 28 + 88 = 232. An invalid path gives a null rect,
// which scrollToRowAtIndexPath uses to do nothing.
QRect TableView::rectForRowAtIndexPath(const IndexPath& ip) const {
    if (!isValid(ip)) return {};
    const Section& s = sections_[ip.section];
    return QRect(0, s.top + headerHeight(s) + ip.row * rowHeight_, viewport()->width(), rowHeight_);
}

int TableView::contentOffset() const { return verticalScrollBar()->value(); }
void TableView::setContentOffset(int y) { verticalScrollBar()->setValue(y); }

// Takes the most recently pooled cell and resets its selection and swipe before prepareForReuse,
// so no state from its last row remains.
TableViewCell* TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto& cells = pool_[identifier];
    if (cells.empty()) return nullptr;
    TableViewCell* cell = cells.back();
    cells.pop_back();
    cell->setSelected(false, false);
    cell->hideSwipe(false);
    cell->prepareForReuse();
    return cell;
}

// A new cell is tagged with its identifier and this table and parented to the viewport hidden;
// layoutCells positions and shows it. Only cells made here count towards cellsCreated_.
TableViewCell* TableView::dequeueReusableCellWithIdentifier(const std::string& identifier, const IndexPath&) {
    if (TableViewCell* cell = dequeueReusableCellWithIdentifier(identifier)) return cell;
    auto it = factories_.find(identifier);
    if (it == factories_.end())
        throw std::invalid_argument("no cell registered for the reuse identifier " + identifier);
    TableViewCell* cell = it->second();
    cell->reuseIdentifier_ = identifier;
    cell->table_ = this;
    cell->setParent(viewport());
    cell->hide();
    ++cellsCreated_;
    return cell;
}

// Hides the cell, closes its swipe and forgets it as the open swipe; the find keeps a cell from
// being pooled twice when it is enqueued again.
void TableView::enqueue(TableViewCell* cell) {
    ++cell->reuseGeneration_;
    cell->hide();
    cell->hideSwipe(false);
    if (openSwipe_ == cell) openSwipe_ = nullptr;
    auto& cells = pool_[cell->reuseIdentifier()];
    if (std::find(cells.begin(), cells.end(), cell) == cells.end()) cells.push_back(cell);
}

void TableView::layoutCells() {
    // The existing pass stops at its end and runs applyModel once more.
    if (inLayout_) {
        // The viewport changed size inside a pass (a scroll bar came or went): go again after.
        relayout_ = true;
        return;
    }
    inLayout_ = true;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    std::vector<IndexPath> wanted;
    for (int si = 0; si < static_cast<int>(sections_.size()); ++si) {
        const Section& s = sections_[si];
        const int rowsTop = s.top + headerHeight(s);
        if (s.rows == 0 || rowsTop >= bottom || rowsTop + s.rows * rowHeight_ <= top) continue;
        // Rows overlapping [top, bottom). Example: top 100, viewport 200, rows starting at 28,
        // height 44, 10 rows: first = 72 / 44 = 1, last = min(9, 271 / 44) = 6, so rows 1 to 6.
        const int first = std::max(0, (top - rowsTop) / rowHeight_);
        const int last = std::min(s.rows - 1, (bottom - 1 - rowsTop) / rowHeight_);
        for (int r = first; r <= last; ++r) wanted.push_back(IndexPath{si, r});
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        // binary_search needs wanted sorted by IndexPath's ordering; it is built section by
        // section, row by row. Rows no longer wanted go back to the pool.
        if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (const IndexPath& ip : wanted) {
        // operator[] inserts an empty slot for a new row; it is filled from the data source or
        // erased again if that returns nullptr.
        TableViewCell*& slot = visible_[ip];
        if (!slot) {
            TableViewCell* cell = dataSource_ ? dataSource_->cellForRowAtIndexPath(*this, ip) : nullptr;
            if (!cell) {
                visible_.erase(ip);
                continue;
            }
            auto& cells = pool_[cell->reuseIdentifier()];
            // A cell the data source did not get through dequeue may still sit in the pool;
            // removing it keeps a cell from being both visible and pooled.
            cells.erase(std::remove(cells.begin(), cells.end(), cell), cells.end());
            cell->table_ = this;
            if (cell->parentWidget() != viewport()) cell->setParent(viewport());
            visible_[ip] = cell;
        }
    }
    // Each pass re-applies geometry, grouped edge flags, editing and selection without animation,
    // so a reused cell shows the state of its new row.
    const bool anySelected = !selected_.empty();
    for (auto& [ip, cell] : visible_) {
        const QRect r = rectForRowAtIndexPath(ip);
        // Content y minus the scroll offset. Example: a row at 232 with offset 100 is placed at
        // 132.
        cell->setGeometry(0, r.top() - top, viewport()->width(), rowHeight_);
        const bool grouped = style_ == TableViewStyle::grouped;
        const bool edgeTop = grouped && ip.row == 0;
        const bool edgeBottom = grouped && ip.row == sections_[ip.section].rows - 1;
        // Only grouped first and last rows get edge flags, and the body repaints only when a flag
        // changes.
        if (cell->sectionTop_ != edgeTop || cell->sectionBottom_ != edgeBottom) {
            cell->sectionTop_ = edgeTop;
            cell->sectionBottom_ = edgeBottom;
            cell->body_->update();
        }
        cell->setEditing(editing_, false);
        cell->setSelected(anySelected && std::find(selected_.begin(), selected_.end(), ip) != selected_.end(), false);
        cell->show();
    }
    if (footerView_) {
        // Recomputes the end of the last section the same way applyModel does, then places the
        // footer view just below it.
        int y = contentInset_.top;
        for (const auto& s : sections_) y += sectionHeight(s);
        footerView_->setGeometry(0, y - top, viewport()->width(), footerView_->height());
        footerView_->show();
    }
    updateEmptyList();
    inLayout_ = false;
    // The flag is cleared before applyModel, so the pass it starts can request one more.
    if (std::exchange(relayout_, false)) applyModel(std::move(sections_));
}

void TableView::ensureLoaded() const {
    // Only before the first load and with a data source; const_cast lets const getters load.
    if (!loaded_ && dataSource_) const_cast<TableView*>(this)->reloadData();
}

void TableView::reloadData() {
    // Marked loaded first, so the ensureLoaded calls that numberOfRowsInSection makes during this
    // load do not reload again.
    loaded_ = true;
    // Every visible cell goes back to the pool and the selection is dropped, so the data source
    // refills each row.
    for (auto& [ip, cell] : visible_) enqueue(cell);
    visible_.clear();
    selected_.clear();
    applyModel(readModel());
    reloadEmptyList();
}

TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& ip) const {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

// Linear search over the visible cells only.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (const auto& [ip, c] : visible_)
        if (c == cell) return ip;
    return std::nullopt;
}

std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> out;
    for (const auto& [ip, c] : visible_) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (const auto& [ip, c] : visible_) out.push_back(ip);
    return out;
}

// Moves each visible cell and selected path to the path the map returns. A nullopt pools that cell
// or drops that selection. The following applyModel lays the cells out at their new paths.
void TableView::remap(const std::function<std::optional<IndexPath>(const IndexPath&)>& map) {
    std::map<IndexPath, TableViewCell*> moved;
    for (auto& [ip, cell] : visible_) {
        if (auto to = map(ip))
            moved[*to] = cell;
        else
            enqueue(cell);
    }
    visible_ = std::move(moved);
    std::vector<IndexPath> selection;
    for (const auto& ip : selected_)
        if (auto to = map(ip)) selection.push_back(*to);
    selected_ = std::move(selection);
}

std::vector<int> TableView::rowCounts() const {
    std::vector<int> counts;
    for (const auto& s : sections_) counts.push_back(s.rows);
    return counts;
}

bool TableView::checkCounts(const std::vector<Section>& model, const std::vector<int>& expected) {
    if (model.size() != expected.size()) return false;
    for (size_t i = 0; i < model.size(); ++i)
        if (model[i].rows != expected[i]) return false;
    return true;
}

// A bad update never throws: it is counted, reported on stderr and replaced by a full reload,
// which also drops the selection.
void TableView::recover(const char* what) {
    ++inconsistentUpdates_;
    std::fprintf(stderr,
                 "platform/ui: invalid table update (%s): the row counts do not match the data source; reloading\n",
                 what);
    reloadData();
}

// Inserted paths are in new-model coordinates: each adds one to its section's expected count, and
// rows are checked against the new counts.
void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    if (!loaded_) return reloadData();  // nothing shown yet: the first load has the new rows
    std::vector<int> expected = rowCounts();
    const std::vector<IndexPath> sorted = sortedUnique(paths);
    for (const auto& ip : sorted) {
        if (ip.section < 0 || ip.section >= static_cast<int>(expected.size())) return recover("insert rows");
        ++expected[ip.section];
    }
    auto model = readModel();
    if (!checkCounts(model, expected)) return recover("insert rows");
    for (const auto& ip : sorted)
        if (ip.row < 0 || ip.row >= model[ip.section].rows) return recover("insert rows");
    remap([&](const IndexPath& ip) -> std::optional<IndexPath> {
        // Each earlier-or-equal insertion in the same section pushes the row down, in ascending
        // order. Example: inserting (0,1) and (0,3) into rows 0..3 maps old 1 to 2, old 2 to 4 and
        // old 3 to 5, leaving 1 and 3 for the new rows.
        IndexPath to = ip;
        for (const auto& ins : sorted)
            if (ins.section == to.section && ins.row <= to.row) ++to.row;
        return to;
    });
    applyModel(std::move(model));
    // Runs after applyModel, so the new rows already have visible cells to fade.
    fadeIn(sorted, animation);
}

void TableView::slideOut(const std::vector<IndexPath>& paths, RowAnimation animation) {
    // Only left, right and fade animate; other animations just drop the rows.
    if ((animation != RowAnimation::left && animation != RowAnimation::right && animation != RowAnimation::fade) ||
        !animationsEnabled())
        return;
    for (const auto& ip : paths) {
        TableViewCell* cell = cellForRowAtIndexPath(ip);
        if (!cell) continue;
        // A picture of the row leaves while the rows below close up.
        auto* ghost = new QLabel(viewport());
        ghost->setPixmap(cell->grab());
        ghost->setGeometry(cell->geometry());
        ghost->show();
        const int x0 = ghost->x();
        // Right and fade both give 1, but fade changes opacity instead of moving.
        const int dir = animation == RowAnimation::left ? -1 : 1;
        const bool fade = animation == RowAnimation::fade;
        auto* effect = fade ? new QGraphicsOpacityEffect(ghost) : nullptr;
        if (effect) ghost->setGraphicsEffect(effect);
        animate(
            ghost, true,
            [ghost, x0, dir, effect](double t) {
                if (effect)
                    effect->setOpacity(1.0 - t);
                else
                    ghost->move(x0 + static_cast<int>(dir * t * ghost->width()), ghost->y());
            },
            [ghost] { ghost->deleteLater(); });
    }
}

// Deleted paths are in old-model coordinates and must be valid rows before the update.
void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    if (!loaded_) return reloadData();  // nothing shown yet: the first load has the new rows
    std::vector<int> expected = rowCounts();
    const std::vector<IndexPath> sorted = sortedUnique(paths);
    for (const auto& ip : sorted) {
        if (!isValid(ip)) return recover("delete rows");
        --expected[ip.section];
    }
    auto model = readModel();
    if (!checkCounts(model, expected)) return recover("delete rows");
    slideOut(sorted, animation);
    remap([&](const IndexPath& ip) -> std::optional<IndexPath> {
        // Rows shift up by the number of deleted rows above them. Example: deleting (0,1) and
        // (0,3) from 5 rows maps old 2 to 1 and old 4 to 2.
        int before = 0;
        for (const auto& del : sorted) {
            if (del.section != ip.section) continue;
            if (del.row == ip.row) return std::nullopt;
            if (del.row < ip.row) ++before;
        }
        return IndexPath{ip.section, ip.row - before};
    });
    applyModel(std::move(model));
}

// Counts must stay the same. Reloaded rows on screen are pooled so layoutCells asks the data
// source for fresh cells; off-screen rows are skipped, the selection stays and the animation is
// ignored.
void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation) {
    if (!loaded_) return reloadData();  // nothing shown yet: the first load has the new rows
    const std::vector<int> expected = rowCounts();
    auto model = readModel();
    if (!checkCounts(model, expected)) return recover("reload rows");
    for (const auto& ip : paths) {
        auto it = visible_.find(ip);
        if (it == visible_.end()) continue;
        enqueue(it->second);
        visible_.erase(it);
    }
    applyModel(std::move(model));
}

// Section indices are in new-model coordinates, and the data source must report exactly that many
// more sections.
void TableView::insertSections(const std::vector<int>& sections, RowAnimation animation) {
    if (!loaded_) return reloadData();  // nothing shown yet: the first load has the new rows
    const std::vector<int> sorted = sortedUnique(sections);
    auto model = readModel();
    if (model.size() != sections_.size() + sorted.size()) return recover("insert sections");
    // Example: inserting {0, 2} before old sections 0 and 1 maps old 0 to 1 and old 1 to 3.
    auto newIndex = [&](int old) {
        int s = old;
        for (int ins : sorted)
            if (ins <= s) ++s;
        return s;
    };
    for (int old = 0; old < static_cast<int>(sections_.size()); ++old)
        if (model[newIndex(old)].rows != sections_[old].rows) return recover("insert sections");
    remap([&](const IndexPath& ip) -> std::optional<IndexPath> { return IndexPath{newIndex(ip.section), ip.row}; });
    applyModel(std::move(model));
    std::vector<IndexPath> inserted;
    // Listed after applyModel, so fadeIn finds the inserted rows that are now on screen.
    for (int s : sorted)
        for (int r = 0; r < numberOfRowsInSection(s); ++r) inserted.push_back(IndexPath{s, r});
    fadeIn(inserted, animation);
}

// The animation is ignored: rows of deleted sections vanish without a picture.
void TableView::deleteSections(const std::vector<int>& sections, RowAnimation) {
    if (!loaded_) return reloadData();  // nothing shown yet: the first load has the new rows
    const std::vector<int> sorted = sortedUnique(sections);
    for (int s : sorted)
        if (s < 0 || s >= static_cast<int>(sections_.size())) return recover("delete sections");
    auto model = readModel();
    if (model.size() + sorted.size() != sections_.size()) return recover("delete sections");
    // Example: deleting {1} of sections 0, 1, 2 drops old 1 and maps old 2 to 1.
    auto newIndex = [&](int old) -> std::optional<int> {
        int before = 0;
        for (int del : sorted) {
            if (del == old) return std::nullopt;
            if (del < old) ++before;
        }
        return old - before;
    };
    for (int old = 0; old < static_cast<int>(sections_.size()); ++old)
        if (auto n = newIndex(old); n && model[*n].rows != sections_[old].rows) return recover("delete sections");
    remap([&](const IndexPath& ip) -> std::optional<IndexPath> {
        if (auto n = newIndex(ip.section)) return IndexPath{*n, ip.row};
        return std::nullopt;
    });
    applyModel(std::move(model));
}

// The section count must stay the same, and only the listed sections may change their row counts.
// Their visible cells are pooled and their selection dropped.
void TableView::reloadSections(const std::vector<int>& sections, RowAnimation animation) {
    if (!loaded_) return reloadData();  // nothing shown yet: the first load has the new rows
    auto model = readModel();
    if (model.size() != sections_.size()) return recover("reload sections");
    for (size_t s = 0; s < model.size(); ++s) {
        const bool reloaded = std::find(sections.begin(), sections.end(), static_cast<int>(s)) != sections.end();
        if (!reloaded && model[s].rows != sections_[s].rows) return recover("reload sections");
    }
    remap([&](const IndexPath& ip) -> std::optional<IndexPath> {
        if (std::find(sections.begin(), sections.end(), ip.section) != sections.end()) return std::nullopt;
        return ip;
    });
    applyModel(std::move(model));
    std::vector<IndexPath> shown;
    // After applyModel these are the rows of the reloaded sections now on screen, which are faded
    // in.
    for (const auto& [ip, cell] : visible_)
        if (std::find(sections.begin(), sections.end(), ip.section) != sections.end()) shown.push_back(ip);
    fadeIn(shown, animation);
}

void TableView::fadeIn(const std::vector<IndexPath>& paths, RowAnimation animation) {
    // Only the fade animation is drawn here, and only while animations are enabled.
    if (animation != RowAnimation::fade || !animationsEnabled()) return;
    for (const auto& ip : paths) {
        TableViewCell* cell = cellForRowAtIndexPath(ip);
        if (!cell) continue;
        auto* effect = new QGraphicsOpacityEffect(cell);
        effect->setOpacity(0);
        cell->setGraphicsEffect(effect);
        // If the cell is destroyed or its effect replaced before the animation ends, both
        // callbacks leave it alone.
        QPointer<TableViewCell> guard(cell);
        animate(
            cell, true,
            [effect, guard](double t) {
                if (guard && guard->graphicsEffect() == effect) effect->setOpacity(t);
            },
            [guard, effect] {
                if (guard && guard->graphicsEffect() == effect) guard->setGraphicsEffect(nullptr);
            });
    }
}

void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& ip, bool animated, ScrollPosition position) {
    // nullopt deselects every row.
    if (!ip) {
        for (auto sel : std::vector<IndexPath>(selected_)) deselectRowAtIndexPath(sel, animated);
        return;
    }
    if (!isValid(*ip)) return;
    // Outside multiple-selection editing, any other selected row is deselected first without
    // animation.
    if (!(editing_ && multipleDuringEditing_)) {
        for (auto sel : std::vector<IndexPath>(selected_))
            if (sel != *ip) deselectRowAtIndexPath(sel, false);
    }
    // A row off screen is still recorded; layoutCells shows it selected once it has a cell.
    if (std::find(selected_.begin(), selected_.end(), *ip) == selected_.end()) selected_.push_back(*ip);
    if (auto* cell = cellForRowAtIndexPath(*ip)) cell->setSelected(true, animated);
    if (position != ScrollPosition::none) scrollToRowAtIndexPath(*ip, position, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool animated) {
    selected_.erase(std::remove(selected_.begin(), selected_.end(), ip), selected_.end());
    if (auto* cell = cellForRowAtIndexPath(ip)) cell->setSelected(false, animated);
}

// The smallest path by IndexPath ordering, not the first one selected.
std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    return *std::min_element(selected_.begin(), selected_.end());
}

// Switching mode clears the selection and closes any open swipe; setting the same mode does
// nothing.
void TableView::setEditing(bool editing, bool animated) {
    if (editing_ == editing) return;
    editing_ = editing;
    for (auto sel : std::vector<IndexPath>(selected_)) deselectRowAtIndexPath(sel, false);
    if (openSwipe_) openSwipe_->hideSwipe(false);
    for (auto& [ip, cell] : visible_) cell->setEditing(editing, animated);
}

void TableView::scrollToRowAtIndexPath(const IndexPath& ip, ScrollPosition position, bool) {
    const QRect r = rectForRowAtIndexPath(ip);
    if (r.isNull()) return;
    const int h = viewport()->height();
    int y = verticalScrollBar()->value();
    // With none the scroll is minimal. Example: viewport 200, offset 0, row 232..275: the bottom
    // edge 276 exceeds 200, so y = 76. With middle: 253 − 100 = 153.
    switch (position) {
        case ScrollPosition::top:
            y = r.top();
            break;
        case ScrollPosition::middle:
            y = r.center().y() - h / 2;
            break;
        case ScrollPosition::bottom:
            y = r.bottom() + 1 - h;
            break;
        case ScrollPosition::none:
            if (r.top() < y)
                y = r.top();
            else if (r.bottom() + 1 > y + h)
                y = r.bottom() + 1 - h;
            break;
    }
    verticalScrollBar()->setValue(y);
    // The animated flag is ignored. Layout runs even when the value did not change.
    layoutCells();
}

void TableView::setContentInset(const EdgeInsets& insets) {
    if (insets == contentInset_) return;
    contentInset_ = insets;
    // A new inset shifts every section top and the content height.
    applyModel(std::move(sections_));
}

void TableView::setScrollIndicatorInsets(const EdgeInsets& insets) {
    indicatorInsets_ = insets;
    setViewportMargins(0, 0, 0, 0);
    verticalScrollBar()->setContentsMargins(0, insets.top, 0, insets.bottom);
}

// The previous footer is deleted later unless it is the same view. The footer's height counts
// towards the content height once applyModel runs.
void TableView::setTableFooterView(QWidget* view) {
    if (footerView_ && footerView_ != view) footerView_->deleteLater();
    footerView_ = view;
    if (view) {
        view->setParent(viewport());
        if (view->height() <= 0 || !view->layout())
            view->resize(viewport()->width(), view->layout() ? view->sizeHint().height() : 0);
    }
    applyModel(std::move(sections_));
}

void TableView::tapRowAtIndexPath(const IndexPath& ip) {
    if (!isValid(ip)) return;
    const bool isSelected = std::find(selected_.begin(), selected_.end(), ip) != selected_.end();
    // While editing, taps toggle rows only with multiple selection; otherwise they are ignored.
    if (editing_) {
        if (!multipleDuringEditing_) return;
        if (isSelected) {
            deselectRowAtIndexPath(ip, true);
            if (delegate_) delegate_->didDeselectRowAtIndexPath(*this, ip);
        } else {
            selectRowAtIndexPath(ip, true, ScrollPosition::none);
            if (delegate_) delegate_->didSelectRowAtIndexPath(*this, ip);
        }
        return;
    }
    // Outside editing the delegate hears about each row deselected, then about the tapped row,
    // even if it was already selected.
    for (auto sel : std::vector<IndexPath>(selected_)) {
        if (sel == ip) continue;
        deselectRowAtIndexPath(sel, false);
        if (delegate_) delegate_->didDeselectRowAtIndexPath(*this, sel);
    }
    selectRowAtIndexPath(ip, false, ScrollPosition::none);
    if (delegate_) delegate_->didSelectRowAtIndexPath(*this, ip);
}

void TableView::tapAccessoryAtIndexPath(const IndexPath& ip) {
    if (auto* cell = cellForRowAtIndexPath(ip)) cell->tapAccessory();
}

void TableView::userTappedCell(TableViewCell* cell) {
    // A tap while another cell's swipe is open only closes that swipe and selects nothing.
    if (openSwipe_ && openSwipe_ != cell) {
        openSwipe_->hideSwipe(true);
        openSwipe_ = nullptr;
        return;
    }
    if (auto ip = indexPathForCell(cell)) tapRowAtIndexPath(*ip);
}

void TableView::swipeOpened(TableViewCell* cell) {
    // Only one swipe stays open at a time.
    if (openSwipe_ && openSwipe_ != cell) openSwipe_->hideSwipe(true);
    openSwipe_ = cell;
}

void TableView::reloadEmptyList() {
    // Missing titles clear the labels; a missing colour gives a transparent background.
    if (emptySource_) {
        auto title = emptySource_->titleForEmptyList(*this);
        auto description = emptySource_->descriptionForEmptyList(*this);
        if (title)
            emptyTitle_->setAttributedText(*title);
        else
            emptyTitle_->setText("");
        if (description)
            emptyDescription_->setAttributedText(*description);
        else
            emptyDescription_->setText("");
        emptyBackground_ = emptySource_->backgroundColourForEmptyList(*this).value_or(QColor(Qt::transparent));
        QPalette pal = emptyView_->palette();
        pal.setColor(QPalette::Window, emptyBackground_);
        emptyView_->setPalette(pal);
    }
    updateEmptyList();
}

void TableView::updateEmptyList() {
    int rows = 0;
    for (const auto& s : sections_) rows += s.rows;
    // Shown only with a source, zero rows across all sections, and the source's consent; it is
    // raised above the cells.
    const bool show = emptySource_ && rows == 0 && emptySource_->emptyListShouldDisplay(*this);
    emptyView_->setGeometry(viewport()->rect());
    emptyView_->setVisible(show);
    if (show) emptyView_->raise();
}

// Visibility relative to the table, so this holds while the table itself is hidden.
bool TableView::isEmptyListVisible() const { return emptyView_->isVisibleTo(this); }
std::string TableView::emptyListTitle() const { return emptyTitle_->text(); }
std::string TableView::emptyListDescription() const { return emptyDescription_->text(); }
QColor TableView::emptyListBackgroundColour() const { return emptyBackground_; }

void TableView::showEvent(QShowEvent* e) {
    QAbstractScrollArea::showEvent(e);
    ensureLoaded();
}

void TableView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The first visible resize loads; later ones re-apply the model for the new scroll range and
    // cells.
    if (!loaded_ && dataSource_ && isVisible()) return reloadData();
    applyModel(std::move(sections_));
}

void TableView::scrollContentsBy(int, int dy) {
    // Scrolling the viewport moves painted titles and child cells together; horizontal deltas are
    // ignored.
    viewport()->scroll(0, dy);
    layoutCells();
}

void TableView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int w = viewport()->width();
    p.setFont(look::systemFont(13));
    for (const Section& s : sections_) {
        // Sections entirely below or above the viewport are skipped.
        if (s.top > bottom) break;
        if (s.top + sectionHeight(s) < top) continue;
        const int hh = headerHeight(s);
        if (s.header && hh > 0) {
            const QRect r(16, s.top - top, w - 32, hh);
            if (style_ == TableViewStyle::plain) p.fillRect(QRect(0, r.top(), w, hh), look::barBackground());
            p.setPen(look::secondaryLabel());
            // Header text sits 6 pixels above the header's bottom; plain headers get a bar
            // background.
            p.drawText(r.adjusted(0, 0, 0, -6), Qt::AlignBottom | Qt::AlignLeading, QString::fromStdString(*s.header));
        }
        const int fh = footerHeight(s);
        if (s.footer && !s.footer->empty() && fh > 0) {
            const QRect r(16, s.top + hh + s.rows * rowHeight_ - top, w - 32, fh);
            p.setPen(look::secondaryLabel());
            // Footer text starts 6 pixels below the section's last row.
            p.drawText(r.adjusted(0, 6, 0, 0), Qt::AlignTop | Qt::AlignLeading, QString::fromStdString(*s.footer));
        }
    }
}

}  // namespace platform::ui

#pragma once
// What a table view tells its delegate: selection and the detail buttons.

#include "platform/ui/index_path.h"

namespace platform::ui {

class TableView;

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual void didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath&) {}
};

}  // namespace platform::ui

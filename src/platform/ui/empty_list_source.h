#pragma once
// Source and delegate of the placeholder a table shows while it has no rows.

#include <QColor>
#include <optional>

#include "platform/ui/attributed_string.h"

namespace platform::ui {

class TableView;

class EmptyListSource {
public:
    virtual ~EmptyListSource() = default;
    virtual std::optional<AttributedString> titleForEmptyList(TableView&) { return std::nullopt; }
    virtual std::optional<AttributedString> descriptionForEmptyList(TableView&) { return std::nullopt; }
    virtual std::optional<QColor> backgroundColourForEmptyList(TableView&) { return std::nullopt; }
    virtual bool emptyListShouldDisplay(TableView&) { return true; }
};

}  // namespace platform::ui

/*
 * Stores an int on a widget as a Qt dynamic property; tag gives 0 for a null widget or one never
 * tagged.
 */
#include "platform/ui/view_tag.h"

#include <QWidget>

namespace platform::ui {

namespace {
const char* const kTagProperty = "pellamoTag";
}  // namespace

void setTag(QWidget* view, int tag) {
    if (view) view->setProperty(kTagProperty, tag);
}
int tag(const QWidget* view) { return view ? view->property(kTagProperty).toInt() : 0; }

}  // namespace platform::ui

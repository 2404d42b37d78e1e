/*
 * Keeps scenes and segues in maps by identifier, where registering again replaces. Making a scene
 * runs its factory, gives the controller a shared pointer back to this storyboard, and hands over
 * the scene's layout builder when it has one; shared_from_this needs the storyboard owned by a
 * shared_ptr, which create ensures.
 */
#include "platform/ui/storyboard.h"

#include <cstdio>

namespace platform::ui {

void Storyboard::registerScene(const std::string& identifier, Factory make, Layout layout) {
    scenes_[identifier] = Scene{std::move(make), std::move(layout)};
}

ViewControllerPtr Storyboard::instantiateViewControllerWithIdentifier(const std::string& identifier) {
    auto it = scenes_.find(identifier);
    if (it == scenes_.end() || !it->second.make) {
        std::fprintf(stderr, "platform/ui: storyboard %s has no scene %s\n", name_.c_str(), identifier.c_str());
        return nullptr;
    }
    ViewControllerPtr vc = it->second.make();
    if (!vc) return nullptr;
    vc->setStoryboard(shared_from_this());
    if (it->second.layout) vc->setLayoutBuilder(it->second.layout);
    return vc;
}

void Storyboard::registerSegue(const std::string& identifier, const std::string& destinationScene, SegueKind kind) {
    segues_[identifier] = Segue{destinationScene, kind};
}

ViewControllerPtr Storyboard::destinationForSegue(const std::string& identifier) {
    auto it = segues_.find(identifier);
    // An unknown segue gives nullptr without a diagnostic; a known segue whose scene is unknown
    // prints one.
    return it == segues_.end() ? nullptr : instantiateViewControllerWithIdentifier(it->second.destination);
}

SegueKind Storyboard::segueKind(const std::string& identifier) const {
    auto it = segues_.find(identifier);
    // An unknown segue counts as a show.
    return it == segues_.end() ? SegueKind::show : it->second.kind;
}

}  // namespace platform::ui

#pragma once
// A storyboard: a registry that makes each scene by its identifier and each segue's destination
// by the segue's identifier. A scene is a controller factory plus, optionally, a layout builder
// kept apart from the controller's behaviour.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/view_controller.h"

namespace platform::ui {

enum class SegueKind { show, present };

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using Factory = std::function<ViewControllerPtr()>;
    using Layout = std::function<void(ViewController&)>;

    static std::shared_ptr<Storyboard> create(std::string name = "Main") {
        return std::shared_ptr<Storyboard>(new Storyboard(std::move(name)));
    }

    const std::string& name() const { return name_; }

    void registerScene(const std::string& identifier, Factory make, Layout layout = {});
    // A new controller of that scene, or nullptr (with a diagnostic) for an unknown identifier.
    ViewControllerPtr instantiateViewControllerWithIdentifier(const std::string& identifier);
    // The scene marked as initial.
    void setInitialScene(const std::string& identifier) { initial_ = identifier; }
    ViewControllerPtr instantiateInitialViewController() { return instantiateViewControllerWithIdentifier(initial_); }

    void registerSegue(const std::string& identifier, const std::string& destinationScene,
                       SegueKind kind = SegueKind::show);
    ViewControllerPtr destinationForSegue(const std::string& identifier);
    SegueKind segueKind(const std::string& identifier) const;

    // Typed form for scenes whose class the caller knows.
    template <class T>
    std::shared_ptr<T> instantiate(const std::string& identifier) {
        return std::dynamic_pointer_cast<T>(instantiateViewControllerWithIdentifier(identifier));
    }

private:
    explicit Storyboard(std::string name) : name_(std::move(name)) {}
    struct Scene {
        Factory make;
        Layout layout;
    };
    struct Segue {
        std::string destination;
        SegueKind kind;
    };
    std::string name_;
    std::string initial_;
    std::map<std::string, Scene> scenes_;
    std::map<std::string, Segue> segues_;
};

}  // namespace platform::ui

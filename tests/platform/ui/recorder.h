/*
 * Records each lifecycle callback a controller receives as "name.callback" in a journal that
 * several recorders can share, so a test can read the order in which calls reached different
 * controllers. appearances() drops the layout entries, leaving the load, appear and disappear
 * order.
 */
#pragma once
// A controller that writes each lifecycle call it gets into a shared journal.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view_controller.h"

namespace platform::ui::test {

using Journal = std::shared_ptr<std::vector<std::string>>;

class Recorder : public ViewController {
public:
    // The name also becomes the controller's title.
    Recorder(std::string name, Journal journal) : name_(std::move(name)), journal_(std::move(journal)) {
        setTitle(name_);
    }
    void viewDidLoad() override { log("viewDidLoad"); }
    void viewWillAppear(bool) override { log("viewWillAppear"); }
    void viewDidAppear(bool) override { log("viewDidAppear"); }
    void viewWillDisappear(bool) override { log("viewWillDisappear"); }
    void viewDidDisappear(bool) override { log("viewDidDisappear"); }
    void viewWillLayoutSubviews() override { log("viewWillLayoutSubviews"); }
    void viewDidLayoutSubviews() override { log("viewDidLayoutSubviews"); }
    // Appends to the shared vector, so entries from all recorders on one journal interleave in
    // call order.
    void log(const std::string& what) { journal_->push_back(name_ + "." + what); }

private:
    std::string name_;
    Journal journal_;
};

// The journal's entries without the layout passes.
inline std::vector<std::string> appearances(const Journal& j) {
    std::vector<std::string> out;
    for (const auto& e : *j)
        if (e.find("Layout") == std::string::npos) out.push_back(e);
    return out;
}

}  // namespace platform::ui::test

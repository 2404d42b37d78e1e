// Alerts, action sheets and popovers, worked as the user works them.
#include <gtest/gtest.h>

#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/popover.h"
#include "platform/ui/testing.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/view_tag.h"
#include "platform/ui/window.h"

using namespace platform::ui;

namespace {

// Each test gets a visible key window whose root is a plain view controller. Animations are
// switched off so that each check can read the result of a present, dismiss or tap on the very
// next line.
class Alerts : public ::testing::Test {
protected:
    void SetUp() override {
        setAnimationsEnabled(false);
        window.setRootViewController(root);
        window.makeKeyAndVisible();
    }
    // The pad tests set the idiom on the shared application, which outlives each fixture. Putting
    // it back to phone here keeps a later test from inheriting a pad layout.
    void TearDown() override { Application::sharedApplication().setUserInterfaceIdiom(UserInterfaceIdiom::phone); }
    Window window;
    ViewControllerPtr root = std::make_shared<ViewController>();
};

}  // namespace

TEST_F(Alerts, NameGuardEnablesTheLastActionAndHandlersRunAfterTheClose) {
    auto alert =
        AlertController::alertControllerWithTitle("مجلد جديد", "يرجى ادخال اسم المجلد", AlertControllerStyle::alert);
    std::vector<std::string> got;
    alert->addTextFieldWithConfigurationHandler([&](TextField& f) {
        f.setAutocorrectionType(AutocorrectionType::no);
        f.setAutocapitalizationType(AutocapitalizationType::none);
        // The closure takes alert.get() as a raw pointer, so it keeps no shared_ptr to the alert.
        // It looks up the last action each time the text changes.
        f.addEditingChangedAction([&, a = alert.get()](TextField& field) {
            std::string t = field.text();
            // find_first_not_of(' ') returns npos for an empty or all-space text, so "" and "  "
            // count as blank and "  x" does not. Only the space character is skipped.
            const bool blank = t.find_first_not_of(' ') == std::string::npos;
            // back() is the create action only because it is added after the cancel action.
            // Reordering the two addAction calls would make the guard switch cancel instead.
            a->actions().back()->setEnabled(!blank);
        });
    });
    alert->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel));
    alert->addAction(
        AlertAction::actionWithTitle("انشاء", AlertActionStyle::defaultStyle, [&, a = alert.get()](AlertAction&) {
            got.push_back(a->textFields()[0]->text());
            // Records whether the alert is still up while the handler runs. The expected "closed"
            // means the alert is dismissed before action handlers are called.
            got.push_back(root->presentedViewController() ? "still presented" : "closed");
        }));
    root->presentViewController(alert, true);
    // ASSERT rather than EXPECT, since everything after this works on the presented alert's field.
    ASSERT_EQ(root->presentedViewController(), alert);
    // at(0) rather than [0], so a missing field throws instead of reading past the end.
    TextField* field = alert->textFields().at(0);
    EXPECT_EQ(field->autocorrectionType(), AutocorrectionType::no);

    // Two typed spaces run the guard with a blank text, which turns the create action off.
    field->typeText("  ");
    EXPECT_FALSE(alert->actions().back()->isEnabled());
    // tapAction reports false for a disabled action, and the alert stays presented.
    EXPECT_FALSE(alert->tapAction("انشاء"));  // disabled: nothing happens
    EXPECT_EQ(root->presentedViewController(), alert);
    field->typeText("x");
    EXPECT_TRUE(alert->actions().back()->isEnabled());
    field->setText("  ");  // set from code: no editing-changed action
    // The guard did not run, so the action keeps the enabled state left by the typed "x" even
    // though the text is now blank again.
    EXPECT_TRUE(alert->actions().back()->isEnabled());
    // Unlike setText, clearAsUser is expected to count as an edit, so the guard runs and disables
    // the action until the name is typed.
    field->clearAsUser();
    field->typeText("مجلد 1");
    EXPECT_TRUE(alert->tapAction("انشاء"));
    // The handler saw the typed name and found the alert already closed.
    EXPECT_EQ(got, (std::vector<std::string>{"مجلد 1", "closed"}));
    // An unknown title matches no action and is reported as false.
    EXPECT_FALSE(alert->tapAction("no such action"));
}

// A prompt takes typing as it appears: keys sent to the window reach its first field, and Return
// taps the last default action while it is enabled; while it is not, Return leaves the prompt
// open and the field still taking keys.
TEST_F(Alerts, PromptTakesTheKeyboardAndReturnTapsThePreferredAction) {
    using testkit::pressKeyInWindow;
    using testkit::typeIntoWindow;
    std::vector<std::string> got;
    auto alert =
        AlertController::alertControllerWithTitle("مجلد جديد", "يرجى ادخال اسم المجلد", AlertControllerStyle::alert);
    alert->addTextFieldWithConfigurationHandler([&, a = alert.get()](TextField& f) {
        // This guard only rejects an empty text. Here a name of spaces would still enable the
        // action.
        f.addEditingChangedAction([a](TextField& field) { a->actions().back()->setEnabled(!field.text().empty()); });
    });
    // A second field with no configuration shows that keys typed into the window go only to the
    // first field.
    alert->addTextFieldWithConfigurationHandler();
    alert->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel,
                                                  [&](AlertAction&) { got.push_back("cancel"); }));
    alert->addAction(AlertAction::actionWithTitle(
        "انشاء", AlertActionStyle::defaultStyle,
        [&, a = alert.get()](AlertAction&) { got.push_back(a->textFields()[0]->text()); }));
    // The cancel action is added first, yet the last default-style action is the preferred one.
    EXPECT_EQ(alert->preferredAction(), alert->actions().back());
    root->presentViewController(alert, true);
    TextField* first = alert->textFields().at(0);
    EXPECT_EQ(window.focusWidget(), first);
    EXPECT_TRUE(first->isFirstResponder());

    // Keys are sent through the window rather than to the field, so this also checks where focus
    // landed on presentation.
    ASSERT_TRUE(typeIntoWindow(&window, "مجلد"));
    EXPECT_EQ(first->text(), "مجلد");
    EXPECT_EQ(alert->textFields().at(1)->text(), "");
    first->clearAsUser();  // the guard disables "انشاء"
    ASSERT_FALSE(alert->actions().back()->isEnabled());
    // Return is pressed while the preferred action is disabled. The next two checks expect no
    // handler to run and the prompt to stay open.
    ASSERT_TRUE(pressKeyInWindow(&window, Qt::Key_Return));
    EXPECT_EQ(root->presentedViewController(), alert);
    EXPECT_TRUE(got.empty());
    // After the refused Return the field still takes keys, and typing re-enables the action
    // through the guard.
    ASSERT_TRUE(typeIntoWindow(&window, "صور"));
    // Keypad Enter is expected to act like Return.
    ASSERT_TRUE(pressKeyInWindow(&window, Qt::Key_Enter));
    EXPECT_EQ(got, (std::vector<std::string>{"صور"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // With no default action, Return does nothing.
    auto onlyCancel = AlertController::alertControllerWithTitle("؟", std::nullopt, AlertControllerStyle::alert);
    onlyCancel->addTextFieldWithConfigurationHandler();
    onlyCancel->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel,
                                                       [&](AlertAction&) { got.push_back("cancel"); }));
    // With only a cancel action there is no preferred action, so Return has nothing to tap.
    EXPECT_EQ(onlyCancel->preferredAction(), nullptr);
    root->presentViewController(onlyCancel, false);
    ASSERT_TRUE(pressKeyInWindow(&window, Qt::Key_Return));
    EXPECT_EQ(root->presentedViewController(), onlyCancel);
    // The one entry is left from the first prompt's create handler. Return did not run the cancel
    // handler.
    EXPECT_EQ(got.size(), 1u);
    // Cancel is tapped explicitly to close the prompt, and tapAction returns true.
    EXPECT_TRUE(onlyCancel->tapAction("الغاء"));
}

TEST_F(Alerts, SheetClosesAsCancelWhenTappedBesideAndAlertsDoNot) {
    std::vector<std::string> got;
    auto sheet =
        AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::actionSheet);
    sheet->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel,
                                                  [&](AlertAction&) { got.push_back("cancel"); }));
    sheet->addAction(AlertAction::actionWithTitle("مسح", AlertActionStyle::destructive,
                                                  [&](AlertAction&) { got.push_back("delete"); }));
    // The completion callback tags the sheet's view. Reading the tag back on the next line shows
    // the callback ran before presentViewController returned.
    root->presentViewController(sheet, true, [&] { setTag(sheet->view(), 500); });
    EXPECT_EQ(tag(root->presentedViewController()->view()), 500);
    // Tapping beside the sheet runs the cancel action's handler, not the destructive one, and
    // dismisses the sheet.
    sheet->tapOutside();
    EXPECT_EQ(got, (std::vector<std::string>{"cancel"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);

    auto alert = AlertController::alertControllerWithTitle("اختيار :", std::nullopt, AlertControllerStyle::alert);
    alert->addAction(AlertAction::actionWithTitle("مشاهدة", AlertActionStyle::defaultStyle));
    root->presentViewController(alert, true);
    // An alert ignores a tap beside it and stays presented.
    alert->tapOutside();
    EXPECT_EQ(root->presentedViewController(), alert);
}

TEST_F(Alerts, OnAPadASheetPointsAtItsSource) {
    Application::sharedApplication().setUserInterfaceIdiom(UserInterfaceIdiom::pad);
    // The source is parented to the root's view, so Qt deletes it with that view.
    auto* source = new QWidget(root->view());
    // The source spans y 20 to 63, since QRect::bottom() is top + height - 1. A card at y 64 or
    // lower therefore lies wholly below it.
    source->setGeometry(10, 20, 370, 44);
    source->show();
    auto sheet =
        AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::actionSheet);
    sheet->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel));
    sheet->popoverPresentationController().sourceView = source;
    // rect() is in the source's own coordinates, starting at (0, 0), which matches sourceView.
    sheet->popoverPresentationController().sourceRect = source->rect();
    root->presentViewController(sheet, false);
    // The card is taken as the sheet view's first direct child. value(0) yields nullptr when there
    // is none, hence the ASSERT.
    QWidget* card = sheet->view()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
    ASSERT_TRUE(card);
    // Below the source (no room above it), not at the bottom of the window.
    EXPECT_GE(card->y(), 64);
    // Ending well above the window's bottom rules out a phone-style sheet pinned to the bottom
    // edge.
    EXPECT_LT(card->geometry().bottom(), window.height() - 200);
}

namespace {
// Counts the dismiss callbacks the popover sends its delegate.
class Listener : public PopoverControllerDelegate {
public:
    int dismissed = 0;
    void popoverControllerDidDismissPopover(PopoverController&) override { ++dismissed; }
};
// Counts viewWillAppear calls, one per presentation of the content.
class Content : public ViewController {
public:
    int appearances = 0;
    void viewWillAppear(bool) override { ++appearances; }
};
}  // namespace

TEST_F(Alerts, PopoverTellsItsDelegateOnlyWhenTheUserClosesIt) {
    // A navigation controller supplies the bar the item must sit in. It replaces the root set in
    // SetUp.
    auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    window.setRootViewController(nav);
    int taps = 0;
    auto item = BarButtonItem::withTitle("sort", BarButtonItemStyle::plain, [&](BarButtonItem&) { ++taps; });
    nav->topViewController()->navigationItem().setLeftBarButtonItem(item);
    // The item has a view only once a bar shows it, and the popover is anchored to that view.
    ASSERT_TRUE(item->view());

    auto content = std::make_shared<Content>();
    auto listener = std::make_shared<Listener>();
    PopoverController popover(content);
    popover.setDelegate(listener);
    popover.setPopoverContentSize(QSize(200, 100));
    // Pass-through makes a tap on the item reach it while the popover is up, instead of counting
    // as a tap outside.
    popover.setPassthroughViews({item});
    popover.presentPopoverFromBarButtonItem(item, arrowDown, true);
    EXPECT_TRUE(popover.isPopoverVisible());
    EXPECT_EQ(content->appearances, 1);
    // The item sits in the top bar: there is no room above it, so the bubble hangs below.
    EXPECT_EQ(popover.arrowDirection(), static_cast<unsigned>(arrowUp));

    // A dismiss from code hides the popover without calling the delegate.
    popover.dismissPopoverAnimated(true);
    EXPECT_FALSE(popover.isPopoverVisible());
    EXPECT_EQ(listener->dismissed, 0);

    // Presenting the same popover again sends its content a second viewWillAppear.
    popover.presentPopoverFromBarButtonItem(item, arrowDown, true);
    EXPECT_EQ(content->appearances, 2);
    item->tap();  // pass-through: the item works while the popover is up
    EXPECT_EQ(taps, 1);
    // A tap outside is the user closing the popover, and the delegate is told exactly once.
    popover.tapOutside();
    EXPECT_FALSE(popover.isPopoverVisible());
    EXPECT_EQ(listener->dismissed, 1);
}

TEST_F(Alerts, PopoverStyleFloatsNextToItsItemOnAPadAndCoversAPhone) {
    auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    window.setRootViewController(nav);
    auto item = BarButtonItem::withTitle("share", BarButtonItemStyle::plain, {});
    nav->topViewController()->navigationItem().setRightBarButtonItem(item);
    // Each pass presents and then dismisses, so the next idiom starts with nothing presented.
    for (auto idiom : {UserInterfaceIdiom::pad, UserInterfaceIdiom::phone}) {
        Application::sharedApplication().setUserInterfaceIdiom(idiom);
        auto sheet = std::make_shared<ViewController>();
        sheet->setModalPresentationStyle(ModalPresentationStyle::popover);
        sheet->setPreferredContentSize(QSize(200, 150));
        sheet->popoverPresentationController().barButtonItem = item;
        nav->presentViewController(sheet, false);
        const QRect frame = sheet->view()->geometry();
        if (idiom == UserInterfaceIdiom::pad) {
            EXPECT_EQ(frame.size(), QSize(200, 150));
            // mapTo(&window, QPoint()) gives the item's top-left corner in window coordinates.
            // Combined with its size, that is the item's rect in the window, and the popover must
            // start below its bottom.
            EXPECT_GT(frame.top(), QRect(item->view()->mapTo(&window, QPoint()), item->view()->size()).bottom());
            // The window keeps this 500 by 800 size into the phone pass, where the full-cover
            // frame is compared with the resized window.
            window.resize(500, 800);
            EXPECT_EQ(sheet->view()->size(), QSize(200, 150));  // keeps its frame
        } else {
            EXPECT_EQ(frame, window.rect());
        }
        // In both idioms the presenter stays in the appeared state while the popover is up.
        EXPECT_EQ(nav->topViewController()->appearanceState(), AppearanceState::appeared);
        sheet->dismissViewControllerAnimated(false);
    }
}

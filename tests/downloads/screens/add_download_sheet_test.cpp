// The add-link sheet in a window, presented from a tab bar as the downloads list presents it:
// the keyboard focus, the checks with their messages, and the delegate that hears an accepted
// link only once the sheet has closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <functional>

#include "downloads/screens/add_download_view_controller.h"
#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"

using namespace std::chrono_literals;

namespace {

using platform::ui::NavigationController;
using platform::ui::ProgressOverlay;
using platform::ui::testkit::runMainQueueUntil;

class Recorder : public AddDownloadViewControllerDelegate {
public:
    void addDownloadViewControllerDidEnterLink(AddDownloadViewController& controller,
                                               const std::string& link) override {
        links.push_back(link);
        sheets.push_back(&controller);
        // A true entry means the sheet was still up when the link arrived; check() and
        // TheDelegateHearsOnlyOnceTheSheetHasClosed expect false, so delivery must wait until the
        // dismissal has finished.
        sheetOnScreenAtCall.push_back(tabs->presentedViewController() != nullptr);
    }
    std::shared_ptr<platform::ui::TabBarController> tabs;
    std::vector<std::string> links;
    std::vector<AddDownloadViewController*> sheets;
    std::vector<bool> sheetOnScreenAtCall;
};

// What submit() reads back: accepted when no error overlay shows and the sheet leaves the screen;
// the other two from which error message the overlay shows.
enum class Answer { accepted, invalidLink, typeNotAllowed };

struct Case {
    std::string text;
    Answer answer;
};

class AddDownloadSheet : public ::testing::Test {
protected:
    // Builds a window whose root is a tab bar with one navigation tab, so the sheet is presented
    // from the same kind of controller the downloads list uses.
    void SetUp() override {
        // With animations off, presenting and dismissing finish within a few turns of the main
        // queue; TheDelegateHearsOnlyOnceTheSheetHasClosed turns them on, and TearDown turns them
        // off again.
        platform::ui::setAnimationsEnabled(false);
        storyboard = platform::ui::Storyboard::create();
        registerAddDownloadScenes(*storyboard);
        tabs = std::make_shared<platform::ui::TabBarController>();
        tabs->setViewControllers(
            {std::make_shared<NavigationController>(std::make_shared<platform::ui::ViewController>())});
        window.setRootViewController(tabs);
        window.makeKeyAndVisible();
        recorder->tabs = tabs;
        // 60000 keeps an error message up for the whole case, so submit() still reads State::error
        // right after the tap; TearDown puts back 1500.
        ProgressOverlay::setDisplayDuration(60000);
    }
    void TearDown() override {
        ProgressOverlay::dismiss();
        ProgressOverlay::setDisplayDuration(1500);
        // A sheet still up, such as one a refusal left on screen, is taken down so the next test
        // starts with a free tab bar.
        if (tabs->presentedViewController()) tabs->dismissViewControllerAnimated(false);
        platform::ui::setAnimationsEnabled(false);
    }

    // Opens the sheet as the downloads list does: the delegate set, presented from the tab bar,
    // the text emptied once it is on screen.
    void open() {
        // Each case in check() opens a new sheet; the one from the case before is dismissed first
        // so the tab bar can present again.
        if (tabs->presentedViewController()) tabs->dismissViewControllerAnimated(false);
        nav = storyboard->instantiate<NavigationController>(AddDownloadViewController::kNavigationSceneIdentifier);
        ASSERT_TRUE(nav);
        // The sheet is the navigation controller's first view controller; if the scene is built
        // another way the cast yields null and the test stops here.
        sheet = std::dynamic_pointer_cast<AddDownloadViewController>(nav->viewControllers().front());
        ASSERT_TRUE(sheet);
        // AReleasedDelegateDropsTheLink resets the fixture's `recorder` after this and expects it
        // expired, so the sheet must not keep the delegate alive.
        sheet->addDownloadDelegate = recorder;
        auto s = sheet;
        // The completion captures its own copy of the pointer and empties the field only after
        // presentation, as the downloads list does.
        tabs->presentViewController(nav, true, [s] { s->textField->setText(""); });
        // Waits for both the presentation and the appeared state, so the completion has run and
        // the field has the focus before a test types or taps.
        ASSERT_TRUE(runMainQueueUntil([&] {
            return tabs->presentedViewController() == nav &&
                   sheet->appearanceState() == platform::ui::AppearanceState::appeared;
        }));
    }
    // False once the sheet is dismissed, and also if any other controller is presented in its
    // place.
    bool onScreen() const { return tabs->presentedViewController() == nav; }

    // Opens the sheet for each case, submits its text and checks the answer.
    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // Some cases are a megabyte long; the trace keeps only the first 200 characters and
            // marks the cut with "…".
            SCOPED_TRACE(c.text.size() > 200 ? c.text.substr(0, 200) + "…" : c.text);
            open();
            // Cleared per case so a size of 1 counts this submission only; sheetOnScreenAtCall is
            // not cleared, so back() reads the newest call.
            recorder->links.clear();
            const Answer answer = submit(c.text);
            EXPECT_EQ(answer, c.answer);
            if (answer == Answer::accepted) {
                ASSERT_EQ(recorder->links.size(), 1u);
                // Comparing with == inside EXPECT_TRUE keeps a failure from printing both strings,
                // which can be over a megabyte each.
                EXPECT_TRUE(recorder->links[0] == c.text) << "the delegate gets the text exactly";
                EXPECT_FALSE(recorder->sheetOnScreenAtCall.back());
            } else {
                EXPECT_TRUE(recorder->links.empty());
            }
        }
    }

    // Submits the text with Done; what the sheet answered.
    Answer submit(const std::string& text) {
        // Hides a message left from before, so the state read after the tap comes from this tap
        // alone.
        ProgressOverlay::dismiss();
        sheet->textField->setText(text);
        sheet->navigationItem().rightBarButtonItem()->tap();
        // A refusal is read straight after the tap with no waiting, so the sheet must show the
        // error synchronously.
        if (ProgressOverlay::state() == ProgressOverlay::State::error) {
            EXPECT_TRUE(onScreen());
            EXPECT_TRUE(sheet->textField->text() == text) << "the text stays for correcting";
            // The invalid-link message is tested first; any other error text fails the EXPECT_EQ
            // below, though typeNotAllowed is still returned.
            if (ProgressOverlay::status() == AddDownloadViewController::kInvalidLinkMessage) return Answer::invalidLink;
            EXPECT_EQ(ProgressOverlay::status(), AddDownloadViewController::kFileTypeNotAllowedMessage);
            return Answer::typeNotAllowed;
        }
        EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::hidden);
        // Acceptance closes the sheet asynchronously, so this waits for it to leave the screen.
        EXPECT_TRUE(runMainQueueUntil([&] { return !onScreen(); }));
        return Answer::accepted;
    }

    std::shared_ptr<platform::ui::Storyboard> storyboard;
    platform::ui::Window window;
    std::shared_ptr<platform::ui::TabBarController> tabs;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<AddDownloadViewController> sheet;
    // Made per test; the sheet is given this same pointer as its delegate in open().
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(AddDownloadSheet, OpensWithTheKeyboardFocusInAnEmptyField) {
    // The completion in open() has emptied the field, and the field must hold the keyboard focus
    // without any tap.
    open();
    ASSERT_TRUE(sheet->textField);
    EXPECT_TRUE(sheet->textField->isFirstResponder());
    EXPECT_EQ(sheet->textField->text(), "");
    EXPECT_EQ(sheet->navigationItem().leftBarButtonItem()->title(), "الغاء");
    EXPECT_EQ(sheet->navigationItem().rightBarButtonItem()->title(), "تم");
}

TEST_F(AddDownloadSheet, ChecksTheLinkAndSaysWhy) {
    // Each case goes through check(), which opens a fresh sheet, so no text or message carries
    // over from one case to the next.
    const std::vector<Case> cases = {
        {"http://example.com/file.pdf", Answer::accepted},
        {"https://files.example.org/docs/annual-report_2024.docx", Answer::accepted},
        {"http://example.com/downloadpdf", Answer::accepted},
        {"http://example.com/pictures/a.jpeg", Answer::accepted},
        // Extensions compare exactly; video and audio cannot be added here.
        {"http://example.com/file.PDF", Answer::typeNotAllowed},
        {"http://example.com/movie.mp4", Answer::typeNotAllowed},
        {"http://example.com/song.mp3", Answer::typeNotAllowed},
        {"http://example.com/archive.tar.gz", Answer::typeNotAllowed},
        // The link pattern refuses these; a text failing both tests shows only the first message.
        {"http://example.com/file.pdf?x=1", Answer::invalidLink},
        {"http://example.com/a.zip?x=1", Answer::invalidLink},
        {"http://example.com:8080/file.pdf", Answer::invalidLink},
        {"http://example.com/my%20file.pdf", Answer::invalidLink},
        {"ftp://example.com/file.pdf", Answer::invalidLink},
        {"example.com/file.pdf", Answer::invalidLink},
        {"www.example.com/file.pdf", Answer::invalidLink},
        {"", Answer::invalidLink},
        {"HTTP://example.com/file.pdf", Answer::invalidLink},
        {"http://example.com/file.pdf/", Answer::invalidLink},
        {"http://example.com/~user/file.pdf", Answer::invalidLink},
        {"http://example.com/file.pdf ", Answer::invalidLink},
    };
    check(cases);
}

TEST_F(AddDownloadSheet, BadInputIsRefusedOrTakenNeverMore) {
    std::string hugeLink = "http://example.com";
    while (hugeLink.size() < (1u << 20)) hugeLink += "/segment";
    hugeLink += "/file.pdf";
    std::string manySegments = "http://example.com";
    // 100000 segments of "/s": 18 + 200000 + 9 = 200027 characters.
    for (int i = 0; i < 100000; ++i) manySegments += "/s";
    manySegments += "/file.zip";
    const std::vector<Case> cases = {
        {"", Answer::invalidLink},
        {"     ", Answer::invalidLink},
        {std::string(1 << 20, 'x'), Answer::invalidLink},
        {std::string(1 << 20, 'a') + ".pdf", Answer::invalidLink},
        {"http://" + std::string(1 << 20, 'a') + ".pdf!", Answer::invalidLink},
        {hugeLink, Answer::accepted},
        {manySegments, Answer::accepted},
        {"http://example.com/a\tb.pdf", Answer::invalidLink},
        {"http://example.com/a\x01"
         "b.pdf",
         Answer::invalidLink},
        {std::string("http://example.com/a\0b.pdf", 26), Answer::invalidLink},
        {"\u200fhttp://example.com/file.pdf", Answer::invalidLink},
        {"http://example.com/file\u200e.pdf", Answer::invalidLink},
        {"http://مثال.إختبار/ملف.pdf", Answer::invalidLink},
        {"http://xn--mgbh0fb.xn--kgbechtv/file.pdf", Answer::accepted},
        {"javascript:alert(1)//x.pdf", Answer::invalidLink},
        {"javascript://example.com/x.pdf", Answer::invalidLink},
        {"file:///etc/passwd.txt", Answer::invalidLink},
        {"file://localhost/etc/x.pdf", Answer::invalidLink},
    };
    check(cases);
}

TEST_F(AddDownloadSheet, AHugePasteIsAnsweredWhole) {
    std::string link = "http://example.com";
    while (link.size() < (1u << 20)) link += "/segment";
    link += "/file.pdf";
    open();
    // The link is all ASCII, so the field's UTF-16 length equals the byte length of the
    // std::string, and the two sizes can be compared directly.
    QApplication::clipboard()->setText(QString::fromStdString(link));
    sheet->textField->paste();
    EXPECT_EQ(sheet->textField->text().size(), link.size()) << "nothing of the paste is cut away";
    sheet->textField->pressReturn();
    // Return takes the same path as Done; delivery comes only after the sheet closes, so this
    // waits for it.
    ASSERT_TRUE(runMainQueueUntil([&] { return !recorder->links.empty(); }));
    EXPECT_TRUE(recorder->links[0] == link);
}

TEST_F(AddDownloadSheet, ReturnKeySubmitsLikeDone) {
    open();
    // ".rar" is accepted and delivered; the second part shows a ".mkv" refusal arrives at once and
    // leaves the sheet up.
    sheet->textField->typeText("http://example.com/a.rar");
    sheet->textField->pressReturn();
    ASSERT_TRUE(runMainQueueUntil([&] { return !recorder->links.empty(); }));
    EXPECT_EQ(recorder->links, std::vector<std::string>{"http://example.com/a.rar"});
    EXPECT_EQ(recorder->sheets[0], sheet.get());

    open();
    sheet->textField->typeText("http://example.com/a.mkv");
    sheet->textField->pressReturn();
    EXPECT_EQ(ProgressOverlay::status(), AddDownloadViewController::kFileTypeNotAllowedMessage);
    EXPECT_TRUE(onScreen());
}

TEST_F(AddDownloadSheet, TheFieldTakesTheKeysAgainAfterEveryRefusal) {
    // Keys go where the window's keyboard focus is, as a user's typing does.
    const auto typeAsUser = [&](const QString& text) {
        // Sends keys to whatever widget has the window's focus rather than to the field, so a
        // refusal that moves the focus elsewhere fails the test; false when nothing has the focus.
        QWidget* target = window.focusWidget();
        if (!target) return false;
        for (const QChar c : text) {
            // Key code 0 with the character as the event text, so a widget sees the character just
            // as it sees a typed one.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &release);
        }
        return true;
    };
    const struct {
        const char* name;
        QString typed;
        bool withReturn;
        const char* message;
    } cases[] = {
        {"bad link, return", "http://example.com/a b.pdf", true, AddDownloadViewController::kInvalidLinkMessage},
        {"bad type, return", "http://example.com/a.mp4", true, AddDownloadViewController::kFileTypeNotAllowedMessage},
        {"bad link, done", "ftp://example.com/a.pdf", false, AddDownloadViewController::kInvalidLinkMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ProgressOverlay::dismiss();
        ASSERT_TRUE(typeAsUser(c.typed));
        if (c.withReturn) {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // Return goes to the focused widget as a press only, with no release, as in
            // typeAsUser.
            QApplication::sendEvent(window.focusWidget(), &enter);
        } else {
            sheet->navigationItem().rightBarButtonItem()->tap();
        }
        EXPECT_EQ(ProgressOverlay::status(), c.message);
        ASSERT_TRUE(onScreen());
        // The user goes on typing, without a click into the field.
        EXPECT_TRUE(sheet->textField->isFirstResponder());
        EXPECT_TRUE(typeAsUser("x")) << "no widget has the keyboard";
        EXPECT_EQ(sheet->textField->text(), c.typed.toStdString() + "x");
    }
}

TEST_F(AddDownloadSheet, CancelNeverCallsTheDelegate) {
    // Includes an acceptable link: Cancel never delivers, whatever the text; 50ms of the main
    // queue lets any queued delivery show before the check.
    for (const std::string text : {"", "http://example.com/file.pdf", "not a link"}) {
        SCOPED_TRACE(text);
        open();
        sheet->textField->setText(text);
        sheet->navigationItem().leftBarButtonItem()->tap();
        EXPECT_FALSE(onScreen());
        platform::ui::testkit::runMainQueueFor(50ms);
        EXPECT_TRUE(recorder->links.empty());
        EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::hidden);
    }
}

// A refused link's message takes nothing from the sheet under it: "الغاء", clicked where it sits
// in the window while the message shows, or Escape, closes the sheet, and the delegate hears
// nothing.
TEST_F(AddDownloadSheet, CancelIsReachedWhileARefusalShows) {
    const struct {
        const char* way;
        std::function<bool(QWidget*)> cancel;
    } ways[] = {
        {"click", [](QWidget* button) { return platform::ui::testkit::clickAsUser(button); }},
        {"escape", [](QWidget* button) { return platform::ui::testkit::pressKeyAsUser(button, Qt::Key_Escape); }},
    };
    for (const std::string text : {"not a link", "http://example.com/movie.mp4"}) {
        for (const auto& w : ways) {
            SCOPED_TRACE(text + ", " + w.way);
            open();
            // User-level input reaches only an active window.
            window.activateWindow();
            sheet->textField->setText(text);
            sheet->navigationItem().rightBarButtonItem()->tap();
            ASSERT_EQ(ProgressOverlay::state(), ProgressOverlay::State::error);
            // The widget drawn for the left bar item; it must be visible for a click at its place
            // to reach it.
            QWidget* cancel = sheet->navigationItem().leftBarButtonItem()->view();
            ASSERT_TRUE(cancel && cancel->isVisible());
            ASSERT_TRUE(w.cancel(cancel));
            EXPECT_TRUE(runMainQueueUntil([&] { return !onScreen(); }, 1s)) << "the sheet stays";
            EXPECT_TRUE(recorder->links.empty());
        }
    }
}

TEST_F(AddDownloadSheet, TheDelegateHearsOnlyOnceTheSheetHasClosed) {
    // With animations on, dismissal takes time, so both taps and the first check fall inside the
    // closing.
    platform::ui::setAnimationsEnabled(true);
    open();
    sheet->textField->setText("http://example.com/file.pdf");
    sheet->navigationItem().rightBarButtonItem()->tap();
    sheet->navigationItem().rightBarButtonItem()->tap();  // a second tap while it closes
    EXPECT_TRUE(recorder->links.empty()) << "the sheet is still closing";
    // Nobody but the closing keeps the sheet now.
    std::weak_ptr<AddDownloadViewController> weakSheet = sheet;
    // Dropping the test's pointers leaves only the closing to keep the sheet alive; weakSheet
    // expiring at the end shows nothing keeps it after delivery.
    sheet.reset();
    nav.reset();
    ASSERT_TRUE(runMainQueueUntil([&] { return !recorder->links.empty(); }));
    EXPECT_EQ(recorder->links, std::vector<std::string>{"http://example.com/file.pdf"});
    EXPECT_EQ(recorder->sheetOnScreenAtCall, std::vector<bool>{false});
    // 400ms more shows the second tap produced no second delivery.
    platform::ui::testkit::runMainQueueFor(400ms);
    EXPECT_EQ(recorder->links.size(), 1u);
    EXPECT_TRUE(weakSheet.expired());
}

TEST_F(AddDownloadSheet, AReleasedDelegateDropsTheLink) {
    open();
    std::weak_ptr<Recorder> weak = recorder;
    // With the delegate gone before Done, the sheet still closes; the expired weak pointer shows
    // the sheet did not hold a strong reference.
    recorder.reset();
    sheet->textField->setText("http://example.com/file.pdf");
    sheet->navigationItem().rightBarButtonItem()->tap();
    EXPECT_FALSE(onScreen());
    EXPECT_TRUE(weak.expired());
}

// A sheet whose text field is not connected does nothing on Done, return or appearing.
TEST_F(AddDownloadSheet, WithoutTextFieldNothingHappens) {
    class Unconnected : public AddDownloadViewController {
    public:
        // Skips the sheet's own loadView for the table view base one, so textField stays
        // unconnected.
        void loadView() override { platform::ui::TableViewController::loadView(); }
    };
    auto bare = std::make_shared<Unconnected>();
    bare->addDownloadDelegate = recorder;
    auto bareNav = std::make_shared<NavigationController>(bare);
    tabs->presentViewController(bareNav, false);
    // The Done handler is called directly with a standalone system Done item; the sheet must stay
    // presented with no overlay and no delivery.
    auto item = platform::ui::BarButtonItem::withSystemItem(platform::ui::SystemItem::done, {});
    bare->doneBarButtonTappedWithSender(*item);
    EXPECT_EQ(tabs->presentedViewController(), bareNav);
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::hidden);
    EXPECT_TRUE(recorder->links.empty());
}

}  // namespace

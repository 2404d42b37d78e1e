// Controls worked from code as the user works them, named images and styled text.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/marquee_label.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/testing.h"
#include "platform/ui/text_field.h"
#include "platform/ui/toolbar.h"

using namespace platform::ui;

TEST(Controls, SegmentedControlSendsValueChangedOnlyForUserChanges) {
    SegmentedControl control({"الكل", "1 بعد 1"});
    std::vector<int> sent;
    control.addValueChangedAction([&](SegmentedControl& c) { sent.push_back(c.selectedSegmentIndex()); });
    // A selection set from code sends no value-changed.
    control.setSelectedSegmentIndex(0);
    control.tapSegment(0);  // already selected
    control.tapSegment(1);
    control.tapSegment(0);
    control.tapSegment(7);  // no such segment
    // Tapping the already-selected 0 sends nothing, 1 and then 0 send one each, and 7 is ignored.
    // That leaves {1, 0}.
    EXPECT_EQ(sent, (std::vector<int>{1, 0}));
    // The title comes first and the segment index second.
    control.setTitle("الجديد", 0);
    EXPECT_EQ(control.titleForSegment(0), "الجديد");
    control.setSelectedSegmentIndex(5);
    // An out-of-range index leaves no segment selected rather than being clamped to the last one.
    EXPECT_EQ(control.selectedSegmentIndex(), SegmentedControl::noSegment);
}

TEST(Controls, TextFieldEditingReturnAndFirstResponder) {
    TextField field;
    int edits = 0, returns = 0;
    field.addEditingChangedAction([&](TextField&) { ++edits; });
    // By the time this handler runs, the field has already given up first responder.
    field.addDidEndOnExitAction([&](TextField& f) {
        ++returns;
        EXPECT_FALSE(f.isFirstResponder());
    });
    field.setText("http://a.b/c.pdf");
    // Setting text from code counts as no edit.
    EXPECT_EQ(edits, 0);
    EXPECT_TRUE(field.becomeFirstResponder());
    EXPECT_TRUE(field.isFirstResponder());
    field.typeText("ab");
    // One editing-changed per typed character, so "ab" gives 2. The typed text is appended after
    // the existing text.
    EXPECT_EQ(edits, 2);
    EXPECT_EQ(field.text(), "http://a.b/c.pdfab");
    // Return runs the did-end-on-exit handler once and leaves the field no longer first responder.
    field.pressReturn();
    EXPECT_EQ(returns, 1);
    EXPECT_FALSE(field.isFirstResponder());
}

TEST(Controls, ButtonImagesPerStateAndTaps) {
    Button button;
    int taps = 0;
    button.addAction([&](Button&) { ++taps; });
    button.setImage(Image::named("icon_expand"));
    EXPECT_EQ(button.currentImage().name(), "icon_expand");
    // The normal-state image replaces the one set without a state as the current image.
    button.setImage(Image::named("icon_contract"), ControlState::normal);
    EXPECT_EQ(button.currentImage().name(), "icon_contract");
    // A disabled-state image changes nothing while the button is enabled, so this tap still
    // counts.
    button.setImage(Image::named("icon_cross"), ControlState::disabled);
    button.tap();
    button.setEnabled(false);
    EXPECT_EQ(button.currentImage().name(), "icon_cross");
    // A tap on a disabled button is ignored, leaving one tap in all.
    button.tap();
    EXPECT_EQ(taps, 1);
}

TEST(Controls, BarButtonItemsDoNothingWhileDisabled) {
    int taps = 0;
    auto item = BarButtonItem::withSystemItem(SystemItem::add, [&](BarButtonItem&) { ++taps; });
    EXPECT_EQ(item->systemItem(), SystemItem::add);
    EXPECT_TRUE(item->tap());
    item->setEnabled(false);
    // tap() reports false for a disabled item and does not call its handler.
    EXPECT_FALSE(item->tap());
    EXPECT_EQ(taps, 1);
    Toolbar bar;
    // Placing the item in a toolbar creates its view. The view's enabled state follows the item
    // both ways.
    bar.setItems({item, BarButtonItem::flexibleSpace()});
    ASSERT_TRUE(item->view());
    EXPECT_FALSE(item->view()->isEnabled());
    item->setEnabled(true);
    EXPECT_TRUE(item->view()->isEnabled());
}

// A disabled button looks it: a template image takes the disabled grey, an
// image in its own colours is drawn faded.
TEST(Controls, DisabledButtonsLookDisabled) {
    for (const auto mode : {ImageRenderingMode::automatic, ImageRenderingMode::alwaysTemplate}) {
        // SCOPED_TRACE labels any failure with the rendering mode it came from.
        SCOPED_TRACE(mode == ImageRenderingMode::automatic ? "own colours" : "template");
        Button button;
        button.resize(44, 44);
        button.setImage(Image::named("icon_delete").withRenderingMode(mode));
        // Ink is 255 minus the darkest grey level anywhere in the grab. A darkest pixel at grey 40
        // gives ink 215.
        auto inkAt = [&] {
            const QImage img = button.grab().toImage();
            int darkest = 255;  // over a white background
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) darkest = std::min(darkest, qGray(img.pixel(x, y)));
            return 255 - darkest;
        };
        const int enabled = inkAt();
        button.setEnabled(false);
        const int disabled = inkAt();
        EXPECT_GT(enabled, 100);
        // With enabled ink 215 the disabled ink must stay under 143, since 215 * 2 / 3 is 143 in
        // integer division.
        EXPECT_LT(disabled, enabled * 2 / 3) << "enabled " << enabled << ", disabled " << disabled;
    }
}

TEST(Controls, EveryIconNameHasAnImageAndTemplatesTakeTheTint) {
    for (const char* name :
         {"icon_folder", "icon_video",    "icon_audio",  "icon_pdf",        "icon_doc",  "icon_ppt",      "icon_excel",
          "icon_csv",    "icon_rtf",      "icon_html",   "icon_plain_text", "icon_zip",  "icon_rar",      "icon_image",
          "icon_file",   "icon_contract", "icon_expand", "icon_edit",       "icon_done", "icon_cross.png"}) {
        EXPECT_FALSE(Image::named(name).isNull()) << name;
    }
    // An unknown name yields a null image instead of a placeholder.
    EXPECT_TRUE(Image::named("no_such_icon").isNull());

    const Image tpl = Image::named("icon_cross").withRenderingMode(ImageRenderingMode::alwaysTemplate);
    // The same red is passed to both pixmaps. Only the template is expected to take it.
    const QImage tinted = tpl.pixmap(QSize(48, 48), QColor(255, 0, 0)).toImage();
    const QImage original = Image::named("icon_cross").pixmap(QSize(48, 48), QColor(255, 0, 0)).toImage();
    const QPoint centre(24, 24);  // on the cross
    EXPECT_EQ(tinted.pixelColor(centre).red(), 255);
    EXPECT_EQ(tinted.pixelColor(centre).green(), 0);
    // The automatic-mode image ignores the tint colour, so its centre is not pure red.
    EXPECT_NE(original.pixelColor(centre).red(), 255);
}

TEST(Controls, LabelKeepsStyledTextAndPlainText) {
    Label label;
    AttributedString text;
    text.append({"12.50 MB", TextAlignment::right, Rgba{85, 85, 85, 255}, FontKind::system, 13});
    text.append({"\nمشاهد", TextAlignment::right, Rgba{0, 0, 0, 255}, FontKind::boldSystem, 13});
    label.setAttributedText(text);
    // The attributed text reads back equal to what was set, and text() joins the spans' strings,
    // newline included.
    EXPECT_EQ(label.attributedText(), text);
    EXPECT_EQ(label.text(), "12.50 MB\nمشاهد");
    label.setText("a<b>");
    EXPECT_EQ(label.text(), "a<b>");
    // After setText the label is in plain-text format, so "a<b>" is shown as written rather than
    // read as markup.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

// A line too long for its label is cut short at its end with "…", never cut off at the edge in
// the middle of a figure; a line that fits, or a label that wraps, is shown whole.
TEST(Controls, LabelsElideWhatDoesNotFit) {
    // Checks that the shown text ends in "…" and that the part before it is a proper prefix of the
    // whole text. rfind(head, 0) == 0 is true only when whole starts with head. The ellipsis is
    // removed by its UTF-8 byte length.
    auto expectElidedHead = [](const Label& label, const std::string& whole) {
        const std::string shown = label.shownText();
        ASSERT_TRUE(shown.ends_with("…")) << shown;
        const std::string head = shown.substr(0, shown.size() - std::string("…").size());
        EXPECT_EQ(whole.rfind(head, 0), 0u) << shown;
        EXPECT_LT(head.size(), whole.size());
    };
    const std::string subtitle = "النوع: Video  المدة: 0:00:30";
    Label plain(subtitle);
    plain.setLayoutDirection(Qt::RightToLeft);
    plain.setFont(look::systemFont(12));
    const int whole = QFontMetrics(plain.font()).horizontalAdvance(QString::fromStdString(subtitle));
    // Four spare pixels let the whole line fit. Ten pixels short forces a cut.
    plain.resize(whole + 4, 20);
    EXPECT_EQ(plain.shownText(), subtitle);
    plain.resize(whole - 10, 20);
    expectElidedHead(plain, subtitle);
    // The cut text, ellipsis included, must fit inside the narrowed width.
    EXPECT_LE(QFontMetrics(plain.font()).horizontalAdvance(QString::fromStdString(plain.shownText())), whole - 10);
    plain.resize(2, 20);  // not even a letter: the ellipsis alone
    EXPECT_EQ(plain.shownText(), "…");

    // Styled text: the spans' own fonts are measured, and what is kept keeps its style.
    Label details;
    AttributedString text;
    // The two spans use different fonts, so the cut must measure each span in its own font.
    text.append({"2026-12-15 02:50 ", TextAlignment::natural, Rgba{120, 120, 120, 255}, FontKind::system, 11});
    text.append({"177 bytes", TextAlignment::natural, Rgba{0, 0, 0, 255}, FontKind::boldSystem, 11});
    details.setAttributedText(text);
    details.resize(400, 20);
    EXPECT_EQ(details.shownText(), text.string());
    // Twenty pixels under the label's own preferred width forces a cut.
    details.resize(details.sizeHint().width() - 20, 20);
    expectElidedHead(details, text.string());
    const QImage drawn = details.grab().toImage();
    bool ink = false;
    for (int x = 0; x < drawn.width() && !ink; ++x)
        for (int y = 0; y < drawn.height() && !ink; ++y) ink = qGray(drawn.pixel(x, y)) < 128;
    EXPECT_TRUE(ink);

    Label wrapped(subtitle);
    // With unlimited lines the text wraps inside 40 by 200, so nothing is cut.
    wrapped.setNumberOfLines(0);
    wrapped.resize(40, 200);
    EXPECT_EQ(wrapped.shownText(), subtitle);
}

// A label that has been measured and drawn shows, after any change to what it shows or how, what
// a label given the same changes without being looked at in between shows.
TEST(Controls, LabelsCutAfreshAfterEveryChange) {
    const std::string subtitle = "النوع: Video  المدة: 0:00:30";
    const int whole = QFontMetrics(look::systemFont(12)).horizontalAdvance(QString::fromStdString(subtitle));
    // Builds the subtitle as one span in the given font kind at size 12.
    auto styled = [&](FontKind kind) {
        AttributedString text;
        text.append({subtitle, TextAlignment::natural, Rgba{0, 0, 0, 255}, kind, 12});
        return text;
    };
    // Each change may glance at the label (draw it, read what it shows) on its way.
    using Glance = std::function<void()>;
    struct Case {
        const char* name;
        // Each case also says whether a label never looked at ends cut short, which checks the
        // case itself before the two labels are compared.
        bool cut;  // whether the line ends cut short
        std::function<void(Label&, const Glance&)> change;
    };
    const std::vector<Case> cases = {
        {"longer text", true, [&](Label& l, const Glance&) { l.setText(subtitle + subtitle); }},
        {"shorter again", false,
         [&](Label& l, const Glance& glance) {
             l.setText(subtitle + subtitle);
             glance();
             l.setText("0:30");
         }},
        {"text set as a QLabel's", true,
         [&](Label& l, const Glance&) {
             static_cast<QLabel&>(l).setText(QString::fromStdString(subtitle + subtitle));
         }},
        {"larger font", true, [](Label& l, const Glance&) { l.setFont(look::systemFont(15)); }},
        {"narrower", true, [&](Label& l, const Glance&) { l.resize(whole - 12, 20); }},
        {"wider again", false,
         [&](Label& l, const Glance& glance) {
             l.resize(whole - 12, 20);
             glance();
             l.resize(whole + 4, 20);
         }},
        {"margin", true, [](Label& l, const Glance&) { l.setMargin(8); }},
        {"contents margins", true, [](Label& l, const Glance&) { l.setContentsMargins(0, 0, 9, 0); }},
        {"wraps", false,
         [&](Label& l, const Glance& glance) {
             l.resize(whole - 12, 60);
             glance();
             l.setNumberOfLines(0);
         }},
        {"styled in bold", true,
         [&](Label& l, const Glance& glance) {
             l.setAttributedText(styled(FontKind::system));
             glance();
             l.setAttributedText(styled(FontKind::boldSystem));
         }},
    };
    // Builds the same starting label for each case. With looked set, it is drawn and read before
    // the change and wherever the change calls glance, so any cut remembered from an earlier look
    // would show up as a difference.
    auto made = [&](const Case& c, bool looked) {
        auto label = std::make_unique<Label>(subtitle);
        label->setLayoutDirection(Qt::RightToLeft);
        label->setFont(look::systemFont(12));
        label->resize(whole + 4, 20);
        // glance captures the local unique_ptr by reference. It is only used inside made, while
        // that pointer is alive.
        const Glance glance = [&] {
            if (!looked) return;
            label->grab();
            label->shownText();
        };
        glance();
        c.change(*label, glance);
        return label;
    };
    for (const auto& c : cases) {
        const std::string fresh = made(c, false)->shownText();
        EXPECT_EQ(fresh.ends_with("…"), c.cut) << c.name << ": " << fresh;
        // The label that was looked at must show exactly what the fresh one shows.
        EXPECT_EQ(made(c, true)->shownText(), fresh) << c.name;
    }

    // A line cut short is drawn in the label's colour of the moment.
    Label coloured(subtitle);
    coloured.setFont(look::systemFont(12));
    // Half the text's width always forces a cut. The grab draws that cut once in the old colour
    // before the colour changes.
    coloured.resize(whole / 2, 20);
    coloured.grab();
    coloured.setTextColour(QColor(255, 0, 0));
    const QImage drawn = coloured.grab().toImage();
    bool red = false;
    for (int x = 0; x < drawn.width() && !red; ++x)
        for (int y = 0; y < drawn.height() && !red; ++y) {
            const QColor p = drawn.pixelColor(x, y);
            // Loose bounds accept antialiased red pixels.
            red = p.red() > 200 && p.green() < 90 && p.blue() < 90;
        }
    EXPECT_TRUE(red);
}

TEST(Controls, MarqueeScrollsOnlyLongText) {
    // Animations are on so a long text can start scrolling.
    setAnimationsEnabled(true);
    MarqueeLabel label;
    label.resize(120, 24);
    label.setText("short");
    EXPECT_FALSE(label.isScrolling());
    // The long text does not fit 120 pixels, so it scrolls.
    label.setText("a title much too long to fit in one hundred and twenty pixels");
    EXPECT_TRUE(label.isScrolling());
    setAnimationsEnabled(false);
    // With animations off, restarting leaves the label still at its starting offset.
    label.restartLabel();
    EXPECT_FALSE(label.isScrolling());  // without animations it rests at the start
    EXPECT_EQ(label.scrollOffset(), 0);
}

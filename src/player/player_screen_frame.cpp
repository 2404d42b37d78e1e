/*
 * Builds the shared player frame and the two helpers that both screens use for bar buttons and the
 * content-mode icon. Every widget is parented to the returned view, which the caller takes over
 * with setView.
 */
#include "player/player_screen_frame.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include "platform/ui/button.h"

namespace player {

platform::ui::Image contentModeIcon(platform::media::VideoGravity gravity) {
    const bool fit = gravity == platform::media::VideoGravity::resizeAspect;
    // Template rendering lets the button's white tint colour the icon.
    return platform::ui::Image::named(fit ? "icon_expand" : "icon_contract")
        .withRenderingMode(platform::ui::ImageRenderingMode::alwaysTemplate);
}

platform::ui::Button* makeBarButton(QWidget* parent, const char* objectName) {
    auto* b = new platform::ui::Button(parent);
    b->setObjectName(objectName);
    b->setTintColour(Qt::white);
    return b;
}

PlayerScreenFrame makePlayerScreenFrame(const char* objectName) {
    auto* view = new QWidget;
    view->setObjectName(objectName);
    // A plain QWidget paints a style-sheet background only with this attribute set.
    view->setAttribute(Qt::WA_StyledBackground);
    // The object-name selector limits the black background to this view, not its children.
    view->setStyleSheet(QStringLiteral("#%1 { background: black; }").arg(objectName));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(view);
    bar->setLayoutDirection(Qt::LeftToRight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    auto* done = makeBarButton(bar, "doneButton");
    done->setTitle("تم");
    row->addWidget(done);
    column->addWidget(bar);

    auto* playerView = new platform::media::VideoPlayerView(view);
    playerView->setObjectName("playerView");
    // Stretch 1 gives the player view all remaining height; the bar keeps its natural height.
    column->addWidget(playerView, 1);
    return {view, row, done, playerView};
}

}  // namespace player

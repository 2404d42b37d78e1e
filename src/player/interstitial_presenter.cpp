/*
 * Shows an interstitial through a replaceable function held in a function-local static; while that
 * function is empty, the ad presents itself from the given root controller.
 */
#include "player/interstitial_presenter.h"

namespace player {
namespace {

InterstitialPresenter& presenter() {
    static InterstitialPresenter p;
    return p;
}

}  // namespace

void presentInterstitial(platform::ads::Interstitial& ad, platform::ui::ViewController& root) {
    if (presenter()) {
        presenter()(ad, root);
        return;
    }
    ad.presentFromRootViewController(root);
}

void setInterstitialPresenter(InterstitialPresenter p) { presenter() = std::move(p); }

}  // namespace player

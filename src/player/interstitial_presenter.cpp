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
#ifdef PELLAMO_ADS_CAN_PRESENT
  ad.presentFromRootViewController(root);
#else
  // The advertising component cannot show an ad yet: the ad counts as closed at once.
  if (auto delegate = ad.delegate()) delegate->interstitialDismissed(ad);
  (void)root;
#endif
}

void setInterstitialPresenter(InterstitialPresenter p) { presenter() = std::move(p); }

}  // namespace player

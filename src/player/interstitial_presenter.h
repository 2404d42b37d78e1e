#pragma once
// How a player screen shows its interstitial over itself. The advertising component
// does it; tests and hosts may replace the way it is done.
#include <functional>

#include "platform/ads/interstitial.h"
#include "platform/ui/view_controller.h"

namespace player {

using InterstitialPresenter = std::function<void(platform::ads::Interstitial&, platform::ui::ViewController&)>;

void presentInterstitial(platform::ads::Interstitial& ad, platform::ui::ViewController& root);
// Replaces the presenter; an empty one restores the default.
void setInterstitialPresenter(InterstitialPresenter presenter);

}  // namespace player

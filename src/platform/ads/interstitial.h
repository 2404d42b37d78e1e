#pragma once
// The advertising component: full-screen interstitial ads. An interstitial is made for an
// ad-unit identifier, loads one creative over HTTP from the configured creative URL, tells its
// delegate whether it arrived, and is shown once, full-screen over a view controller, until the
// user closes it. With no creative URL configured every load ends in a "no fill" error, as an
// ad network answers when it has no ad to show.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace platform::ui {
class ViewController;
}

namespace platform::ads {

inline constexpr char kAdErrorDomain[] = "com.Pellamo.Ads";

// Codes of errors in kAdErrorDomain.
enum AdErrorCode : std::int64_t {
    kAdErrorInvalidRequest = 0,   // no usable creative URL, or the interstitial was used already
    kAdErrorNoFill = 1,           // the server has no ad to show
    kAdErrorNetworkError = 2,     // the request itself failed (refused, timed out, …)
    kAdErrorServerError = 3,      // the server answered with an error status
    kAdErrorInvalidResponse = 4,  // the creative is of an unknown type, unreadable or too large
};

// The component's settings; by default taken from the application's configuration.
struct AdSettings {
    std::string applicationID;  // "adApplicationID"
    std::string creativeURL;    // "adCreativeURL"; empty: every load is a "no fill"
    std::chrono::milliseconds timeout{30000};
    std::int64_t maxCreativeBytes = 4 * 1024 * 1024;
};

class MobileAds {
public:
    static MobileAds& sharedInstance();

    // Starts the component and calls the completion on the main queue once it has.
    void startWithCompletionHandler(std::function<void()> completion);
    bool isStarted() const { return started_; }

    AdSettings settings() const;
    void setSettings(AdSettings settings);

private:
    MobileAds();
    bool started_ = false;
    std::optional<AdSettings> settings_;
};

// What an ad request carries: the identifiers of the devices that must receive test ads.
struct AdRequest {
    std::vector<std::string> testDevices;
    // A request for the configured simulator identifier ("adSimulatorID") and the configured
    // test devices ("adTestDevices"), in that order.
    static AdRequest withConfiguredTestDevices();
};

class Interstitial;

// Callbacks of an interstitial, on the main thread. Each has an empty default.
class InterstitialDelegate {
public:
    virtual ~InterstitialDelegate() = default;
    virtual void interstitialLoaded(Interstitial& /*ad*/) {}
    virtual void interstitialFailedToLoad(Interstitial& /*ad*/, const platform::Error& /*error*/) {}
    virtual void interstitialDismissed(Interstitial& /*ad*/) {}
};

// The loaded creative: an image or a plain text.
struct Creative {
    std::string contentType;
    platform::Bytes data;
    bool isImage() const { return contentType.rfind("image/", 0) == 0; }
};

class Interstitial : public std::enable_shared_from_this<Interstitial> {
public:
    static std::shared_ptr<Interstitial> create(std::string adUnitID);
    ~Interstitial();
    Interstitial(const Interstitial&) = delete;
    Interstitial& operator=(const Interstitial&) = delete;

    const std::string& adUnitID() const { return adUnitID_; }
    void setDelegate(std::weak_ptr<InterstitialDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<InterstitialDelegate> delegate() const { return delegate_.lock(); }

    // Loads the creative; the delegate hears interstitialLoaded or interstitialFailedToLoad,
    // always in a later turn of the main queue. An interstitial loads once: a further load fails
    // with kAdErrorInvalidRequest.
    void loadRequest(const AdRequest& request);
    // True from the arrival of the creative until it is shown.
    bool isReady() const { return creative_.has_value() && !used_; }
    bool hasBeenUsed() const { return used_; }
    const std::optional<Creative>& creative() const { return creative_; }

    // Shows the ad full-screen over the root view controller's window, with a close button;
    // closing it tells the delegate interstitialDismissed. An ad that is not ready is not shown.
    void presentFromRootViewController(platform::ui::ViewController& root);

    // The screen that shows the ad, while it is shown.
    std::shared_ptr<platform::ui::ViewController> presentedScreen() const { return screen_.lock(); }
    // As the user would: taps the close button of the ad on screen.
    void tapCloseButton();

private:
    explicit Interstitial(std::string adUnitID);
    struct Loader;
    void finishLoad(std::optional<Creative> creative, std::optional<platform::Error> error);
    void screenClosed();
    friend struct Loader;
    friend class InterstitialViewController;

    std::string adUnitID_;
    std::weak_ptr<InterstitialDelegate> delegate_;
    std::unique_ptr<Loader> loader_;
    bool loadStarted_ = false;
    bool used_ = false;
    std::optional<Creative> creative_;
    std::weak_ptr<platform::ui::ViewController> screen_;
};

}  // namespace platform::ads

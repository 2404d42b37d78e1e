/*
 * Implements the ad component: the MobileAds singleton that holds the settings, the request for
 * the configured test devices, and the one-time loading of an interstitial's creative over Qt
 * networking. loadRequest checks the settings and sends one GET through a Loader, which owns the
 * network manager and the reply. Every outcome passes through finishLoad, which stores the
 * creative or reports the error to the delegate. Callbacks capture a weak pointer, so a dropped
 * interstitial hears nothing more, and its Loader's destructor aborts any request still running.
 * Delegate calls happen only in network handlers or posted tasks, never inside loadRequest itself.
 */
#include "platform/ads/interstitial.h"

#include <QByteArray>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "platform/dispatch/dispatch.h"
#include "platform/store/app_config.h"

namespace platform::ads {
namespace {

platform::Error adError(std::int64_t code, std::string description) {
    return platform::Error(kAdErrorDomain, code, std::move(description));
}

// Joins with commas and no spaces: {"a", "b"} gives "a,b", and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

// The media type without parameters, in lower case: "image/png; x=y" -> "image/png".
std::string mediaType(const QByteArray& header) {
    QByteArray type = header;
    if (int semicolon = type.indexOf(';'); semicolon >= 0) type.truncate(semicolon);
    return type.trimmed().toLower().toStdString();
}

}  // namespace

// --- MobileAds ----------------------------------------------------------------------------

MobileAds::MobileAds() = default;

MobileAds& MobileAds::sharedInstance() {
    static MobileAds instance;
    return instance;
}

// The completion is posted to the main queue rather than run inline, so the caller returns before
// it runs.
void MobileAds::startWithCompletionHandler(std::function<void()> completion) {
    started_ = true;
    if (completion) platform::dispatch::mainAsync(std::move(completion));
}

AdSettings MobileAds::settings() const {
    // Settings set explicitly take precedence. Otherwise the two texts come from the application
    // configuration, and the timeout and size limit keep their struct defaults.
    if (settings_) return *settings_;
    const auto& config = platform::AppConfig::shared();
    AdSettings s;
    s.applicationID = config.value("adApplicationID");
    s.creativeURL = config.value("adCreativeURL");
    return s;
}

void MobileAds::setSettings(AdSettings settings) { settings_ = std::move(settings); }

AdRequest AdRequest::withConfiguredTestDevices() {
    const auto& config = platform::AppConfig::shared();
    AdRequest request;
    // An empty simulator identifier is skipped, and the configured list follows it.
    if (auto simulator = config.value("adSimulatorID"); !simulator.empty()) request.testDevices.push_back(simulator);
    for (auto& device : config.list("adTestDevices")) request.testDevices.push_back(device);
    return request;
}

// --- Loading ------------------------------------------------------------------------------

// One HTTP request for the creative, on the main thread. Dropping the loader aborts it.
struct Interstitial::Loader {
    QNetworkAccessManager manager;
    QPointer<QNetworkReply> reply;
    // Disconnecting before the abort keeps the progress and finished handlers from running for a
    // request whose owner is gone.
    ~Loader() {
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }
};

Interstitial::Interstitial(std::string adUnitID) : adUnitID_(std::move(adUnitID)) {}

Interstitial::~Interstitial() = default;

std::shared_ptr<Interstitial> Interstitial::create(std::string adUnitID) {
    return std::shared_ptr<Interstitial>(new Interstitial(std::move(adUnitID)));
}

void Interstitial::loadRequest(const AdRequest& request) {
    // Each callback holds only a weak pointer, so pending network signals and posted tasks never
    // keep the interstitial alive, and they do nothing once it is destroyed.
    std::weak_ptr<Interstitial> weak = weak_from_this();
    // Errors found before the request is sent are posted, so the delegate still hears them in a
    // later turn.
    auto failLater = [weak](platform::Error error) {
        platform::dispatch::mainAsync([weak, error] {
            if (auto self = weak.lock()) self->finishLoad(std::nullopt, error);
        });
    };
    if (loadStarted_) {
        // Only the delegate hears of it: the creative already loaded (or loading) stays.
        platform::dispatch::mainAsync([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate())
                d->interstitialFailedToLoad(*self, adError(kAdErrorInvalidRequest, "An interstitial loads only once."));
        });
        return;
    }
    // Set before the checks below, so even a first load that fails on its settings rules out any
    // further load.
    loadStarted_ = true;

    const AdSettings settings = MobileAds::sharedInstance().settings();
    if (settings.creativeURL.empty()) return failLater(adError(kAdErrorNoFill, "No ad to show."));
    const QUrl url(QString::fromStdString(settings.creativeURL), QUrl::StrictMode);
    // Only an absolute http or https URL with a host is accepted; anything else fails with
    // kAdErrorInvalidRequest.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return failLater(adError(kAdErrorInvalidRequest, "Invalid creative URL: " + settings.creativeURL));

    QNetworkRequest req(url);
    req.setTransferTimeout(static_cast<int>(settings.timeout.count()));
    // Redirects that would go from https to http are not followed.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setRawHeader("X-Ad-Application", QByteArray::fromStdString(settings.applicationID));
    req.setRawHeader("X-Ad-Unit", QByteArray::fromStdString(adUnitID_));
    req.setRawHeader("X-Ad-Test-Devices", QByteArray::fromStdString(joined(request.testDevices)));

    loader_ = std::make_unique<Loader>();
    QNetworkReply* reply = loader_->manager.get(req);
    loader_->reply = reply;
    const std::int64_t limit = settings.maxCreativeBytes;

    // Progress past the byte limit ends the download. The reply is disconnected first, so the
    // finished handler does not also report, and is then aborted. With the default limit, 4194305
    // received bytes already fail.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [weak, reply, limit](qint64 received, qint64) {
        if (received <= limit) return;
        auto self = weak.lock();
        reply->disconnect();
        reply->abort();
        if (self) self->finishLoad(std::nullopt, adError(kAdErrorInvalidResponse, "The creative is too large."));
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
        auto self = weak.lock();
        if (!self) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        const std::string type = mediaType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        const auto networkError = reply->error();
        const std::string errorText = reply->errorString().toStdString();

        // The checks run in this order. A 204, or an empty 2xx answer, is a no fill. Any status of
        // 300 or more is a server error, even when Qt also reports a network error. Only then does
        // a transport failure or a missing status count as a network error.
        if (status == 204 || (status >= 200 && status < 300 && body.isEmpty()))
            return self->finishLoad(std::nullopt, adError(kAdErrorNoFill, "No ad to show."));
        if (status >= 300)
            return self->finishLoad(std::nullopt, adError(kAdErrorServerError, "The ad server answered with status " +
                                                                                   std::to_string(status) + "."));
        if (networkError != QNetworkReply::NoError || status == 0)
            return self->finishLoad(std::nullopt, adError(kAdErrorNetworkError, "The ad request failed: " + errorText));

        Creative creative{type, platform::Bytes(body.begin(), body.end())};
        // An image creative must decode with QImage; the decoded image is only a test, and the
        // creative keeps the received bytes.
        if (creative.isImage()) {
            if (QImage::fromData(body).isNull())
                return self->finishLoad(std::nullopt,
                                        adError(kAdErrorInvalidResponse, "The creative image cannot be read."));
        } else if (type != "text/plain") {
            return self->finishLoad(std::nullopt,
                                    adError(kAdErrorInvalidResponse, "Unsupported creative type: " + type));
        }
        self->finishLoad(std::move(creative), std::nullopt);
    });
}

void Interstitial::finishLoad(std::optional<Creative> creative, std::optional<platform::Error> error) {
    // The reply is detached from the loader before the loader is released, so the Loader
    // destructor does not abort a request that has already finished.
    if (loader_) {
        // Delete the finished request outside its own signal.
        if (loader_->reply) loader_->reply->deleteLater();
        loader_->reply = nullptr;
        // The loader is moved into a task posted to the main queue, so the network manager is
        // destroyed in a later turn and not inside the reply's own signal handler.
        platform::dispatch::mainAsync([old = std::shared_ptr<Loader>(std::move(loader_))] {});
    }
    // Holds a strong reference, so a delegate that drops its last pointer to this interstitial
    // during the callback does not destroy it mid-call.
    auto keepAlive = shared_from_this();
    if (creative) {
        creative_ = std::move(creative);
        if (auto d = delegate()) d->interstitialLoaded(*this);
    } else if (error) {
        if (auto d = delegate()) d->interstitialFailedToLoad(*this, *error);
    }
}

}  // namespace platform::ads

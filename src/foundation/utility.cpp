/*
 * Turns paths on disk into display texts and thumbnails, and reads and writes the user settings.
 * The file helpers ask the platform file manager or a media asset about one path and format the
 * answer; when attributes cannot be read they log a line and return an empty text. Thumbnails go
 * through the shared image cache keyed by path, so the cache is checked before any asset is
 * opened. Settings live in the standard user defaults under the fixed keys below, and each getter
 * falls back to a default when nothing usable is stored.
 */
#include "foundation/utility.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/constants.h"
#include "foundation/kt_utility.h"
#include "platform/core/format.h"
#include "platform/core/path.h"
#include "platform/fs/file_manager.h"
#include "platform/fs/mime_types.h"
#include "platform/log/log.h"
#include "platform/media/media_asset.h"
#include "platform/media/thumbnail.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/image_cache.h"

namespace {

constexpr char kSavedSortingOrderKey[] = "kSavedSortingOrder";
constexpr char kSavedDownloadPreferenceTypeKey[] = "kSavedDownloadPreferenceType";
constexpr char kShowAdsKey[] = "kShowAds";
constexpr char kDefaultPlayerTypeKey[] = "defaultPlayerType";
constexpr double kThumbnailMaximumSide = 76.0;

// An error as the formatted log prints an error object.
std::string describe(const platform::Error& error) {
    return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" + error.description + "\"";
}

// Answers the stored value only when it is a text. An absent key, or a value of another type such
// as a number, gives the fallback.
std::string storedText(const char* key, const char* fallback) {
    const auto value = platform::UserDefaults::standard().objectForKey(key);
    if (value)
        if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return fallback;  // nothing stored, or something that is not a text
}

// Gives whole seconds as h:mm:ss, with the hours unpadded. For example, 3725.9 truncates to 3725,
// which gives 1:02:05. NaN, infinities, zero and negative values give 0:00:00.
std::string formatDuration(double seconds) {
    std::uint64_t total = 0;
    // Values at or above 1.8e19 are held at the largest 64-bit count, because converting a double
    // beyond that range to an unsigned integer is undefined.
    if (std::isfinite(seconds) && seconds > 0)
        total = seconds >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, total / 3600, total % 3600 / 60,
                  total % 60);
    return text;
}

}  // namespace

std::string Utility::getFileDurationAtCustomPath(const std::string& path) {
    // Relies on formatDuration turning a duration that is not finite or not positive into 0:00:00.
    return formatDuration(platform::media::MediaAsset::assetWithPath(path)->duration().seconds());
}

std::string Utility::getFileCreationDateAtCustomPath(const std::string& path) {
    platform::Error error;
    const auto attributes = platform::FileManager::defaultManager().attributesOfItemAtPath(path, &error);
    if (!attributes) {
        platform::log::nslog("Error while getting fileCreationDate: " + describe(error));
        return "";
    }
    // The creation date is reduced to whole milliseconds since the epoch, the unit
    // QDateTime::fromMSecsSinceEpoch takes.
    const auto msecs =
        std::chrono::duration_cast<std::chrono::milliseconds>(attributes->creationDate.time_since_epoch()).count();
    // Western digits and the Gregorian calendar, in the local time zone.
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(msecs), QStringLiteral("yyyy-MM-dd HH:mm"))
        .toStdString();
}

std::string Utility::getFileSizeAtCustomPath(const std::string& path) {
    platform::Error error;
    const auto attributes = platform::FileManager::defaultManager().attributesOfItemAtPath(path, &error);
    if (!attributes) {
        platform::log::nslog("Error while getting fileSize: " + describe(error));
        return "";
    }
    return platform::byteCountString(attributes->size);
}

std::string Utility::folderAllocatedSizeAtCustomPath(const std::string& path) {
    const auto size = platform::FileManager::defaultManager().allocatedSizeOfDirectoryAtPath(path);
    // An unreadable folder gives an empty text rather than a size of zero.
    if (!size) return "";
    // Sizes above the largest signed 64-bit value are clamped, so the cast to the signed type the
    // formatter takes cannot turn negative.
    const auto clamped = std::min<std::uint64_t>(*size, std::numeric_limits<std::int64_t>::max());
    return platform::byteCountString(static_cast<std::int64_t>(clamped));
}

std::optional<std::string> Utility::mimeTypeForFileAtCustomPath(const std::string& path) {
    // Existence is checked first. After that only the extension decides the type; the file's
    // contents are never read.
    if (!platform::FileManager::defaultManager().fileExistsAtPath(path)) return std::nullopt;
    return platform::fs::mimeTypeForExtension(platform::path::pathExtension(path));
}

platform::MediaTime Utility::thumbnailTimeForDuration(const platform::MediaTime& duration) {
    // Copying the duration keeps its other fields and replaces only the value. For 10 seconds the
    // value becomes 10 × 0.5 × 500 = 2500.
    platform::MediaTime time = duration;
    const double value = duration.seconds() * 0.5 * 500.0;
    // A product that is not finite or lies outside the signed 64-bit range falls back to a value
    // of 0 instead of an undefined conversion.
    const bool fits = std::isfinite(value) && std::abs(value) < 9.2e18;
    time.value = fits ? static_cast<std::int64_t>(value) : 0;
    return time;
}

std::shared_ptr<const platform::media::Image> Utility::getThumnailForFileAtPath(const std::string& path) {
    auto& cache = platform::ui::ImageCache::shared();
    // A hit returns at once, without building the asset and generator below.
    if (cache.contains(path)) return cache.get(path);

    const auto asset = platform::media::MediaAsset::assetWithPath(path);
    platform::media::AssetImageGenerator generator(asset);
    // Applying the track's preferred transform makes rotated recordings come out upright.
    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize(kThumbnailMaximumSide, kThumbnailMaximumSide);
    auto frame = generator.copyImageAtTime(thumbnailTimeForDuration(asset->duration()));
    std::shared_ptr<const platform::media::Image> image;
    if (frame) image = std::make_shared<const platform::media::Image>(std::move(*frame));
    cache.set(image, path);  // no frame: nothing is kept, and the next request tries again
    return image;
}

std::string Utility::freeDiskspace() {
    platform::Error error;
    const auto attributes =
        platform::FileManager::defaultManager().attributesOfFileSystemForPath(KTUtility::baseFilePath(), &error);
    // Stays 0 when the attributes cannot be read, so a failure still returns the byte-count text
    // of zero, not an empty text.
    std::uint64_t freeSize = 0;
    if (attributes) {
        freeSize = attributes->freeSize;
        char line[160];
        // Shifting by 20 divides by 1 MiB and truncates: 5368709120 bytes logs as 5120.
        std::snprintf(line, sizeof line, "Memory Capacity of %llu MiB with %llu MiB Free memory available.",
                      static_cast<unsigned long long>(attributes->size >> 20),
                      static_cast<unsigned long long>(freeSize >> 20));
        platform::log::nslog(line);
    } else {
        platform::log::nslog("Error Obtaining System Memory Info: Domain = " + error.domain +
                             ", Code = " + std::to_string(error.code));
    }
    const auto clamped = std::min<std::uint64_t>(freeSize, std::numeric_limits<std::int64_t>::max());
    return platform::byteCountString(static_cast<std::int64_t>(clamped));
}

std::string Utility::trimWhitespace(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

std::string Utility::getSavedSortingOrder() { return storedText(kSavedSortingOrderKey, kSortKeyFileName); }

void Utility::saveSortingOrder(const std::string& sortKey) {
    platform::UserDefaults::standard().setObject(sortKey, kSavedSortingOrderKey);
}

std::string Utility::getSavedDownloadPreferenceType() {
    return storedText(kSavedDownloadPreferenceTypeKey, kDownloadPreferenceAll);
}

void Utility::saveDownloadPreferenceType(const std::string& method) {
    platform::UserDefaults::standard().setObject(method, kSavedDownloadPreferenceTypeKey);
}

bool Utility::getSavedShouldShowAd() { return platform::UserDefaults::standard().boolForKey(kShowAdsKey); }

void Utility::saveShouldShowAd(bool show) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setBool(show, kShowAdsKey);
    defaults.synchronize();
}

std::int64_t Utility::getSavedPlayerType() {
    // A stored integer or real is compared as a double, so 2 and 2.0 both give 2. A stored 2.5, a
    // text or nothing gives 1.
    const auto value = platform::UserDefaults::standard().objectForKey(kDefaultPlayerTypeKey);
    std::optional<double> number;
    if (value) {
        if (const auto* integer = std::get_if<std::int64_t>(&*value)) number = static_cast<double>(*integer);
        if (const auto* real = std::get_if<double>(&*value)) number = *real;
    }
    return number == 2.0 ? 2 : 1;
}

void Utility::saveDefaultPlayerTypeWithPlayerType(std::int64_t playerType) {
    platform::UserDefaults::standard().setInteger(playerType, kDefaultPlayerTypeKey);
}

#include "platform/media/media_asset.h"

#include "platform/media/media_asset_input.h"

#include <cmath>
#include <mutex>

namespace platform::media {
namespace detail {

FormatContext openMediaFile(const std::string& path) {
    if (path.empty() || !ffmpegLibrary()) return nullptr;
    // Files that are not media, or are damaged, are ordinary here: keep FFmpeg's own warnings
    // about them off the console.
    static std::once_flag quiet;
    std::call_once(quiet, [] { ffmpeg().av_log_set_level(AV_LOG_FATAL); });
    AVDictionary* options = nullptr;
    ffmpeg().av_dict_set(&options, "format_whitelist", kMediaContainerFormats, 0);
    ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const std::string url = "file:" + path;  // a colon in the name is never read as a protocol
    const int opened = ffmpeg().avformat_open_input(&raw, url.c_str(), nullptr, &options);
    ffmpeg().av_dict_free(&options);
    if (opened < 0) return nullptr;
    FormatContext context(raw);
    if (ffmpeg().avformat_find_stream_info(context.get(), nullptr) < 0) return nullptr;
    return context;
}

int streamRotation(const AVStream* stream) {
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double counterClockwise = ffmpeg().av_display_rotation_get(matrix);
    if (std::isnan(counterClockwise)) return 0;
    int clockwise = static_cast<int>(std::lround(-counterClockwise / 90.0)) * 90;
    clockwise %= 360;
    if (clockwise < 0) clockwise += 360;
    return clockwise;
}

}  // namespace detail

MediaAsset::MediaAsset(std::string path) : path_(std::move(path)) {
    const detail::FormatContext context = detail::openMediaFile(path_);
    if (!context) return;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVMediaType type = context->streams[i]->codecpar->codec_type;
        playable_ = playable_ || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO;
    }
    const int video = detail::ffmpeg().av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && !(context->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        hasVideo_ = true;
        rotation_ = detail::streamRotation(context->streams[video]);
    }
    // Rounded down: a clip never reads as longer than it is, so whole seconds taken from the
    // duration never count a second the clip does not reach.
    if (playable_ && context->duration != AV_NOPTS_VALUE && context->duration >= 0)
        duration_ = MediaTime::make(
            detail::ffmpeg().av_rescale_rnd(context->duration, kDurationTimescale, AV_TIME_BASE, AV_ROUND_DOWN),
            kDurationTimescale);
}

std::shared_ptr<const MediaAsset> MediaAsset::assetWithPath(const std::string& path) {
    return std::make_shared<const MediaAsset>(path);
}

}  // namespace platform::media

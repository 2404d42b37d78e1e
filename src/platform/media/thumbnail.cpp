/*
 * Extracts one still frame from an asset's video track with FFmpeg and returns it as packed RGBA
 * bytes. copyImageAtTime opens the file, picks the best video stream, opens a decoder for it,
 * converts the requested time into the stream's time base and hands the work to decodeFrameAt,
 * which seeks back to a key frame and decodes forward. The frame is then scaled by swscale into a
 * QImage, turned by Qt when asked, and copied row by row into an Image. Each call opens and frees
 * its own FFmpeg contexts, so calls share nothing but the asset.
 */
#include "platform/media/thumbnail.h"

#include "platform/media/media_asset_input.h"

#include <QImage>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace platform::media {
namespace {

// These deleters let unique_ptr release the FFmpeg objects on every early return below.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { detail::ffmpeg().avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { detail::ffmpeg().av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { detail::ffmpeg().av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { detail::ffmpeg().sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Decodes forward from the key frame before target (in stream time base) to the first frame at or
// after it; the last decoded frame when the stream ends first.
FramePtr decodeFrameAt(AVFormatContext* format, int streamIndex, AVCodecContext* codec, std::int64_t target) {
    // AVSEEK_FLAG_BACKWARD lands on the key frame at or before the target, so decoding from there
    // has every reference frame the target needs.
    detail::ffmpeg().av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    // Frames buffered from before the seek would otherwise come out first and be taken for the
    // wanted one.
    detail::ffmpeg().avcodec_flush_buffers(codec);
    std::unique_ptr<AVPacket, PacketFree> packet(detail::ffmpeg().av_packet_alloc());
    FramePtr frame(detail::ffmpeg().av_frame_alloc());
    FramePtr last;
    // Each received frame is cloned into last before the check, so when the stream ends before the
    // target the latest decoded frame is returned. A frame without a timestamp cannot be compared
    // and is taken at once.
    auto drain = [&]() -> bool {  // true when the wanted frame is in hand
        while (detail::ffmpeg().avcodec_receive_frame(codec, frame.get()) >= 0) {
            const std::int64_t pts = frame->best_effort_timestamp;
            last.reset(detail::ffmpeg().av_frame_clone(frame.get()));
            detail::ffmpeg().av_frame_unref(frame.get());
            if (pts == AV_NOPTS_VALUE || pts >= target) return true;
        }
        return false;
    };
    bool found = false;
    // Example: target 900 with key frames at 0 and 750 decodes from 750 and stops at the first
    // frame whose timestamp is 900 or more. Packets of other streams are only released.
    while (!found && detail::ffmpeg().av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && detail::ffmpeg().avcodec_send_packet(codec, packet.get()) >= 0)
            found = drain();
        detail::ffmpeg().av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining mode, so frames it still holds back for
    // reordering come out.
    if (!found && detail::ffmpeg().avcodec_send_packet(codec, nullptr) >= 0)
        drain();  // flush the decoder's delayed frames
    return last;
}

}  // namespace

AssetImageGenerator::AssetImageGenerator(std::shared_ptr<const MediaAsset> asset) : asset_(std::move(asset)) {}

std::optional<Image> AssetImageGenerator::copyImageAtTime(const MediaTime& time) const {
    if (!asset_ || !asset_->hasVideo()) return std::nullopt;
    const double seconds = time.seconds();
    // An infinite or NaN time is rejected before the file is opened.
    if (!std::isfinite(seconds)) return std::nullopt;

    const detail::FormatContext format = detail::openMediaFile(asset_->path());
    if (!format) return std::nullopt;
    const AVCodec* decoder = nullptr;
    const int streamIndex = detail::ffmpeg().av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder) return std::nullopt;
    AVStream* stream = format->streams[streamIndex];
    std::unique_ptr<AVCodecContext, CodecContextFree> codec(detail::ffmpeg().avcodec_alloc_context3(decoder));
    if (!codec || detail::ffmpeg().avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        detail::ffmpeg().avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return std::nullopt;

    // Example: time base 1/90000, start 0 and 2.5 s give 2500000 µs, rescaled to 225000. Negative
    // times clamp to 0, and an unknown start counts as 0.
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t target =
        start + detail::ffmpeg().av_rescale_q(static_cast<std::int64_t>(std::max(0.0, seconds) * AV_TIME_BASE),
                                              AV_TIME_BASE_Q, stream->time_base);
    const FramePtr frame = decodeFrameAt(format.get(), streamIndex, codec.get(), target);
    if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;

    // The size the frame is shown at: pixel aspect applied, then turned when asked to.
    const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    // Example: 720 by 576 with a sample aspect of 16/15 is shown as 768 by 576.
    double shownWidth = frame->width * av_q2d(sar);
    double shownHeight = frame->height;
    const int rotation = appliesTransform_ ? asset_->preferredRotation() : 0;
    // For a quarter turn the limits apply to the upright picture, so width and height swap first.
    // The scale starts at 1, so a frame is never enlarged.
    const bool quarterTurn = rotation == 90 || rotation == 270;
    if (quarterTurn) std::swap(shownWidth, shownHeight);
    double scale = 1.0;
    if (maxWidth_ > 0) scale = std::min(scale, maxWidth_ / shownWidth);
    if (maxHeight_ > 0) scale = std::min(scale, maxHeight_ / shownHeight);
    // Example: shown 1920 by 1080 with a 320 by 320 limit gives scale 1/6 and 320 by 180; each
    // side is at least 1.
    int outWidth = std::max(1, static_cast<int>(std::floor(shownWidth * scale)));
    int outHeight = std::max(1, static_cast<int>(std::floor(shownHeight * scale)));
    // swscale works on the unturned frame; the rotation below swaps the sides back.
    if (quarterTurn) std::swap(outWidth, outHeight);  // scale before turning

    std::unique_ptr<SwsContext, ScaleFree> scaler(
        detail::ffmpeg().sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                        outWidth, outHeight, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    QImage picture(outWidth, outHeight, QImage::Format_RGBA8888);
    // RGBA is a single plane; the stride is the QImage's own row length.
    std::uint8_t* planes[4] = {picture.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
    detail::ffmpeg().sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    // transformed may return another pixel format, so the conversion after it restores the byte
    // layout the copy below reads.
    if (rotation != 0) picture = picture.transformed(QTransform().rotate(rotation));
    picture = picture.convertToFormat(QImage::Format_RGBA8888);

    Image image;
    image.width = picture.width();
    image.height = picture.height();
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    // Rows are copied one by one, dropping any row padding, so rgba holds exactly width times 4
    // bytes per row.
    for (int y = 0; y < image.height; ++y)
        std::copy_n(picture.constScanLine(y), image.width * 4,
                    image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4);
    return image;
}

}  // namespace platform::media

#pragma once
// libmpv and FFmpeg are opened on first use instead of by the program loader: together they
// bring in a few hundred shared libraries whose linking would otherwise delay every start of
// the application, though most starts never play or inspect a media file.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
#include <mpv/client.h>
}

namespace platform::media::detail {

// Lists of names, kept as they are laid out.
// clang-format off
#define PELLAMO_MPV_FUNCTIONS(X)                                                                      \
    X(mpv_create) X(mpv_initialize) X(mpv_terminate_destroy) X(mpv_set_option_string)                 \
    X(mpv_set_property) X(mpv_set_property_string) X(mpv_get_property) X(mpv_get_property_string)     \
    X(mpv_observe_property) X(mpv_command) X(mpv_wait_event) X(mpv_set_wakeup_callback) X(mpv_free)   \
    X(mpv_error_string)

#define PELLAMO_FFMPEG_FUNCTIONS(X)                                                                   \
    X(av_log_set_level) X(av_dict_set) X(av_dict_free) X(avformat_open_input)                         \
    X(avformat_find_stream_info) X(avformat_close_input) X(av_find_best_stream) X(av_read_frame)      \
    X(av_seek_frame) X(av_stream_get_side_data) X(av_display_rotation_get) X(av_rescale) X(av_rescale_rnd) \
    X(av_rescale_q) X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_parameters_to_context) \
    X(avcodec_open2) X(avcodec_flush_buffers) X(avcodec_send_packet) X(avcodec_receive_frame)         \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_frame_alloc) X(av_frame_free)         \
    X(av_frame_clone) X(av_frame_unref) X(sws_getContext) X(sws_scale) X(sws_freeContext)
// clang-format on

#define PELLAMO_MEDIA_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;

// The functions of libmpv this layer calls, under their own names.
struct MpvLibrary {
    PELLAMO_MPV_FUNCTIONS(PELLAMO_MEDIA_FUNCTION_POINTER)
};

// The functions of libavformat, libavcodec, libavutil and libswscale this layer calls.
struct FFmpegLibrary {
    PELLAMO_FFMPEG_FUNCTIONS(PELLAMO_MEDIA_FUNCTION_POINTER)
};

#undef PELLAMO_MEDIA_FUNCTION_POINTER

// The heap arenas the threads of the process share, the main one included.
inline constexpr int kArenas = 2;

// Opened on the first call, from any thread; null when the library or one of its functions
// cannot be found (the reason is written to stderr once). From the first call on, threads
// made after it share kArenas heap arenas.
const MpvLibrary* mpvLibrary();
const FFmpegLibrary* ffmpegLibrary();

// The FFmpeg demuxers a local media file may be opened with: containers of audio and video
// only. Playlist-like demuxers (hls, concat, ...) would let a downloaded file make the
// library open other files or URLs.
inline constexpr char kMediaContainerFormats[] =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mp3,aac,wav,w64,flac,ogg,mpegts,mpeg,mpegvideo,flv,asf,"
    "amr,caf,aiff,wv,ape,m4v,h264,hevc,dv,au";

// For callers that already hold something the library made, so it is open.
inline const MpvLibrary& mpv() { return *mpvLibrary(); }
inline const FFmpegLibrary& ffmpeg() { return *ffmpegLibrary(); }

}  // namespace platform::media::detail

#pragma once
// Opening a local media file with FFmpeg, shared by the asset and the frame generator.

#include <memory>
#include <string>

#include "platform/media/libraries.h"

namespace platform::media::detail {

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { ffmpeg().avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

// Opens the file at path through the file protocol only and the audio and video container
// demuxers only, and reads its stream information; null when that fails (also when FFmpeg
// cannot be loaded).
FormatContext openMediaFile(const std::string& path);

// Clockwise degrees (0, 90, 180 or 270) that show the stream upright.
int streamRotation(const AVStream* stream);

}  // namespace platform::media::detail

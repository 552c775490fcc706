/*
 * Makes a poster in one forward pass: open the container, choose a video stream, decode until a
 * first frame comes out, scale it and encode it as JPEG. Each stage hands its result to the next
 * or fills in a reason, which ends up in an Undecodable poster; when no video stream can be used,
 * the audio channel counts answer instead. The stop token is polled both by FFmpeg's I/O callback
 * and by the decode loop, and a stop gives nothing rather than a reason. The JPEG size parser
 * stands apart: it needs no FFmpeg call, so stored bytes can be checked without a decode.
 */
#include "poster/poster.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace poster {
namespace {

// FFmpeg's close and free functions take the address of a pointer and null it; here that is the
// deleter's own copy, which is why the parameter is passed by value.
struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Format = std::unique_ptr<AVFormatContext, FormatClose>;
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Scale = std::unique_ptr<SwsContext, ScaleFree>;

// Pictures that need more packets than this before their first frame are not worth the wait.
constexpr int kMaxPackets = 64;
// Slice threads: a poster is one frame, so frame threads would only add latency.
constexpr int kDecodeThreads = 2;

std::string error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The kind stays at its default, which is Undecodable.
Poster undecodable(std::string reason) {
  Poster p;
  p.reason = std::move(reason);
  return p;
}

// FFmpeg calls this during blocking I/O and gives up when it returns nonzero. The pointer is to
// the caller's stop token, which has to outlive the format context.
int interrupted(void* stop) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// The library's messages would go to the window's standard error for every odd file.
void quiet_library() {
  // The log level is global to the process, so a function-local static sets it once, even when
  // several threads arrive together.
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

// A stream whose channel count is not known (0) counts as one, so streams of 2 and 0 channels give
// 3. A total of 0 therefore means that there is no audio stream at all.
Poster sound_poster(const AVFormatContext& format) {
  Poster p;
  p.kind = PosterKind::Sound;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVCodecParameters* par = format.streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      p.channels += std::max(par->ch_layout.nb_channels, 1);
    }
  }
  return p;
}

// The poster's size: the frame's display shape within the largest poster, even sides.
std::pair<int, int> fitted(const AVFrame& frame, AVRational sar) {
  // Anamorphic pictures are stored narrower or wider than shown: 1440x1080 with 4:3 pixels has an
  // aspect of 1.333 * 1.333 = 1.778, which gives 640x360.
  double aspect = static_cast<double>(frame.width) / frame.height;
  if (sar.num > 0 && sar.den > 0) {
    aspect *= av_q2d(sar);
  }
  int w = kMaxWidth;
  int h = static_cast<int>(w / aspect + 0.5);
  // Too tall at full width, so the height decides instead: an aspect of 1.333 first gives 640x480,
  // then 480x360.
  if (h > kMaxHeight) {
    h = kMaxHeight;
    w = static_cast<int>(h * aspect + 0.5);
  }
  // Clearing the lowest bit makes a side even, as 4:2:0 chroma has half the resolution in both
  // directions. The lower bound of 2 keeps extremely thin shapes from shrinking to nothing.
  w = std::clamp(w & ~1, 2, kMaxWidth);
  h = std::clamp(h & ~1, 2, kMaxHeight);
  if (frame.width < w && frame.height < h) {
    // A small picture is not blown up.
    w = std::max(frame.width & ~1, 2);
    h = std::max(frame.height & ~1, 2);
  }
  return {w, h};
}

// Sends packets one by one and asks for a frame after each, so it reads no further than the first
// picture needs. Without a frame, the reason is left in `why`.
std::optional<Frame> first_frame(AVFormatContext& format, int stream, AVCodecContext& decoder,
                                 const std::stop_token& stop, std::string& why) {
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) {
    why = "out of memory";
    return std::nullopt;
  }
  bool draining = false;
  // Only packets of the chosen stream count towards the limit, which is why the loop header has no
  // increment: interleaved sound does not use it up.
  for (int packets = 0; packets < kMaxPackets && !stop.stop_requested();) {
    if (!draining) {
      const int read = av_read_frame(&format, packet.get());
      if (read < 0) {
        // The end of the file and a read error are treated alike. The null packet switches the
        // decoder to draining, so that frames it still holds back come out.
        draining = true;
        avcodec_send_packet(&decoder, nullptr);
      } else if (packet->stream_index != stream) {
        av_packet_unref(packet.get());
        continue;
      } else {
        ++packets;
        const int sent = avcodec_send_packet(&decoder, packet.get());
        av_packet_unref(packet.get());
        // EAGAIN is no failure here: the decoder wants its output taken first, which the receive
        // below does.
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
          why = "the picture does not decode: " + error_text(sent);
          return std::nullopt;
        }
      }
    }
    const int got = avcodec_receive_frame(&decoder, frame.get());
    if (got == 0) {
      return frame;
    }
    // While draining, any error other than EAGAIN just ends the search and gets the general reason
    // below.
    if (got == AVERROR_EOF || (draining && got != AVERROR(EAGAIN))) {
      break;
    }
    if (got != AVERROR(EAGAIN)) {
      why = "the picture does not decode: " + error_text(got);
      return std::nullopt;
    }
    // EAGAIN before draining asks for another packet; while draining there is none left to give.
    if (draining) {
      break;
    }
  }
  // Reached at the packet limit, at the end of the data or on a stop; in the last case the caller
  // drops the reason.
  if (why.empty()) {
    why = "no picture decoded";
  }
  return std::nullopt;
}

std::optional<Frame> scaled(const AVFrame& frame, AVRational sar, std::string& why) {
  const auto [w, h] = fitted(frame, sar);
  Frame out(av_frame_alloc());
  if (!out) {
    why = "out of memory";
    return std::nullopt;
  }
  // Format and size have to be set before the buffer is requested, because the allocation is
  // computed from them.
  out->format = AV_PIX_FMT_YUVJ420P;
  out->width = w;
  out->height = h;
  if (av_frame_get_buffer(out.get(), 0) < 0) {
    why = "out of memory";
    return std::nullopt;
  }
  Scale scale(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                             w, h, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scale) {
    why = "the picture's pixel format cannot be converted";
    return std::nullopt;
  }
  sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, out->data, out->linesize);
  return out;
}

// The picture is not const because its quality and timestamp are set here for the encoder.
std::optional<std::string> encoded_jpeg(AVFrame& picture, std::string& why) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  Codec encoder(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!encoder) {
    why = "no JPEG encoder";
    return std::nullopt;
  }
  encoder->width = picture.width;
  encoder->height = picture.height;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->color_range = AVCOL_RANGE_JPEG;
  // The encoder needs a time base to open; with a single frame at time 0 its value does not affect
  // the picture.
  encoder->time_base = AVRational{1, 25};
  // Asks for a fixed quantiser instead of a bit rate. FF_QP2LAMBDA converts the scale of 4 to the
  // library's lambda units, and the frame carries the same value.
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  encoder->global_quality = FF_QP2LAMBDA * 4;
  picture.quality = encoder->global_quality;
  picture.pts = 0;
  if (int err = avcodec_open2(encoder.get(), codec, nullptr); err < 0) {
    why = "the JPEG encoder does not open: " + error_text(err);
    return std::nullopt;
  }
  Packet packet(av_packet_alloc());
  // MJPEG codes each picture by itself, so the packet is ready after one frame without a flush.
  if (!packet || avcodec_send_frame(encoder.get(), &picture) < 0 ||
      avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
    why = "the picture does not encode";
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(packet->data),
                     static_cast<std::size_t>(packet->size));
}

std::optional<Poster> poster_of(const std::filesystem::path& path, std::stop_token stop) {
  quiet_library();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    return undecodable("out of memory");
  }
  // Set before opening, so that a stop can also cut short the opening itself.
  raw->interrupt_callback.callback = interrupted;
  raw->interrupt_callback.opaque = &stop;
  // On failure the library frees the context itself.
  if (int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); err < 0) {
    // An interrupted open comes back as an error too; this check keeps a stop from being reported
    // as a bad file.
    if (stop.stop_requested()) {
      return std::nullopt;
    }
    return undecodable("the file does not open as media: " + error_text(err));
  }
  // Ownership starts only here: after a failed open there would be nothing left to free.
  Format format(raw);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0) {
    // This also covers a picture that has no decoder: if there is sound beside it, the file is
    // shown as sound.
    Poster sound = sound_poster(*raw);
    if (sound.channels > 0) {
      return sound;
    }
    return undecodable(stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for the picture"
                                                           : "no picture or sound stream");
  }
  Codec decoder(avcodec_alloc_context3(codec));
  if (!decoder) {
    return undecodable("out of memory");
  }
  AVStream* st = raw->streams[stream];
  avcodec_parameters_to_context(decoder.get(), st->codecpar);
  // Thread settings take effect only if made before the decoder is opened.
  decoder->thread_count = kDecodeThreads;
  decoder->thread_type = FF_THREAD_SLICE;
  if (int err = avcodec_open2(decoder.get(), codec, nullptr); err < 0) {
    return undecodable("the picture's decoder does not open: " + error_text(err));
  }
  std::string why;
  auto frame = first_frame(*raw, stream, *decoder, stop, why);
  // Checked before the frame, since a stop can look like the end of the data in the decode loop.
  if (stop.stop_requested()) {
    return std::nullopt;
  }
  if (!frame) {
    return undecodable(why);
  }
  // The frame's own pixel shape wins over the container's; if neither is known, pixels are taken
  // as square.
  const AVRational sar = (*frame)->sample_aspect_ratio.num > 0 ? (*frame)->sample_aspect_ratio
                                                               : st->sample_aspect_ratio;
  auto picture = scaled(**frame, sar, why);
  if (!picture) {
    return undecodable(why);
  }
  auto jpeg = encoded_jpeg(**picture, why);
  if (!jpeg) {
    return undecodable(why);
  }
  Poster p;
  p.kind = PosterKind::Picture;
  p.jpeg = std::move(*jpeg);
  p.width = (*picture)->width;
  p.height = (*picture)->height;
  return p;
}

}  // namespace

std::optional<Poster> make_poster(const std::filesystem::path& path, std::stop_token stop) {
  // Exceptions such as a failed string allocation become a reason, which keeps the promise not to
  // throw.
  try {
    return poster_of(path, std::move(stop));
  } catch (const std::exception& e) {
    return undecodable(e.what());
  }
}

std::optional<Size> jpeg_size(std::span<const std::uint8_t> jpeg) {
  const std::size_t n = jpeg.size();
  // Losing the tail of a file loses the EOI marker, so a truncated JPEG is normally refused here
  // without a walk through it.
  if (n < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8 || jpeg[n - 2] != 0xff || jpeg[n - 1] != 0xd9) {
    return std::nullopt;
  }
  // Segments after SOI: FF, a marker byte, a 2-byte length that counts itself, the data.
  std::size_t at = 2;
  while (at + 4 <= n) {
    if (jpeg[at] != 0xff) {
      return std::nullopt;
    }
    const std::uint8_t marker = jpeg[at + 1];
    // Big-endian: bytes 00 11 give 17, so the next segment starts 2 + 17 = 19 bytes further on.
    const std::size_t len = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (len < 2 || at + 2 + len > n) {
      return std::nullopt;
    }
    // Frame headers SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC): precision, height,
    // width.
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      // Two length bytes, one of precision and two each for height and width make 7; with the
      // bounds check above, this keeps the reads up to at + 8 inside the data.
      if (len < 7) {
        return std::nullopt;
      }
      const int height = jpeg[at + 5] << 8 | jpeg[at + 6];
      const int width = jpeg[at + 7] << 8 | jpeg[at + 8];
      if (width == 0 || height == 0) {
        return std::nullopt;
      }
      return Size{width, height};
    }
    if (marker == 0xda) {
      return std::nullopt;  // a scan before any frame header
    }
    at += 2 + len;
  }
  return std::nullopt;
}

}  // namespace poster

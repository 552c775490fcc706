/*
 * Runs make_poster and jpeg_size over MXF fixtures and over damaged files written to a scratch
 * folder. A poster comes back as an optional, so the tests check that it is present, then its
 * kind, and only then look at the JPEG, the channel count or the reason. Picture results go
 * through libavcodec again, so their size and content are measured from the bytes and not taken
 * from the fields of the poster. The jpeg_size test also gets its sample from make_poster and
 * cannot run when that yields no picture.
 */
#include "poster/poster.hpp"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_folder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

namespace fs = std::filesystem;
using core::testing::ScratchFolder;
using core::testing::write_file;

const fs::path kMxf = fs::path(QUILLO_FIXTURES_DIR) / "mxf";

// The JPEG decoded again: its size and the spread of its luma, which a blank or flat frame
// lacks.
struct Decoded {
  // The zeros stay when a decoding step fails, so the size and spread checks then fail too.
  int width = 0;
  int height = 0;
  double luma_spread = 0;
};

Decoded decode_jpeg(const std::string& jpeg) {
  Decoded out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The packet borrows the bytes of the string, which must outlive the decoding; the cast is
  // needed because the field is not const.
  packet->data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(jpeg.data()));
  packet->size = static_cast<int>(jpeg.size());
  // Each step runs only if the one before it succeeded. A motion JPEG frame stands alone, so one
  // packet is enough to ask for a frame.
  if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, packet) == 0 &&
      avcodec_receive_frame(ctx, frame) == 0) {
    out.width = frame->width;
    out.height = frame->height;
    double sum = 0, sum2 = 0;
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) {
        // Rows are linesize bytes apart, which may be more than the width because of padding;
        // plane 0 holds the luma.
        const double v = frame->data[0][y * frame->linesize[0] + x];
        sum += v;
        sum2 += v * v;
      }
    }
    const double n = static_cast<double>(frame->width) * frame->height;
    // Standard deviation as the root of the mean square less the squared mean. Half the pixels at
    // 0 and half at 200 give sqrt(20000 - 10000) = 100; a flat frame gives 0.
    out.luma_spread = std::sqrt(sum2 / n - (sum / n) * (sum / n));
  }
  // The string still owns the bytes, so the packet lets go of them before it is freed.
  packet->data = nullptr;
  packet->size = 0;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// Both writers' DNxHD picture files, 1920 × 1080: a 640 × 360 poster of the test pattern.
TEST(MakePoster, PictureFilesGiveADecodedFrameOfTheirShape) {
  for (const char* file : {"card_A/PRJ_A001_0115_10h20m30s-2.V01.FB2B1E79.mxf",
                           "card_A/PRJ_A001_0117_10h31m15s-1.V01.79722F2C.mxf",
                           "ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf",
                           "ffmpeg_opatom/FFM-C002-INTERVIEW.V01.3423F6DA.mxf"}) {
    SCOPED_TRACE(file);
    const auto poster = poster::make_poster(kMxf / file);
    ASSERT_TRUE(poster.has_value());
    // Stops this test when there is no picture, so the decoder is not handed an empty JPEG, and
    // prints the reason given.
    ASSERT_EQ(poster->kind, poster::PosterKind::Picture) << poster->reason;
    EXPECT_EQ(poster->width, 640);
    EXPECT_EQ(poster->height, 360);
    const Decoded d = decode_jpeg(poster->jpeg);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 360);
    // testsrc2 is bars, gradients and text: far from flat.
    EXPECT_GT(d.luma_spread, 20.0);
    const auto size = poster::jpeg_size(
        {reinterpret_cast<const std::uint8_t*>(poster->jpeg.data()), poster->jpeg.size()});
    EXPECT_EQ(size, (poster::Size{640, 360}));
  }
}

TEST(MakePoster, SoundFilesGiveTheirChannelCount) {
  for (const char* file : {"card_A/PRJ_A001_0115_10h20m30s-2.A01.0FE0EA71.mxf",
                           "ffmpeg_opatom/FFM_C001_0001.A02.A405DCBD.mxf"}) {
    SCOPED_TRACE(file);
    const auto poster = poster::make_poster(kMxf / file);
    ASSERT_TRUE(poster.has_value());
    EXPECT_EQ(poster->kind, poster::PosterKind::Sound) << poster->reason;
    EXPECT_EQ(poster->channels, 1);
    EXPECT_TRUE(poster->jpeg.empty());
  }
}

// Whatever does not decode gives the placeholder with a reason, never a picture.
TEST(MakePoster, FilesThatDoNotDecodeGiveThePlaceholder) {
  ScratchFolder scratch;
  write_file(scratch / "empty.mxf", "");
  // A picture file whose essence was overwritten: the header still reads, the frame does not.
  const fs::path source = kMxf / "ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf";
  std::string bytes = core::testing::read_file(source);
  const std::size_t essence = bytes.find(std::string("\x06\x0e\x2b\x34\x01\x02\x01", 7), 1024);
  // Without this stop, npos + 24 would wrap round to 23 and the loop would wipe the header as
  // well.
  ASSERT_NE(essence, std::string::npos);
  // The first 24 bytes from the match stay and the rest of the file becomes zero; the file keeps
  // its length.
  for (std::size_t i = essence + 24; i < bytes.size(); ++i) {
    bytes[i] = '\0';
  }
  write_file(scratch / "zeroed.mxf", bytes);
  // The last two entries, a file that was not written and the folder itself, hold failures to open
  // or read to the same rule as damaged content.
  const std::vector<fs::path> files = {kMxf / "not_mxf/broken.mxf", kMxf / "not_mxf/truncated.mxf",
                                       scratch / "empty.mxf", scratch / "zeroed.mxf",
                                       scratch / "missing.mxf", scratch.path()};
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const auto poster = poster::make_poster(file);
    // A failure is still a poster, one that carries a reason; an empty optional is what the stop
    // test expects.
    ASSERT_TRUE(poster.has_value());
    EXPECT_EQ(poster->kind, poster::PosterKind::Undecodable);
    EXPECT_TRUE(poster->jpeg.empty());
    EXPECT_FALSE(poster->reason.empty());
  }
}

TEST(MakePoster, AStopRequestedGivesNothing) {
  std::stop_source stop;
  // The stop is requested before the call, so the result does not depend on timing.
  stop.request_stop();
  EXPECT_FALSE(poster::make_poster(kMxf / "card_A/SHOW-EP12-C1.V01.B408CB8E.mxf", stop.get_token())
                   .has_value());
}

TEST(JpegSize, OnlyWholeJpegsWithAFrameHeaderHaveASize) {
  const auto poster = poster::make_poster(kMxf / "ffmpeg_opatom/FFM_C001_0001.V01.60DF1E75.mxf");
  ASSERT_TRUE(poster && poster->kind == poster::PosterKind::Picture);
  // Refers into the poster, which lives until the end of the test.
  const std::string& whole = poster->jpeg;
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<poster::Size> size;
  };
  // Only the first case has a size. Taking off two bytes removes just the end marker, and the PNG
  // ends in that same marker, so neither the start nor the end of the data is enough by itself.
  const Case cases[] = {
      {"whole", whole, poster::Size{640, 360}},
      {"cut short", whole.substr(0, whole.size() / 2), std::nullopt},
      {"without its end marker", whole.substr(0, whole.size() - 2), std::nullopt},
      {"empty", "", std::nullopt},
      {"SOI and EOI only", "\xff\xd8\xff\xd9", std::nullopt},
      {"a PNG", "\x89PNG\r\n\x1a\n\xff\xd9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(poster::jpeg_size({reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                 c.bytes.size()}),
              c.size);
  }
}

}  // namespace

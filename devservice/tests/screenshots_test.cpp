// Screenshots: presign, upload without a token, confirm, the paged gallery and the images.
#include <gtest/gtest.h>

#include <webp/decode.h>

#include <cstdlib>
#include <set>

#include "demo_images.h"
#include "image_blur.h"
#include "service_process.h"
#include "timetext.h"

namespace kelv::devservice::testing {
namespace {

class Screenshots : public ::testing::Test {
 protected:
  Screenshots() {
    member = svc.create_user("member@example.com");
    const std::string project = svc.first_project(member.token).first;
    const Reply r =
        svc.post("/sessions/start",
                 {{"id", "s1"}, {"startedAt", "2025-01-01T09:00:00.000Z"}, {"projectId", project}},
                 member.token);
    if (r.status != 201) throw std::runtime_error(r.body);
  }

  // The core's three steps; returns the confirm answer.
  Reply upload(const std::string& taken_at, const std::string& bytes, uint32_t monitor = 0,
               bool blurred = false) {
    const Reply p = svc.post(
        "/screenshots/presign",
        {{"monitorIndex", monitor}, {"sessionId", "s1"}, {"takenAt", taken_at}}, member.token);
    EXPECT_EQ(p.status, 200) << p.body;
    const std::string url = p.data()["uploadUrl"];
    const std::string key = p.data()["r2Key"];
    EXPECT_EQ(url.rfind(svc.base(), 0), 0u) << url;
    const Reply put = svc.raw("PUT", url.substr(svc.base().size()), bytes, "image/webp");
    EXPECT_EQ(put.status / 100, 2) << put.body;
    return svc.post("/screenshots/confirm",
                    {{"blurred", blurred},
                     {"monitorIndex", monitor},
                     {"r2Key", key},
                     {"sequenceNo", 0},
                     {"sessionId", "s1"},
                     {"takenAt", taken_at}},
                    member.token);
  }

  ServiceProcess svc;
  ServiceProcess::User member;
};

// Little-endian 32-bit, as RIFF sizes and WebP headers store numbers.
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// A WebP file: the RIFF container around `chunks` (each id, size and payload), sizes right.
std::string webp_file(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string body = "WEBP";
  for (const auto& [id, payload] : chunks) {
    body += id + le32(static_cast<uint32_t>(payload.size())) + payload;
    if (payload.size() % 2 != 0) body += '\0';
  }
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// The signature and size of a lossless picture: what its headers say, no pixels yet.
std::string lossless_size(int w, int h) {
  return "\x2f" + le32(static_cast<uint32_t>(w - 1) | static_cast<uint32_t>(h - 1) << 14);
}

// A complete lossless WebP of one colour, 32 bytes whatever its size: each of its five
// prefix codes has a single symbol, so a pixel takes no bits at all and the decoder writes
// w × h pixels out of nothing. The kind of upload that costs a service what it claims.
std::string one_colour_webp(int w, int h) {
  std::string bits;  // least significant bit first
  auto put = [&bits](uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bits += static_cast<char>((value >> i) & 1);
  };
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // one set of prefix codes for the whole picture
  for (const uint32_t symbol : {0x60u, 0x90u, 0xC0u, 0xFFu}) {  // green, red, blue, alpha
    put(1, 1);                                                  // a simple code
    put(0, 1);                                                  // of one symbol
    put(1, 1);                                                  // written in 8 bits
    put(symbol, 8);
  }
  put(0b0001, 4);  // distances: a simple code of one symbol, 0, in 1 bit; never used
  std::string payload = lossless_size(w, h);
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t b = 0; b < 8 && i + b < bits.size(); ++b) byte |= bits[i + b] << b;
    payload += static_cast<char>(byte);
  }
  return webp_file({{"VP8L", payload}});
}

// The first bytes of a lossy picture of w × h: a shown key frame whose first partition is 10
// bytes long, the start code and the size; 38 bytes in all.
std::string lossy_header(int w, int h) {
  const uint32_t tag = 1u << 4 | 10u << 5;
  std::string frame = le32(tag).substr(0, 3) + "\x9d\x01\x2a";
  frame += le32(static_cast<uint32_t>(w) | static_cast<uint32_t>(h) << 16);
  return webp_file({{"VP8 ", frame + std::string(8, '\0')}});
}

// An extended header for a canvas of w × h, then `rest` (chunks of the picture, or none).
std::string extended_header(int w, int h,
                            const std::vector<std::pair<std::string, std::string>>& rest = {}) {
  std::string vp8x = std::string(4, '\0') + le32(static_cast<uint32_t>(w - 1)).substr(0, 3) +
                     le32(static_cast<uint32_t>(h - 1)).substr(0, 3);
  std::vector<std::pair<std::string, std::string>> chunks = {{"VP8X", vp8x}};
  chunks.insert(chunks.end(), rest.begin(), rest.end());
  return webp_file(chunks);
}

// A real screenshot cut off after its headers: its size is readable, its pixels are not.
std::string cut_short(const std::string& webp) {
  return webp.substr(0, 600);
}

TEST_F(Screenshots, UploadedImageIsListedAndServed) {
  const std::string bytes = demo_screenshot(1, 1);
  const Reply c = upload("2025-01-01T09:05:00.000Z", bytes, 1);
  ASSERT_EQ(c.status, 201) << c.body;

  const json page =
      svc.get("/screenshots?from=2025-01-01T00:00:00.000Z&limit=6", member.token).data();
  ASSERT_EQ(page["items"].size(), 1u);
  const json item = page["items"][0];
  EXPECT_EQ(item["takenAt"], "2025-01-01T09:05:00.000Z");
  EXPECT_EQ(item["monitorIndex"], 1);
  EXPECT_TRUE(item["project"].is_string());
  EXPECT_TRUE(item["activityPct"].is_number());
  EXPECT_TRUE(page["nextCursor"].is_null());

  // The image is reachable without a token (an <img> cannot send one) but only by its link.
  const std::string url = item["url"];
  const Reply img = svc.raw("GET", url.substr(svc.base().size()), "", "");
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.body, bytes);
  EXPECT_EQ(img.content_type, "image/webp");
  EXPECT_EQ(img.header("X-Content-Type-Options"), "nosniff");
  std::string forged = url;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(svc.raw("GET", forged.substr(svc.base().size()), "", "").status, 403);

  // Another member sees none of it and cannot confirm onto the session.
  const auto other = svc.create_user("other@example.com");
  EXPECT_TRUE(
      svc.get("/screenshots?from=2025-01-01T00:00:00.000Z", other.token).data()["items"].empty());
  EXPECT_EQ(
      svc.post("/screenshots/presign",
               {{"monitorIndex", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}},
               other.token)
          .status,
      404);
}

TEST_F(Screenshots, ConfirmNeedsTheUploadAndIsIdempotent) {
  const Reply p =
      svc.post("/screenshots/presign",
               {{"monitorIndex", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}},
               member.token);
  const json confirm = {
      {"blurred", true}, {"monitorIndex", 0}, {"r2Key", p.data()["r2Key"]},
      {"sequenceNo", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}};
  EXPECT_EQ(svc.post("/screenshots/confirm", confirm, member.token).status, 409);
  const std::string path = p.data()["uploadUrl"].get<std::string>().substr(svc.base().size());
  EXPECT_EQ(svc.raw("PUT", path, "bytes", "text/plain").status, 415);
  EXPECT_EQ(svc.raw("PUT", "/uploads/" + std::string(48, 'a'), "bytes", "image/webp").status, 404);
  ASSERT_EQ(svc.raw("PUT", path, demo_screenshot(0), "image/webp").status, 204);
  const Reply first = svc.post("/screenshots/confirm", confirm, member.token);
  EXPECT_EQ(first.status, 201);
  const Reply again = svc.post("/screenshots/confirm", confirm, member.token);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.data()["id"], first.data()["id"]);
  EXPECT_EQ(svc.raw("PUT", path, "other", "image/webp").status, 409);
  json wrong_key = confirm;
  wrong_key["r2Key"] = "screenshots/s1/none.webp";
  EXPECT_EQ(svc.post("/screenshots/confirm", wrong_key, member.token).status, 404);
}

TEST_F(Screenshots, PagesWalkTheRangeNewestFirstWithoutGapsOrRepeats) {
  // Two shots share a time stamp (two monitors): the cursor must still tell them apart.
  const std::vector<std::string> times = {"2025-01-01T09:01:00.000Z", "2025-01-01T09:02:00.000Z",
                                          "2025-01-01T09:03:00.000Z", "2025-01-01T09:03:00.000Z",
                                          "2025-01-01T09:04:00.000Z", "2025-01-01T11:00:00.000Z"};
  const std::string image = demo_screenshot(2);
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_EQ(upload(times[i], image, static_cast<uint32_t>(i % 2)).status, 201);
  }
  std::vector<std::string> seen_times;
  std::set<std::string> ids;
  std::string cursor;
  int pages = 0;
  do {
    httplib::Params params = {
        {"from", "2025-01-01T09:00:00.000Z"}, {"to", "2025-01-01T10:00:00.000Z"}, {"limit", "2"}};
    if (!cursor.empty()) params.emplace("cursor", cursor);
    const Reply r =
        svc.get("/screenshots?" + httplib::detail::params_to_query_str(params), member.token);
    ASSERT_EQ(r.status, 200) << r.body;
    const json page = r.data();
    ASSERT_TRUE(page["items"].is_array()) << r.body;
    for (const json& item : page["items"]) {
      seen_times.push_back(item["takenAt"]);
      EXPECT_TRUE(ids.insert(item["id"]).second) << "repeated " << item["id"];
    }
    cursor = page["nextCursor"].is_null() ? "" : page["nextCursor"].get<std::string>();
    ASSERT_LT(++pages, 10);
  } while (!cursor.empty());
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen_times,
            (std::vector<std::string>{"2025-01-01T09:04:00.000Z", "2025-01-01T09:03:00.000Z",
                                      "2025-01-01T09:03:00.000Z", "2025-01-01T09:02:00.000Z",
                                      "2025-01-01T09:01:00.000Z"}));

  for (const char* bad : {"limit=0", "limit=abc", "limit=1000", "cursor=%%%", "cursor=bm9jb2xvbg",
                          "from=yesterday"}) {
    EXPECT_EQ(svc.get(std::string("/screenshots?") + bad, member.token).status, 400) << bad;
  }
}

// Mean squared difference between horizontally neighbouring pixels: high for text and sharp
// edges, low once they are smudged over many pixels.
double sharpness(const std::string& webp, int* w, int* h) {
  uint8_t* px = WebPDecodeRGB(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), w, h);
  if (!px) return -1;
  double sum = 0;
  for (int y = 0; y < *h; ++y) {
    for (int x = 1; x < *w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int d = px[(y * *w + x) * 3 + c] - px[(y * *w + x - 1) * 3 + c];
        sum += d * d;
      }
    }
  }
  WebPFree(px);
  return sum / (static_cast<double>(*w - 1) * *h * 3);
}

TEST_F(Screenshots, BlurredUploadsAreServedOnlyBlurred) {
  struct Case {
    const char* name;
    std::string bytes;
    bool blurred;
  };
  // Readable headers over pixels no decoder reads: nothing of it may be shown when blurred.
  const std::string undecodable = cut_short(demo_screenshot(0, 0));
  const Case cases[] = {
      {"sharp as uploaded", demo_screenshot(0, 0), false},
      {"editor blurred", demo_screenshot(0, 0), true},
      {"spreadsheet on the second monitor blurred", demo_screenshot(4, 1), true},
      {"undecodable blurred", undecodable, true},
  };
  int minute = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply confirmed =
        upload("2025-01-01T09:" + std::to_string(minute++) + ":00.000Z", c.bytes, 0, c.blurred);
    ASSERT_EQ(confirmed.status, 201) << confirmed.body;
    EXPECT_EQ(confirmed.data()["blurred"], c.blurred);
    const std::string url = confirmed.data()["url"];
    const Reply img = svc.raw("GET", url.substr(svc.base().size()), "", "");
    ASSERT_EQ(img.status, 200);
    EXPECT_EQ(img.header("X-Content-Type-Options"), "nosniff");
    if (!c.blurred) {
      EXPECT_EQ(img.body, c.bytes);
      continue;
    }
    EXPECT_NE(img.body, c.bytes);
    int w = 0, h = 0, ow = 0, oh = 0;
    const double served = sharpness(img.body, &w, &h);
    ASSERT_GE(served, 0) << "the blurred copy is not a WebP image";
    const double original = sharpness(c.bytes, &ow, &oh);
    if (original < 0) continue;  // the undecodable upload: a stand-in was served
    EXPECT_EQ(w, ow);
    EXPECT_EQ(h, oh);
    EXPECT_LT(served * 10, original) << served << " vs " << original;
  }
}

// The gallery's cards show a small copy; only the lightbox loads the screenshot itself.
TEST_F(Screenshots, ConfirmedUploadsGetASmallWebPThumbnail) {
  const std::vector<uint8_t> grey(200 * 120 * 3, 90);
  struct Case {
    const char* name;
    std::string bytes;
    int width;   // of the thumbnail; 0: none is offered
    int height;  // the screenshot's proportions, kept
  };
  const Case cases[] = {
      {"full-size screen", demo_picture(0, 1920, 1080), kThumbWidth, 270},
      {"4:3 second monitor", demo_screenshot(3, 1), kThumbWidth,
       kThumbWidth * demo_monitor(1).height / demo_monitor(1).width},
      {"already small: kept at its size", encode_webp_fast(grey.data(), 200, 120), 200, 120},
      {"undecodable: the card falls back to the screenshot", cut_short(demo_screenshot(1)), 0, 0},
  };
  int minute = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply confirmed =
        upload("2025-01-01T09:" + std::to_string(minute++) + ":00.000Z", c.bytes);
    ASSERT_EQ(confirmed.status, 201) << confirmed.body;
    const json listed = svc.get("/screenshots?from=2025-01-01T00:00:00.000Z&limit=1", member.token)
                            .data()["items"][0];
    EXPECT_EQ(listed["id"], confirmed.data()["id"]);
    EXPECT_TRUE(listed["url"].is_string());
    if (c.width == 0) {
      EXPECT_FALSE(listed.contains("thumbUrl")) << listed.dump();
      // Nor is there one behind a correctly signed link.
      std::string url = listed["url"];
      url.replace(url.find("/image?"), 7, "/thumb?");
      EXPECT_EQ(svc.raw("GET", url.substr(svc.base().size()), "", "").status, 404);
      continue;
    }
    ASSERT_TRUE(listed["thumbUrl"].is_string()) << listed.dump();
    const std::string thumb_url = listed["thumbUrl"];
    EXPECT_EQ(confirmed.data()["thumbUrl"], thumb_url);
    EXPECT_NE(thumb_url, listed["url"]);
    const Reply img = svc.raw("GET", thumb_url.substr(svc.base().size()), "", "");
    ASSERT_EQ(img.status, 200);
    EXPECT_EQ(img.content_type, "image/webp");
    EXPECT_EQ(img.header("X-Content-Type-Options"), "nosniff");
    ASSERT_GE(img.body.size(), 12u);
    EXPECT_EQ(img.body.substr(0, 4), "RIFF");
    EXPECT_EQ(img.body.substr(8, 4), "WEBP");
    int w = 0, h = 0;
    ASSERT_TRUE(
        WebPGetInfo(reinterpret_cast<const uint8_t*>(img.body.data()), img.body.size(), &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_NEAR(h, c.height, 1);
    // What a card holds decoded is the thumbnail's pixels; its bytes are few to fetch too.
    EXPECT_LT(img.body.size(), 64u * 1024);

    std::string forged = thumb_url;
    forged.back() = forged.back() == 'A' ? 'B' : 'A';
    EXPECT_EQ(svc.raw("GET", forged.substr(svc.base().size()), "", "").status, 403);
  }
}

// The thumbnail of a blurred upload is made from the blurred copy: a card must not show what
// the lightbox hides.
TEST_F(Screenshots, ThumbnailsOfBlurredUploadsAreBlurred) {
  const std::string bytes = demo_picture(0, 1920, 1080);
  double thumb_sharpness[2] = {};
  for (const bool blurred : {false, true}) {
    SCOPED_TRACE(blurred ? "blurred" : "sharp");
    const Reply confirmed = upload(
        blurred ? "2025-01-01T09:21:00.000Z" : "2025-01-01T09:20:00.000Z", bytes, 0, blurred);
    ASSERT_EQ(confirmed.status, 201) << confirmed.body;
    ASSERT_TRUE(confirmed.data()["thumbUrl"].is_string()) << confirmed.body;
    const std::string url = confirmed.data()["thumbUrl"];
    const Reply img = svc.raw("GET", url.substr(svc.base().size()), "", "");
    ASSERT_EQ(img.status, 200);
    int w = 0, h = 0;
    thumb_sharpness[blurred] = sharpness(img.body, &w, &h);
    ASSERT_GE(thumb_sharpness[blurred], 0) << "the thumbnail is not a WebP image";
    EXPECT_EQ(w, kThumbWidth);
  }
  EXPECT_LT(thumb_sharpness[1] * 5, thumb_sharpness[0])
      << thumb_sharpness[1] << " vs " << thumb_sharpness[0];
}

TEST_F(Screenshots, OnlyWebPUploadsAreTaken) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* content_type;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"image/png", png, 415},
      {"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'><script/></svg>", 415},
      {"text/html", "<html><script>alert(1)</script></html>", 415},
      {"application/octet-stream", demo_screenshot(0), 415},
      {"", demo_screenshot(0), 415},
      {"Image/WebP", demo_screenshot(0), 204},
      {"image/webp; q=1", demo_screenshot(0), 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " " + std::to_string(c.bytes.size()));
    const Reply p = svc.post(
        "/screenshots/presign",
        {{"monitorIndex", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}},
        member.token);
    ASSERT_EQ(p.status, 200);
    const std::string path = p.data()["uploadUrl"].get<std::string>().substr(svc.base().size());
    const Reply put = svc.raw("PUT", path, c.bytes, c.content_type);
    EXPECT_EQ(put.status, c.status) << put.body;
    if (c.status != 204) {
      EXPECT_TRUE(put.data()["error"].is_string());
    }
  }
}

// Uploads are judged by their own bytes before they are stored: a client can declare
// image/webp over anything, and a few bytes of header can claim a picture whose decoding takes
// more than a gigabyte. What is refused gets a 4xx with an error body and is stored nowhere.
TEST_F(Screenshots, HostileUploadsAreRefusedBeforeAnythingIsDecoded) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* name;
    std::string bytes;  // sent as image/webp
    int status;
    const char* code;  // of the refusal
  };
  const Case cases[] = {
      {"lossy header claiming 16383 x 16383", lossy_header(16383, 16383), 422, "image_too_large"},
      {"one colour at 16383 x 16383, a whole picture in 32 bytes", one_colour_webp(16383, 16383),
       422, "image_too_large"},
      {"extended header claiming a 16383 x 16383 canvas", extended_header(16383, 16383), 422,
       "image_too_large"},
      {"one row over the limit", webp_file({{"VP8L", lossless_size(8192, 8193)}}), 422,
       "image_too_large"},
      {"a canvas at odds with its picture",
       extended_header(64, 40, {{"VP8L", lossless_size(16383, 16383)}}), 422, "unreadable_image"},
      {"the signature and nothing more", webp_file({}), 422, "unreadable_image"},
      {"a frame header cut short", std::string("RIFF\x20\x00\x00\x00WEBPVP8 ", 16) + "secret", 422,
       "unreadable_image"},
      {"a PNG", png, 415, "not_webp"},
      {"another kind of RIFF file", "RIFF" + le32(12) + "WAVEfmt " + le32(0), 415, "not_webp"},
      {"a page", "<html><script>alert(1)</script></html>", 415, "not_webp"},
      {"a bare lossless stream without its container", lossless_size(64, 40), 415, "not_webp"},
      // What is taken: headers within the limit (the pixels are read at the confirm).
      {"at the limit", webp_file({{"VP8L", lossless_size(8192, 8192)}}), 204, ""},
      {"one colour, small", one_colour_webp(200, 120), 204, ""},
      {"a screenshot", demo_screenshot(0), 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply p = svc.post(
        "/screenshots/presign",
        {{"monitorIndex", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}},
        member.token);
    ASSERT_EQ(p.status, 200) << p.body;
    const std::string path = p.data()["uploadUrl"].get<std::string>().substr(svc.base().size());
    const Reply put = svc.raw("PUT", path, c.bytes, "image/webp");
    EXPECT_EQ(put.status, c.status) << put.body;
    if (c.status == 204) continue;
    const json refusal = put.data();
    EXPECT_TRUE(refusal.is_object() && refusal.value("error", json()).is_string()) << put.body;
    EXPECT_EQ(refusal.is_object() ? refusal.value("code", "") : "", c.code) << put.body;
    // Stored nowhere: there is nothing to confirm.
    const Reply confirm = svc.post("/screenshots/confirm",
                                   {{"blurred", false},
                                    {"monitorIndex", 0},
                                    {"r2Key", p.data()["r2Key"]},
                                    {"sequenceNo", 0},
                                    {"sessionId", "s1"},
                                    {"takenAt", "2025-01-01T09:05:00.000Z"}},
                                   member.token);
    EXPECT_EQ(confirm.status, 409) << confirm.body;
    EXPECT_EQ(confirm.data().value("code", ""), "not_uploaded") << confirm.body;
  }
  // The small one-colour picture is a real image: taken, decoded and given a thumbnail.
  const Reply small = upload("2025-01-01T09:06:00.000Z", one_colour_webp(200, 120));
  ASSERT_EQ(small.status, 201) << small.body;
  EXPECT_TRUE(small.data()["thumbUrl"].is_string()) << small.body;
  EXPECT_EQ(svc.get("/screenshots?from=2025-01-01T00:00:00.000Z", member.token).status, 200);
}

// Pictures stored before uploads were checked, or by any other way in, are measured before
// they are decoded too: one over the limit gets the grey stand-in and no thumbnail, at once.
TEST(ScreenshotPictures, NothingOverTheLimitIsDecoded) {
  const std::string huge = one_colour_webp(8192, 8193);
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), &w, &h));
  ASSERT_EQ(static_cast<int64_t>(w) * h, int64_t{8192} * 8192 + 8192);
  EXPECT_FALSE(thumbnail_webp(huge).has_value());
  const std::string stand_in = blurred_webp(huge);
  ASSERT_TRUE(
      WebPGetInfo(reinterpret_cast<const uint8_t*>(stand_in.data()), stand_in.size(), &w, &h));
  EXPECT_LT(w, 8192);

  // The same picture within the limit is decoded: the refusal above is the size's doing.
  const std::string small = one_colour_webp(300, 200);
  const auto thumb = thumbnail_webp(small, 150);
  ASSERT_TRUE(thumb.has_value());
  ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const uint8_t*>(thumb->data()), thumb->size(), &w, &h));
  EXPECT_EQ(w, 150);
  EXPECT_EQ(h, 100);
}

// Members of an organisation that blurs screenshots were told so; a client that sends
// "blurred": false (an old one, a modified one) must not get a sharp screenshot stored. A
// client asking for blur gets it even when the organisation does not require it.
TEST_F(Screenshots, TheOrganisationsBlurSettingWinsOverTheClientsFlag) {
  const Reply owner = svc.post("/__control/users", {{"email", "owner@example.com"},
                                                    {"password", "secret-pass"},
                                                    {"role", "owner"},
                                                    {"orgId", member.org_id}});
  ASSERT_EQ(owner.status, 201) << owner.body;
  const std::string owner_token = owner.data()["token"];
  const std::string bytes = demo_picture(0, 1280, 800);
  int ow = 0, oh = 0;
  const double original = sharpness(bytes, &ow, &oh);
  struct Case {
    bool org_blurs, client_says, served_blurred;
  };
  const Case cases[] = {
      {false, false, false},
      {false, true, true},
      {true, false, true},
      {true, true, true},
  };
  int minute = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("organisation ") + (c.org_blurs ? "blurs" : "does not blur") +
                 ", client says " + (c.client_says ? "blurred" : "sharp"));
    const Reply set =
        svc.request("PATCH", "/orgs/settings", json{{"blurScreenshots", c.org_blurs}}, owner_token);
    ASSERT_EQ(set.status, 200) << set.body;
    const Reply confirmed =
        upload("2025-01-01T09:" + std::to_string(minute++) + ":00.000Z", bytes, 0, c.client_says);
    ASSERT_EQ(confirmed.status, 201) << confirmed.body;
    EXPECT_EQ(confirmed.data()["blurred"], c.served_blurred);
    const std::string url = confirmed.data()["url"];
    const Reply img = svc.raw("GET", url.substr(svc.base().size()), "", "");
    ASSERT_EQ(img.status, 200);
    if (!c.served_blurred) {
      EXPECT_EQ(img.body, bytes);
      continue;
    }
    int w = 0, h = 0;
    const double served = sharpness(img.body, &w, &h);
    EXPECT_EQ(w, ow);
    EXPECT_LT(served * 10, original) << served << " vs " << original;
    // The gallery lists it as blurred too.
    const json listed =
        svc.get("/screenshots?from=2025-01-01T00:00:00.000Z&limit=1", member.token).data();
    EXPECT_EQ(listed["items"][0]["blurred"], true);
  }
}

}  // namespace
}  // namespace kelv::devservice::testing

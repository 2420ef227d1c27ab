// Screenshots: the presigned upload on the service itself (presign, PUT of the bytes,
// confirm), the paged gallery, and the images behind signed, expiring URLs (an <img> cannot
// send a bearer token).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>

#include "accounts.h"
#include "crypto.h"
#include "http_frame.h"
#include "image_blur.h"
#include "json_input.h"
#include "routes.h"
#include "sessions_store.h"
#include "timetext.h"
#include "webp_check.h"

namespace kelv::devservice {
namespace {

using nlohmann::json;

constexpr int64_t kUploadLifetimeMs = 3600 * 1000;
constexpr int64_t kMaxMonitor = 63;

std::string image_signature(const Service& svc, const std::string& id, int64_t exp) {
  return base64url_encode(hmac_sha256(svc.secret, "screenshot:" + id + ":" + std::to_string(exp)));
}

// Image URLs stay the same within an hour so that the page's image cache works across pages.
// `kind` is "image" (the screenshot) or "thumb" (its small copy); one signature opens both, as
// the thumbnail shows nothing the screenshot does not.
std::string image_url(const Service& svc, const std::string& id, const char* kind = "image") {
  const int64_t now = svc.clock.now_secs();
  const int64_t exp = (now / 3600 + 2) * 3600;
  return svc.public_base + "/screenshots/" + id + "/" + kind + "?exp=" + std::to_string(exp) +
         "&sig=" + image_signature(svc, id, exp);
}

void presign(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const auto body = body_object(req);
  const std::string session_id = req_string(body, "sessionId", 64);
  const int64_t monitor = req_int(body, "monitorIndex", 0, kMaxMonitor);
  const int64_t taken_at = req_time(body, "takenAt");
  const SessionRow s = own_session(tx, session_id, c.user_id);
  const int64_t now = svc.clock.now_ms();
  const std::string token = random_hex(24);
  const std::string key = "screenshots/" + s.id + "/" + random_hex(8) + ".webp";
  tx.q("INSERT INTO uploads (r2_key, upload_token, user_id, session_id, monitor_index, "
       "taken_at, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, key)
      .bind(2, token)
      .bind(3, c.user_id)
      .bind(4, s.id)
      .bind(5, monitor)
      .bind(6, taken_at)
      .bind(7, now)
      .bind(8, now + kUploadLifetimeMs)
      .run();
  tx.commit();
  send_json(res, 200,
            {{"uploadUrl", svc.public_base + "/uploads/" + token},
             {"r2Key", key},
             {"expiresAt", format_time_ms(now + kUploadLifetimeMs)}});
}

// Refuses an upload that is not a WebP by its own bytes, whose size cannot be read, or that is
// larger than the service decodes. Only the headers are read: the picture is decoded later, at
// the confirm, and this keeps a few bytes claiming a gigapixel picture from ever getting there.
void check_upload(std::string_view bytes) {
  const WebPCheck c = check_webp(bytes);
  switch (c.verdict) {
    case WebPVerdict::ok:
      return;
    case WebPVerdict::not_webp:
      fail(415, "not_webp", "The upload is not a WebP image.");
    case WebPVerdict::unreadable:
      fail(422, "unreadable_image", "The upload's WebP headers cannot be read.");
    case WebPVerdict::too_large:
      fail(422, "image_too_large",
           "The screenshot is " + std::to_string(c.width) + " × " + std::to_string(c.height) +
               " pixels; at most " + std::to_string(kMaxImagePixels) + " pixels are taken.");
  }
}

// The presigned PUT carries no token: the unguessable URL is the permission. Only WebP is
// taken, by its declared type and by its bytes; images are served back as image/webp with
// sniffing off, so even so a browser never treats them as a page or a script.
void upload(Service& svc, const httplib::Request& req, httplib::Response& res) {
  const std::string token = req.matches[1];
  if (media_type(req.get_header_value("Content-Type")) != "image/webp") {
    fail(415, "unsupported_media_type", "Screenshots are uploaded as WebP images (image/webp).");
  }
  if (req.body.empty()) fail(400, "empty_body", "The upload is empty.");
  Tx tx(svc.db);
  std::string key;
  {
    auto q = tx.q("SELECT r2_key, expires_at FROM uploads WHERE upload_token = ?");
    q.bind(1, token);
    if (!q.step()) not_found("Upload");
    if (q.i64(1) < svc.clock.now_ms()) fail(410, "expired", "This upload URL has expired.");
    key = q.text(0);
  }
  {
    auto q = tx.q("SELECT 1 FROM screenshots WHERE r2_key = ?");
    q.bind(1, key);
    if (q.step()) fail(409, "confirmed", "This screenshot is already confirmed.");
  }
  check_upload(req.body);
  tx.q("UPDATE uploads SET bytes = ?, content_type = 'image/webp' WHERE r2_key = ?")
      .bind_blob(1, req.body)
      .bind(2, key)
      .run();
  tx.commit();
  send_no_content(res);
}

json screenshot_json(const Service& svc, const Query& q) {
  // Columns: id, taken_at, monitor_index, blurred, session_id, sequence_no, project name,
  // project id, activity, whether a thumbnail exists
  json out = {{"id", q.text(0)},
              {"url", image_url(svc, q.text(0))},
              {"takenAt", format_time_ms(q.i64(1))},
              {"monitorIndex", q.i64(2)},
              {"blurred", q.i64(3) != 0},
              {"sessionId", q.text(4)},
              {"sequenceNo", q.i64(5)},
              {"project", q.text(6)},
              {"projectId", q.text(7)},
              {"activityPct", q.is_null(8) ? 0.0 : q.f64(8)}};
  // Offered only when there is one: an upload no decoder could read has none, and its card
  // falls back to the screenshot itself.
  if (q.i64(9) != 0) out["thumbUrl"] = image_url(svc, q.text(0), "thumb");
  return out;
}

#define SCREENSHOT_SELECT                                                                    \
  "SELECT sc.id, sc.taken_at, sc.monitor_index, sc.blurred, sc.session_id, sc.sequence_no, " \
  "p.name, p.id, (SELECT b.activity_pct FROM blocks b WHERE b.session_id = sc.session_id "   \
  "AND b.sequence_no = sc.sequence_no ORDER BY b.id LIMIT 1), "                              \
  "EXISTS (SELECT 1 FROM thumbnails t WHERE t.r2_key = sc.r2_key) "                          \
  "FROM screenshots sc JOIN sessions s ON s.id = sc.session_id "                             \
  "JOIN projects p ON p.id = s.project_id "

bool org_blurs_screenshots(Tx& tx, const std::string& org_id) {
  auto q = tx.q("SELECT blur_screenshots FROM orgs WHERE id = ?");
  q.bind(1, org_id);
  return q.step() && q.i64(0) != 0;
}

std::optional<std::string> confirmed_id(Tx& tx, const std::string& key) {
  auto q = tx.q("SELECT id FROM screenshots WHERE r2_key = ?");
  q.bind(1, key);
  if (q.step()) return q.text(0);
  return std::nullopt;
}

// One of the service's image-job slots for a scope. A confirm that gets none in time is
// answered 503 (the client tries again later) rather than holding a worker: the core gives up
// on a request after 30 s anyway.
class ImageJobSlot {
 public:
  explicit ImageJobSlot(Service& svc) : svc_(svc) {
    if (!svc_.image_jobs.try_acquire_for(std::chrono::seconds(20))) {
      fail(503, "busy", "The service is busy with other screenshots; try again shortly.");
    }
  }
  ~ImageJobSlot() { svc_.image_jobs.release(); }
  ImageJobSlot(const ImageJobSlot&) = delete;
  ImageJobSlot& operator=(const ImageJobSlot&) = delete;

 private:
  Service& svc_;
};

void confirm(Service& svc, const httplib::Request& req, httplib::Response& res) {
  std::string user_id, session_id, key;
  int64_t seq = 0, monitor = 0, taken_at = 0;
  bool blurred = false;
  std::optional<std::string> kept;  // what is stored and served: the upload or its blurred copy
  std::optional<std::string> thumb;
  {
    Tx tx(svc.db);
    const Caller c = authenticate(svc, tx, req);
    user_id = c.user_id;
    const auto body = body_object(req);
    session_id = req_string(body, "sessionId", 64);
    seq = req_int(body, "sequenceNo", 0, UINT32_MAX);
    key = req_string(body, "r2Key", 200);
    monitor = req_int(body, "monitorIndex", 0, kMaxMonitor);
    taken_at = req_time(body, "takenAt");
    // The organisation's setting decides, not the client: members were told their screenshots
    // are blurred, and a client that says otherwise (an old or a modified one) must not
    // expose them. A client may still ask for blur when the organisation has it off; blurring
    // then hides nothing anyone was promised to see.
    blurred = req_bool(body, "blurred") || org_blurs_screenshots(tx, c.org_id);
    own_session(tx, session_id, user_id);
    auto q = tx.q("SELECT bytes FROM uploads WHERE r2_key = ? AND session_id = ?");
    q.bind(1, key).bind(2, session_id);
    if (!q.step()) not_found("Upload");
    if (q.is_null(0)) fail(409, "not_uploaded", "The screenshot has not been uploaded yet.");
    if (!confirmed_id(tx, key)) kept = q.blob(0);
  }
  // The pictures are made outside the transaction, which would otherwise hold every other
  // request up. When blurred, only the blurred copy is kept, and the thumbnail is made from
  // that copy, never from the sharp upload.
  if (kept) {
    const ImageJobSlot slot(svc);
    if (blurred) kept = blurred_webp(*kept);
    thumb = thumbnail_webp(*kept);
  }

  Tx tx(svc.db);
  std::optional<std::string> id =
      confirmed_id(tx, key);  // a confirm retried after its answer was lost
  const int status = id ? 200 : 201;
  if (!id) {
    id = uuid_v4();
    if (blurred && kept) {
      tx.q("UPDATE uploads SET bytes = ? WHERE r2_key = ?").bind_blob(1, *kept).bind(2, key).run();
    }
    if (thumb) {
      tx.q("INSERT OR REPLACE INTO thumbnails (r2_key, bytes) VALUES (?, ?)")
          .bind(1, key)
          .bind_blob(2, *thumb)
          .run();
    }
    tx.q("INSERT INTO screenshots (id, user_id, session_id, sequence_no, r2_key, "
         "monitor_index, taken_at, blurred, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, *id)
        .bind(2, user_id)
        .bind(3, session_id)
        .bind(4, seq)
        .bind(5, key)
        .bind(6, monitor)
        .bind(7, taken_at)
        .bind(8, blurred)
        .bind(9, svc.clock.now_ms())
        .run();
  }
  json out;
  {
    auto q = tx.q(SCREENSHOT_SELECT "WHERE sc.id = ?");
    q.bind(1, *id);
    q.step();
    out = screenshot_json(svc, q);
  }
  tx.commit();
  send_json(res, status, out);
}

struct Cursor {
  int64_t taken_at;
  std::string id;
};

std::string encode_cursor(int64_t taken_at, const std::string& id) {
  return base64url_encode(std::to_string(taken_at) + ":" + id);
}

Cursor decode_cursor(const std::string& text) {
  const auto raw = base64url_decode(text);
  const size_t colon = raw ? raw->find(':') : std::string::npos;
  Cursor c{};
  if (colon != std::string::npos) {
    const auto [p, ec] = std::from_chars(raw->data(), raw->data() + colon, c.taken_at);
    if (ec == std::errc() && p == raw->data() + colon) {
      c.id = raw->substr(colon + 1);
      return c;
    }
  }
  fail(400, "invalid_query", "Query parameter \"cursor\" is not one this service handed out.");
}

void list(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const int64_t from = query_time(req, "from").value_or(0);
  const int64_t to = query_time(req, "to").value_or(INT64_MAX);
  int64_t limit = 36;
  if (req.has_param("limit")) {
    const std::string v = req.get_param_value("limit");
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), limit);
    if (ec != std::errc() || p != v.data() + v.size() || limit < 1 || limit > 200) {
      fail(400, "invalid_query", "Query parameter \"limit\" must be a number from 1 to 200.");
    }
  }
  // Newest first; the cursor is the last item handed out, and the next page continues below it.
  Cursor after{INT64_MAX, ""};
  if (req.has_param("cursor") && !req.get_param_value("cursor").empty()) {
    after = decode_cursor(req.get_param_value("cursor"));
  }
  // A session the member discarded is hidden everywhere, its screenshots included.
  auto q = tx.q(SCREENSHOT_SELECT
                "WHERE sc.user_id = ? AND s.discarded = 0 AND sc.taken_at >= ? AND sc.taken_at < ? "
                "AND (sc.taken_at < ? OR (sc.taken_at = ? AND sc.id < ?)) "
                "ORDER BY sc.taken_at DESC, sc.id DESC LIMIT ?");
  q.bind(1, c.user_id)
      .bind(2, from)
      .bind(3, to)
      .bind(4, after.taken_at)
      .bind(5, after.taken_at)
      .bind(6, after.id.empty() ? std::string("\x7f") : after.id)
      .bind(7, limit + 1);
  json items = json::array();
  json next = nullptr;
  int64_t last_at = 0;
  std::string last_id;
  while (q.step()) {
    if (static_cast<int64_t>(items.size()) == limit) {
      next = encode_cursor(last_at, last_id);
      break;
    }
    items.push_back(screenshot_json(svc, q));
    last_at = q.i64(1);
    last_id = q.text(0);
  }
  send_json(res, 200, {{"items", items}, {"nextCursor", next}});
}

// The screenshot (`thumb` false) or its thumbnail, behind the signed link.
void image(Service& svc, const httplib::Request& req, httplib::Response& res, bool thumb) {
  const std::string id = req.matches[1];
  const std::string exp_text = req.get_param_value("exp");
  int64_t exp = 0;
  const auto [p, ec] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (ec != std::errc() || p != exp_text.data() + exp_text.size() ||
      !equal_constant_time(image_signature(svc, id, exp), req.get_param_value("sig"))) {
    fail(403, "bad_signature", "This image link is not valid.");
  }
  if (exp < svc.clock.now_secs()) fail(403, "expired", "This image link has expired.");
  Tx tx(svc.db);
  auto q = tx.q(thumb ? "SELECT t.bytes FROM screenshots sc JOIN thumbnails t "
                        "ON t.r2_key = sc.r2_key WHERE sc.id = ?"
                      : "SELECT u.bytes FROM screenshots sc JOIN uploads u "
                        "ON u.r2_key = sc.r2_key WHERE sc.id = ?");
  q.bind(1, id);
  if (!q.step() || q.is_null(0)) not_found(thumb ? "Thumbnail" : "Screenshot");
  res.set_header("Cache-Control", "private, max-age=3600");
  // Stored images are WebP by their signature; the browser must not guess otherwise.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(q.blob(0), "image/webp");
  res.status = 200;
}

}  // namespace

void register_screenshot_routes(Router& r) {
  Service& svc = r.service();
  r.post("/screenshots/presign", [&svc](auto& req, auto& res) { presign(svc, req, res); });
  r.put_bytes(R"(/uploads/([0-9a-f]{48}))",
              [&svc](auto& req, auto& res) { upload(svc, req, res); });
  r.post("/screenshots/confirm", [&svc](auto& req, auto& res) { confirm(svc, req, res); });
  r.get("/screenshots", [&svc](auto& req, auto& res) { list(svc, req, res); });
  r.get(R"(/screenshots/([^/]+)/image)",
        [&svc](auto& req, auto& res) { image(svc, req, res, false); });
  r.get(R"(/screenshots/([^/]+)/thumb)",
        [&svc](auto& req, auto& res) { image(svc, req, res, true); });
}

}  // namespace kelv::devservice

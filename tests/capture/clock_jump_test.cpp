// Blocks while the wall clock is set forward or back, by the member or by NTP, as a table of
// scenarios on a simulated clock: every block keeps its real length and its place in the chain,
// the jump shows as its skew, and what was measured after the jump (input, screenshots, the page's
// elapsed time) still lands in the block it happened in.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "record/block.h"
#include "support/capture_engine.h"
#include "util/time_text.h"

namespace kelv::test {
namespace {

constexpr int64_t kNs = 1000000000;

// A block as expected, in seconds after the session's start on its timeline.
struct Expected {
  int64_t start, end, skew;
  uint64_t suspended = 0;
};

struct JumpCase {
  const char* name;
  const char* tz;                // the local time zone while it runs
  const char* start;             // the wall time the session starts at
  int64_t at;                    // awake seconds into the session when the clock changes
  int64_t wall_jump;             // seconds the wall clock is set forward (+) or back (−) then
  int64_t asleep;                // seconds the machine sleeps then
  std::vector<Expected> blocks;  // sealed within 1200 awake seconds of 600-second blocks
};

// Sets TZ for the scope and makes the C library read it; UTC texts must not notice.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_("TZ", tz) { ::tzset(); }

 private:
  // Destroyed last, once TZ is restored: the library reads it again.
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;
  ScopedEnv env_;
};

class ClockJumps : public CaptureEngineTest {};

TEST_F(ClockJumps, BlocksKeepTheirRealLengthAndChainWhateverTheWallClockDoes) {
  const std::vector<JumpCase> cases = {
      {"set forward an hour",
       "UTC",
       "2025-03-04T05:06:07.000Z",
       200,
       3600,
       0,
       {{0, 600, 3600}, {600, 1200, 0}}},
      {"set back an hour",
       "UTC",
       "2025-03-04T05:06:07.000Z",
       200,
       -3600,
       0,
       {{0, 600, -3600}, {600, 1200, 0}}},
      // No block of a day: the block still ends after 600 s of real time.
      {"set forward a day",
       "UTC",
       "2025-03-04T05:06:07.000Z",
       200,
       86400,
       0,
       {{0, 600, 86400}, {600, 1200, 0}}},
      {"set back a day",
       "UTC",
       "2025-03-04T05:06:07.000Z",
       200,
       -86400,
       0,
       {{0, 600, -86400}, {600, 1200, 0}}},
      {"set forward across midnight UTC",
       "UTC",
       "2025-03-04T23:55:00.000Z",
       200,
       300,
       0,
       {{0, 600, 300}, {600, 1200, 0}}},
      {"set back across midnight UTC",
       "UTC",
       "2025-03-05T00:01:00.000Z",
       100,
       -300,
       0,
       {{0, 600, -300}, {600, 1200, 0}}},
      // Summer time begins in Berlin at 01:00 UTC: local time moves, the system clock does not.
      {"summer time begins, the clock untouched",
       "Europe/Berlin",
       "2025-03-30T00:55:00.000Z",
       300,
       0,
       0,
       {{0, 600, 0}, {600, 1200, 0}}},
      // Summer time ends at 01:00 UTC, and the member sets the clock back an hour by hand too.
      {"summer time ends, and the clock set back an hour by hand",
       "Europe/Berlin",
       "2025-10-26T00:55:00.000Z",
       300,
       -3600,
       0,
       {{0, 600, -3600}, {600, 1200, 0}}},
      // A sleep still ends its block on waking; NTP then corrects the clock.
      {"asleep 15 min, the clock set back an hour on waking",
       "UTC",
       "2025-03-04T05:06:07.000Z",
       200,
       -3600,
       900,
       {{0, 1101, -3600, 900}, {1101, 1701, 0}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedZone zone(c.tz);
    renew();
    const int64_t t0 = *util::parse_rfc3339_millis(c.start) / 1000;
    clock().set_wall_ns(t0 * kNs);
    parts_.screens.set({{64, 48, true}});
    begin(60, 2);
    probe().hook_seen_input = true;
    for (int64_t i = 0; i < 1200; ++i) {
      if (i == c.at) {
        clock().suspend_secs(c.asleep);
        clock().jump_wall_secs(c.wall_jump);
      }
      engine().on_input(true);
      ticks(1);
    }

    const auto blocks = sink_.blocks();
    EXPECT_EQ(blocks.size(), c.blocks.size());
    std::string prev_hash = "GENESIS";
    for (size_t b = 0; b < std::min(blocks.size(), c.blocks.size()); ++b) {
      SCOPED_TRACE("block " + std::to_string(b));
      const auto& want = c.blocks[b];
      const auto& p = blocks[b].payload;
      EXPECT_EQ(p.block_start, *util::rfc3339_from_millis((t0 + want.start) * 1000));
      EXPECT_EQ(p.block_end, *util::rfc3339_from_millis((t0 + want.end) * 1000));
      EXPECT_EQ(p.clock_skew_seconds, want.skew);
      EXPECT_EQ(p.suspended_seconds, want.suspended);
      EXPECT_EQ(p.credited_seconds, static_cast<uint64_t>(want.end - want.start) - want.suspended);
      // Blocks follow one another without a gap or an overlap, and their chain verifies.
      if (b > 0) {
        EXPECT_EQ(p.block_start, blocks[b - 1].payload.block_end);
      }
      EXPECT_EQ(p.prev_hash, prev_hash);
      EXPECT_EQ(p.hash, record::chain_hash(p.prev_hash, p, "s1"));
      prev_hash = p.hash;
      // A key was pressed in every awake second, the ones after the jump included.
      EXPECT_EQ(p.keyboard_pct, 100);
      // Each screenshot lies within its block.
      EXPECT_FALSE(blocks[b].shots.empty());
      for (const auto& shot : blocks[b].shots) {
        EXPECT_GE(shot.taken_at_ns, (t0 + want.start) * kNs);
        EXPECT_LE(shot.taken_at_ns, (t0 + want.end) * kNs);
      }
    }

    // Setting the clock is neither a sleep nor time away; a sleep is both.
    const bool slept = c.asleep > 0;
    EXPECT_EQ(app_->events_named("kelv:resumed").size(), slept ? 1u : 0u);
    EXPECT_TRUE(app_->events_named("kelv:idle").empty());
    const int64_t away = slept ? c.asleep + 1 : 0;
    EXPECT_EQ(engine().away().away_secs(), away);
    // The page's elapsed time follows the time that really passed, less the time away.
    EXPECT_EQ(engine().live_elapsed_secs(), 1200 + c.asleep - away);
  }
}

}  // namespace
}  // namespace kelv::test

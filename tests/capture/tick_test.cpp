// The tick's rules, as a table of scenarios on a simulated clock: sleep and clock jumps, idle and
// away spans, the hook-dead rule, the desktop probe as a source of activity, and the block end.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "capture/input.h"
#include "support/capture_engine.h"
#include "util/time_text.h"

namespace kelv::test {
namespace {

constexpr int64_t kT0 = 1741064767;  // the fake clock's start, 2025-03-04T05:06:07Z

std::string iso(int64_t s) {
  return *util::rfc3339_from_millis(s * 1000);
}

struct Step {
  enum Kind { Tick, Suspend, JumpWall, Key, DesktopIdle } kind;
  int64_t n = 1;
};
Step tick(int64_t n = 1) {
  return {Step::Tick, n};
}
Step suspend(int64_t s) {
  return {Step::Suspend, s};
}
Step jump_wall(int64_t s) {
  return {Step::JumpWall, s};
}
Step key() {
  return {Step::Key};
}
Step desktop_says(int64_t idle_ms) {
  return {Step::DesktopIdle, idle_ms};
}

struct Scenario {
  const char* name;
  int64_t idle_minutes;
  bool hook_seen;  // the hook has delivered input before the session
  std::vector<Step> steps;
  std::vector<std::pair<std::string, nlohmann::json>> events;  // in order, "kelv:tick" left out
  int64_t away_secs;
  std::vector<int64_t> seals_at;  // wall seconds after kT0
};

class TickScenarios : public CaptureEngineTest {};

TEST_F(TickScenarios, Table) {
  const std::vector<Scenario> scenarios = {
      {"machine asleep 150 s between two ticks",
       5,
       true,
       {tick(), suspend(149), tick()},
       {{"kelv:resumed", {{"gapSecs", 150}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 150},
          {"fromISO", iso(kT0 + 1)},
          {"minutes", 2},
          {"toISO", iso(kT0 + 151)}}}},
       150,
       {151}},
      {"a gap of exactly 120 s is no sleep", 5, true, {tick(), suspend(119), tick()}, {}, 0, {}},
      {"threshold 300: no idle event before 300 s without input", 5, true, {tick(299)}, {}, 0, {}},
      {"threshold 300 reached: one idle event, then the whole span is deducted on input",
       5,
       true,
       {tick(300), tick(100), key()},
       {{"kelv:idle", {{"minutes", 5}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 400},
          {"fromISO", iso(kT0)},
          {"minutes", 6},
          {"toISO", iso(kT0 + 400)}}}},
       400,
       {}},
      {"input after 200 s without an idle event deducts nothing",
       5,
       true,
       {tick(200), key()},
       {},
       0,
       {}},
      {"after a sleep the resume second is the last input",
       5,
       true,
       {tick(), suspend(149), tick(), tick(299), tick(), tick(9), key()},
       {{"kelv:resumed", {{"gapSecs", 150}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 150},
          {"fromISO", iso(kT0 + 1)},
          {"minutes", 2},
          {"toISO", iso(kT0 + 151)}}},
        {"kelv:idle", {{"minutes", 5}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 309},
          {"fromISO", iso(kT0 + 151)},
          {"minutes", 5},
          {"toISO", iso(kT0 + 460)}}}},
       459,
       {151}},
      {"the desktop's 2 s idle overrides a 400 s old hook input",
       5,
       true,
       {desktop_says(2000), tick(400)},
       {},
       0,
       {}},
      {"a hook that never delivers and a failing probe: the hook is declared dead once",
       5,
       false,
       {tick(119)},
       {},
       0,
       {}},
      {"hook dead after 120 s, never an idle event",
       5,
       false,
       {tick(120), tick(400)},
       {{"kelv:capture-health", {{"inputHook", false}}}},
       0,
       {}},
      {"desktop input ends an away span while the hook is not trusted",
       5,
       false,
       {desktop_says(400000), tick(300), desktop_says(500), tick()},
       // The page hears that the desktop's idle monitor now measures activity.
       {{"kelv:capture-health", {{"activitySource", "mutter"}}},
        {"kelv:idle", {{"minutes", 5}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 301},
          {"fromISO", iso(kT0)},
          {"minutes", 5},
          {"toISO", iso(kT0 + 301)}}}},
       301,
       {}},
      {"an announced span closed by a sleep is not deducted again by the next input",
       5,
       true,
       {tick(300), suspend(199), tick(), key()},
       {{"kelv:idle", {{"minutes", 5}}},
        {"kelv:resumed", {{"gapSecs", 200}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 200},
          {"fromISO", iso(kT0 + 300)},
          {"minutes", 3},
          {"toISO", iso(kT0 + 500)}}}},
       200,
       {500}},
      {"input on waking closes the span; the tick's gap then adds only the seconds after it",
       5,
       true,
       {tick(300), suspend(199), key(), tick()},
       {{"kelv:idle", {{"minutes", 5}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 499}, {"fromISO", iso(kT0)}, {"minutes", 8}, {"toISO", iso(kT0 + 499)}}},
        {"kelv:resumed", {{"gapSecs", 200}}},
        {"kelv:idle-ended",
         {{"deductedSecs", 1},
          {"fromISO", iso(kT0 + 300)},
          {"minutes", 3},
          {"toISO", iso(kT0 + 500)}}}},
       500,
       {500}},
      {"no seal before the block's age reaches its length", 60, true, {tick(599)}, {}, 0, {}},
      {"block of 600 s sealed at 600 s and again at 1200 s",
       60,
       true,
       {tick(1200)},
       {},
       0,
       {600, 1200}},
      {"wall clock set back an hour: the block still ends after 600 s",
       60,
       true,
       {tick(100), jump_wall(-3600), tick(500)},
       {},
       0,
       {600 - 3600}},
  };

  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    renew();
    clock().set_wall_ns(kT0 * 1000000000LL);
    parts_.runner.forget(FakeCommandRunner::kMutter);
    begin(sc.idle_minutes);
    probe().hook_seen_input = sc.hook_seen;
    for (const auto& st : sc.steps) {
      switch (st.kind) {
        case Step::Tick:
          ticks(st.n);
          break;
        case Step::Suspend:
          clock().suspend_secs(st.n);
          break;
        case Step::JumpWall:
          clock().jump_wall_secs(st.n);
          break;
        case Step::Key:
          engine().on_input(true);
          break;
        case Step::DesktopIdle:
          desktop_idle(st.n);
          break;
      }
    }
    const auto got = events();
    std::vector<std::pair<std::string, nlohmann::json>> got_pairs;
    for (const auto& e : got) got_pairs.emplace_back(e.name, e.payload);
    EXPECT_EQ(got_pairs, sc.events);
    EXPECT_EQ(engine().away().away_secs(), sc.away_secs);
    std::vector<int64_t> seals;
    for (const auto& s : seal_records()) seals.push_back(s.at - kT0);
    EXPECT_EQ(seals, sc.seals_at);
  }
}

TEST_F(TickScenarios, BlockStartedAtNineTenthsOfASecondEndsOnTheFirstTickAfterItsLength) {
  // 2025-03-04T12:00:00.900Z
  const int64_t noon = 1741089600;
  clock().set_wall_ns(noon * 1000000000LL + 900000000LL);
  begin(60);
  probe().hook_seen_input = true;
  ticks(599);  // 12:09:59.900
  EXPECT_TRUE(seal_records().empty());
  ticks(1);  // 12:10:00.900
  ASSERT_EQ(seal_records().size(), 1u);
  EXPECT_EQ(seal_records()[0].at, noon + 600);
  EXPECT_FALSE(seal_records()[0].final);
}

TEST_F(TickScenarios, TickReportsElapsedTimeLessAwayTime) {
  begin(5);
  probe().hook_seen_input = true;
  ticks(3);
  auto ticks_seen = app_->events_named("kelv:tick");
  ASSERT_EQ(ticks_seen.size(), 3u);
  EXPECT_EQ(ticks_seen[2].payload, (nlohmann::json{{"elapsedSecs", 3}}));
  engine().away().set_away_secs(10);
  ticks(1);
  EXPECT_EQ(app_->events_named("kelv:tick").back().payload, (nlohmann::json{{"elapsedSecs", 0}}));
}

// A sleep is deducted as away time, which the member may keep; the elapsed time therefore counts
// the sleep itself, or it would be left out twice (and not come back when kept).
TEST_F(TickScenarios, ASleepIsTakenOffTheElapsedTimeOnceAndComesBackWhenKept) {
  begin(5);
  probe().hook_seen_input = true;
  ticks(100);
  clock().suspend_secs(299);
  ticks(1);
  ASSERT_EQ(app_->events_named("kelv:resumed").size(), 1u);
  EXPECT_EQ(engine().away().away_secs(), 300);
  EXPECT_EQ(app_->events_named("kelv:tick").back().payload, (nlohmann::json{{"elapsedSecs", 100}}));
  engine().keep_away_time(300);
  EXPECT_EQ(engine().live_elapsed_secs(), 400);
}

TEST_F(TickScenarios, NothingHappensWithoutASession) {
  ticks(500);
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(parts_.runner.call_count(), 0u);
  EXPECT_TRUE(seal_records().empty());
}

TEST_F(TickScenarios, DesktopActivityIsRecordedAsProbeSecondsOnlyWhileTheHookIsNotTrusted) {
  begin(5);
  desktop_idle(800);
  ticks(3);
  auto probe_secs = with_capture([](capture::Capture& c) { return c.probe_active_secs; });
  EXPECT_EQ(probe_secs, (std::set<int64_t>{kT0 + 1, kT0 + 2, kT0 + 3}));

  // A trusted hook: the desktop is asked only for the idle decision, at most every 5 seconds.
  probe().hook_seen_input = true;
  parts_.runner.clear_calls();
  ticks(10);
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.probe_active_secs.size(); }), 3u);
  EXPECT_LE(parts_.runner.call_count(), 2u);

  // A hook declared dead is distrusted again.
  probe().input_hook_ok = false;
  ticks(1);
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.probe_active_secs.size(); }), 4u);
}

struct AppCase {
  const char* name;
  std::optional<platform::WindowInfo> window;
  std::map<std::string, int64_t> usage;
};

TEST_F(TickScenarios, ApplicationInFrontIsCreditedByNameElseByTitle) {
  const std::vector<AppCase> cases = {
      {"name wins over the title",
       platform::WindowInfo{"Inbox - Mail", "Thunderbird"},
       {{"Thunderbird", 2}}},
      {"blank name: the trimmed title",
       platform::WindowInfo{"  Report.odt  ", " \t "},
       {{"Report.odt", 2}}},
      {"name trimmed, letter case kept",
       platform::WindowInfo{"x", "  code-OSS "},
       {{"code-OSS", 2}}},
      {"both blank: nothing", platform::WindowInfo{"  ", ""}, {}},
      {"no window: nothing", std::nullopt, {}},
      // The service refuses a usage list with a name over 512 bytes, so names are bounded where
      // the key is made, between two characters.
      {"a 64 KiB title under a blank class: its first 512 bytes",
       platform::WindowInfo{std::string(65536, 'T'), " "},
       {{std::string(512, 'T'), 2}}},
      {"a long class is cut too, whatever the title",
       platform::WindowInfo{"short", std::string(600, 'c')},
       {{std::string(512, 'c'), 2}}},
      {"a 3-byte character across the limit is left out whole",
       platform::WindowInfo{std::string(510, 'a') + "\xE2\x82\xAC" + std::string(900, 'b'), ""},
       {{std::string(510, 'a'), 2}}},
      {"a 2-byte character ending on the limit is kept",
       platform::WindowInfo{std::string(510, 'a') + "\xC3\xA9" + std::string(900, 'b'), ""},
       {{std::string(510, 'a') + "\xC3\xA9", 2}}},
      {"a stray byte is replaced before the cut, and its replacement does not fit",
       platform::WindowInfo{std::string(510, 'a') + "\xFF" + "zz", ""},
       {{std::string(510, 'a'), 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    parts_.window.set(c.window);
    begin(5);
    probe().hook_seen_input = true;
    // Credited while the last input is less than 3 seconds old: two of these four ticks.
    ticks(4);
    EXPECT_EQ(with_capture([](capture::Capture& cap) { return cap.app_usage; }), c.usage);
    EXPECT_TRUE(with_capture([](capture::Capture& cap) { return cap.url_usage.empty(); }));
  }
}

TEST_F(TickScenarios, CloseAwaySpanDeductsOnlyAnnouncedSpansAndNeverASecondTwice) {
  begin(5);
  // Nothing announced: nothing deducted.
  engine().close_away_span(kT0, kT0 + 500);
  EXPECT_EQ(engine().away().away_secs(), 0);

  probe().idle_notified = true;
  engine().close_away_span(kT0 + 10, kT0 + 400);
  EXPECT_EQ(engine().away().away_secs(), 390);
  EXPECT_FALSE(probe().idle_notified.load());

  // An overlapping span announced again: only the seconds after what was already deducted.
  probe().idle_notified = true;
  engine().close_away_span(kT0 + 100, kT0 + 450);
  EXPECT_EQ(engine().away().away_secs(), 440);

  // Input from the future, or with no previous input, deducts nothing.
  probe().idle_notified = true;
  engine().close_away_span(kT0 + 900, kT0 + 800);
  probe().idle_notified = true;
  engine().close_away_span(0, kT0 + 800);
  EXPECT_EQ(engine().away().away_secs(), 440);
  EXPECT_EQ(app_->events_named("kelv:idle-ended").size(), 2u);
}

TEST_F(TickScenarios, DueScreenshotsAreTakenOnceAtTheirOffset) {
  parts_.screens.set({{64, 48, true}});
  begin(60, 1);
  probe().hook_seen_input = true;
  const int64_t offset = with_capture([](capture::Capture& c) { return c.planned_shots.at(0); });
  ticks(offset - 1);
  EXPECT_EQ(parts_.screens.lists(), 0);
  ticks(1);
  EXPECT_EQ(parts_.screens.lists(), 1);
  ticks(100);
  EXPECT_EQ(parts_.screens.lists(), 1);
  EXPECT_EQ(with_capture([](capture::Capture& c) { return c.pending_shots.size(); }), 1u);
}

// The real roll-over between two blocks: every planned screenshot of each block is taken in that
// block and sealed with it, and nothing recorded in the first block reaches the second.
TEST_F(TickScenarios, TwoBlocksTickThroughTheirPlannedScreenshots) {
  // 30 screenshots planned in a 30-second block come due at ages 10 to 29, once each.
  ScopedEnv block_secs("KELV_BLOCK_SECS", "30");
  parts_.screens.set({{64, 48, true}});
  parts_.window.set(platform::WindowInfo{"Report", "Editor"});
  begin(5, 30);
  probe().hook_seen_input = true;
  const int64_t start_ns = clock().wall_nanos();
  for (int i = 0; i < 60; ++i) {
    engine().on_input(true);
    ticks(1);
  }
  const auto blocks = sink_.blocks();
  ASSERT_EQ(blocks.size(), 2u);
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    const int64_t from = start_ns + static_cast<int64_t>(b) * 30 * 1000000000LL;
    EXPECT_EQ(blocks[b].seq, b);
    EXPECT_EQ(blocks[b].shots.size(), 20u);
    for (const auto& shot : blocks[b].shots) {
      EXPECT_GE(shot.taken_at_ns, from + 10 * 1000000000LL);
      EXPECT_LT(shot.taken_at_ns, from + 30 * 1000000000LL);
    }
    ASSERT_EQ(blocks[b].apps.size(), 1u);
    EXPECT_LE(blocks[b].apps[0].second, 30) << "usage of one block only";
    EXPECT_EQ(blocks[b].payload.keyboard_pct, 100);
  }
  EXPECT_EQ(blocks[1].payload.prev_hash, blocks[0].payload.hash);
  EXPECT_EQ(app_->events_named("kelv:shot-captured").size(), 40u);
}

// The input listener and the ticker's wake path may close the same away span at the same moment;
// each second of it is deducted once, whichever comes first.
TEST_F(TickScenarios, BothPathsClosingOneAwaySpanDeductItOnce) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    renew();
    begin(5);
    probe().hook_seen_input = true;
    const int64_t from = clock().wall_secs();
    clock().suspend_secs(300);  // asleep: the next tick sees a gap, and input comes back
    const int64_t now = clock().wall_secs();
    probe().idle_notified = true;
    std::latch go(2);
    std::thread input([&] {
      go.arrive_and_wait();
      engine().close_away_span(from, now);
    });
    std::thread ticker([&] {
      go.arrive_and_wait();
      engine().tick();
    });
    input.join();
    ticker.join();
    EXPECT_EQ(engine().away().away_secs(), 300);
    int64_t deducted = 0;
    for (const auto& e : app_->events_named("kelv:idle-ended"))
      deducted += e.payload["deductedSecs"].get<int64_t>();
    EXPECT_EQ(deducted, 300);
  }
}

TEST(AwayLedger, SpansOverlappingFromTwoThreadsAreCountedOnce) {
  for (int round = 0; round < 2000; ++round) {
    capture::AwayLedger ledger;
    ledger.reset(1000);
    std::latch go(2);
    int64_t a = 0, b = 0;
    std::thread first([&] {
      go.arrive_and_wait();
      a = ledger.account(1100, 1400);
    });
    std::thread second([&] {
      go.arrive_and_wait();
      b = ledger.account(1050, 1400);
    });
    first.join();
    second.join();
    ASSERT_EQ(a + b, ledger.away_secs());
    ASSERT_TRUE(ledger.away_secs() == 300 || ledger.away_secs() == 350) << ledger.away_secs();
  }
  capture::AwayLedger ledger;
  ledger.reset(1000);
  EXPECT_EQ(ledger.account(900, 1000), 0) << "nothing before the session's start";
  EXPECT_EQ(ledger.account(1000, 1200), 200);
  EXPECT_EQ(ledger.account(1100, 1300), 100) << "only what was not counted yet";
  ledger.give_back(250);
  EXPECT_EQ(ledger.away_secs(), 50);
  ledger.give_back(500);
  EXPECT_EQ(ledger.away_secs(), 0) << "never below zero";
}

TEST(IsoOfSecond, OutOfRangeSecondsFallBackToTheCurrentTime) {
  FakeClock clk;
  EXPECT_EQ(capture::iso_of_second(kT0, clk.wall_nanos()), "2025-03-04T05:06:07.000Z");
  EXPECT_EQ(capture::iso_of_second(std::numeric_limits<int64_t>::max(), clk.wall_nanos()),
            "2025-03-04T05:06:07.000Z");
  EXPECT_EQ(capture::iso_of_second(-99999999999999LL, clk.wall_nanos()),
            "2025-03-04T05:06:07.000Z");
}

}  // namespace
}  // namespace kelv::test

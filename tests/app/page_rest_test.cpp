// What becomes of the core's events while the page rests: which are dropped, counted, kept as the
// latest, and which bring the page back. The resting itself runs end to end in
// tests/e2e/page_rest.test.mjs.
#include "app/page_rest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace kelv {
namespace {

using app::page_rest::rest_after_from;
using app::page_rest::sync_problem;
using app::page_rest::while_resting;
using app::page_rest::WhileResting;
using nlohmann::json;

TEST(PageRest, ConnectionProblemIsOfflineWithAnErrorThatIsNotTheDisks) {
  const struct {
    const char* payload;
    bool problem;
  } cases[] = {
      {R"({"pending":2,"lastSyncedAt":null,"online":false,"lastError":"network: refused"})", true},
      {R"({"pending":0,"online":true,"lastError":null})", false},
      // Offline without an error yet (the first attempt is still running) is not told.
      {R"({"pending":1,"online":false,"lastError":null})", false},
      {R"({"pending":1,"online":false,"lastError":""})", false},
      // The disk's fault has the core's own notice.
      {R"({"pending":1,"online":false,"lastError":"disk: the disk is full","lastErrorKind":"disk"})",
       false},
      // The kind tells, not the text.
      {R"({"pending":1,"online":false,"lastError":"disk: x","lastErrorKind":"network"})", true},
      // Whatever is not a connection state says nothing.
      {R"({"online":"no","lastError":"x"})", false},
      {R"([false,"x"])", false},
      {R"(null)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync_problem(json::parse(c.payload)), c.problem) << c.payload;
}

TEST(PageRest, EachEventIsDroppedCountedKeptOrWakesThePage) {
  const json fine = json::parse(R"({"pending":0,"online":true,"lastError":null})");
  const json offline = json::parse(R"({"pending":3,"online":false,"lastError":"network: x"})");
  const struct {
    const char* name;
    json payload;
    bool page_heard_problem;
    WhileResting expected;
  } cases[] = {
      {"kelv:tick", {{"elapsedSecs", 5}}, false, WhileResting::drop},
      {"kelv:chain-resumed", {{"sequenceNo", 2}}, false, WhileResting::drop},
      {"kelv:shot-captured", {{"monitor", 0}}, false, WhileResting::count_shot},
      // The connection's story: only a change the page tells the member about brings it back.
      {"kelv:sync-state", fine, false, WhileResting::keep_latest},
      {"kelv:sync-state", offline, true, WhileResting::keep_latest},
      {"kelv:sync-state", offline, false, WhileResting::wake},
      {"kelv:sync-state", fine, true, WhileResting::wake},
      // Questions for the member, actions and faults need the page.
      {"kelv:idle", {{"minutes", 5}}, false, WhileResting::wake},
      {"kelv:idle-ended", {{"minutes", 7}}, false, WhileResting::wake},
      {"kelv:resumed", {{"gapSecs", 900}}, false, WhileResting::wake},
      {"kelv:capture-health", {{"screenshots", false}}, false, WhileResting::wake},
      {"app-closing", {{"capturing", true}}, false, WhileResting::wake},
      {"tray:stop", nullptr, false, WhileResting::wake},
      {"tray:note", nullptr, false, WhileResting::wake},
      {"tray:open", nullptr, false, WhileResting::wake},
  };
  for (const auto& c : cases)
    EXPECT_EQ(while_resting(c.name, c.payload, c.page_heard_problem), c.expected)
        << c.name << " " << c.payload.dump() << " heard problem " << c.page_heard_problem;
}

TEST(PageRest, TimeOutOfSightBeforeARest) {
  using std::chrono::seconds;
  const struct {
    const char* value;
    seconds expected;
  } cases[] = {
      {nullptr, seconds(60)}, {"", seconds(60)},     {"2", seconds(2)},     {"3600", seconds(3600)},
      {"0", seconds(60)},     {"-5", seconds(60)},   {"3601", seconds(60)}, {"10s", seconds(60)},
      {" 5", seconds(5)},     {"five", seconds(60)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rest_after_from(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

}  // namespace
}  // namespace kelv

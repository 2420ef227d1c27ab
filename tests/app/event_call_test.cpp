// Events handed to the page: every event runs the same script text, whatever its payload (the web
// engine keeps what it compiled for each distinct text for the page's whole life), and the page
// receives the name and payload exactly as the core serialised them.
#include "app/event_call.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kelv {
namespace {

using nlohmann::json;

// Runs the call as the web view runs it, a function of one argument, in a fresh script engine
// whose `window.__kelv.emit` records what it is given; returns the recorded [name, payload].
json run_in_engine(const app::EventCall& call) {
  JSCContext* ctx = jsc_context_new();
  g_object_unref(jsc_context_evaluate(ctx,
                                      "var window = globalThis; var delivered = [];"
                                      "window.__kelv = { emit: (n, p) => delivered.push([n, p]) };",
                                      -1));
  const std::string source =
      "(function(" + std::string(app::kEventCallArgument) + ") {" + std::string(call.body) + "})";
  JSCValue* fn = jsc_context_evaluate(ctx, source.c_str(), -1);
  JSCValue* result = jsc_value_function_call(fn, G_TYPE_STRING, call.argument.c_str(), G_TYPE_NONE);
  JSCException* thrown = jsc_context_get_exception(ctx);
  EXPECT_EQ(thrown, nullptr) << (thrown ? jsc_exception_get_message(thrown) : "");
  JSCValue* delivered = jsc_context_evaluate(ctx, "JSON.stringify(delivered)", -1);
  char* text = jsc_value_to_string(delivered);
  json out = json::parse(text);
  g_free(text);
  g_object_unref(delivered);
  g_object_unref(result);
  g_object_unref(fn);
  g_object_unref(ctx);
  return out;
}

TEST(EventCall, SameScriptForEveryEventAndPayloadArrivesIntact) {
  const struct {
    const char* name;
    json payload;
  } cases[] = {
      {"kelv:tick", {{"elapsedSecs", 1}}},
      {"kelv:tick", {{"elapsedSecs", 2}}},
      {"kelv:sync-state", {{"pending", 0}, {"online", true}, {"lastError", nullptr}}},
      {"kelv:shot-captured", nullptr},
      // Texts a window title or an error may carry: quotes, a closing script tag, the line
      // separators JSON allows and older script grammars did not, and characters beyond the BMP.
      {"kelv:capture-health",
       {{"screenshotsReason", "\"); alert(1); (\" </script> \u2028\u2029 \\ 🙂 é"}}},
      {"tray:start", json::array({1, "two", json::object()})},
  };
  const std::string first(app::event_call("kelv:tick", R"({"elapsedSecs":0})").body);
  for (const auto& c : cases) {
    const app::EventCall call = app::event_call(c.name, c.payload.dump());
    EXPECT_EQ(call.body, first) << c.name << " " << c.payload.dump();
    EXPECT_EQ(run_in_engine(call), json::array({json::array({c.name, c.payload})}))
        << c.name << " " << c.payload.dump();
  }
}

}  // namespace
}  // namespace kelv

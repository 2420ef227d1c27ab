// Pure building blocks: the chain hash, time texts, idle-span arithmetic, tokens, options, and
// the trimming of texts.
#include <gtest/gtest.h>

#include "chain.h"
#include "crypto.h"
#include "idle_spans.h"
#include "json_input.h"
#include "jwt.h"
#include "options.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

const ChainFields kVector{
    "s1", 0, "2025-01-01T10:00:00.000Z", "2025-01-01T10:10:00.000Z", 12.5, 30.0, 45.17, 329};

TEST(Chain, HashTestVector) {
  EXPECT_EQ(chain_text(kVector),
            "s1|0|2025-01-01T10:00:00.000Z|2025-01-01T10:10:00.000Z|12.50|30.00|45.17|329");
  EXPECT_EQ(chain_hash(kGenesis, kVector),
            "590d5ddc195f266b72c2c638ca30b4ce3734df03a02b1b2f7081145b028afab4");
}

TEST(Chain, EveryCoveredFieldChangesTheHash) {
  const std::string base = chain_hash(kGenesis, kVector);
  std::vector<ChainFields> variants(7, kVector);
  variants[0].session_id = "s2";
  variants[1].sequence_no = 1;
  variants[2].block_start = "2025-01-01T10:00:01.000Z";
  variants[3].keyboard_pct = 12.51;
  variants[4].mouse_pct = 30.01;
  variants[5].activity_pct = 45.18;
  variants[6].idle_seconds = 330;
  for (size_t i = 0; i < variants.size(); ++i) {
    EXPECT_NE(chain_hash(kGenesis, variants[i]), base) << "variant " << i;
  }
  EXPECT_NE(chain_hash("0000", kVector), base);
}

TEST(TimeText, ParsesAndFormats) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2025-01-01T10:00:00.000Z", 1735725600000},
      {"2025-01-01T10:00:00Z", 1735725600000},
      {"2025-01-01T10:00:00.5Z", 1735725600500},
      {"2025-01-01T10:00:00.123456Z", 1735725600123},
      {"2025-01-01T12:00:00.000+02:00", 1735725600000},
      {"2024-02-29T00:00:00.000Z", 1709164800000},
      {"2025-02-29T00:00:00.000Z", std::nullopt},
      {"2025-01-01 10:00:00.000Z", std::nullopt},
      {"2025-01-01T10:00:00.000", std::nullopt},
      {"2025-01-01T24:00:00.000Z", std::nullopt},
      {"2025-01-01T10:00:00.Z", std::nullopt},
      {"2025-01-01T10:00:00.000Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time_ms(c.text), c.ms) << c.text;
  EXPECT_EQ(format_time_ms(1735725600123), "2025-01-01T10:00:00.123Z");
  EXPECT_EQ(format_time_ms(0), "1970-01-01T00:00:00.000Z");
}

TEST(IdleSpans, AddMergesAndRemoveSplits) {
  std::vector<Span> s;
  s = add_span(s, {10, 20});
  s = add_span(s, {30, 40});
  s = add_span(s, {20, 25});  // touches the first: merged
  EXPECT_EQ(s, (std::vector<Span>{{10, 25}, {30, 40}}));
  s = add_span(s, {24, 31});  // bridges both
  EXPECT_EQ(s, (std::vector<Span>{{10, 40}}));
  s = remove_span(s, {15, 20});
  EXPECT_EQ(s, (std::vector<Span>{{10, 15}, {20, 40}}));
  EXPECT_EQ(overlap_ms(s, 0, 100), 25);
  EXPECT_EQ(overlap_ms(s, 12, 22), 5);
  s = remove_span(s, {0, 100});
  EXPECT_TRUE(s.empty());
}

TEST(Texts, TrimTakesEverySpaceOffTheEndsAndNothingElse) {
  struct Case {
    std::string text, trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00A0\u2000\u2001\u2006\u200A\u200B\u3000\uFEFF", ""},
      {"\u00A0a\u00A0", "a"},
      {" two  words ", "two  words"},
      {"\u2029\u4E00\u3000\u4E8C\u2028", "\u4E00\u3000\u4E8C"},  // CJK letters kept whole
      {"\u2003\U0001F600", "\U0001F600"},                        // a four-byte character at the end
      {"\u00E9\u00A0", "\u00E9"},        // a letter sharing the no-break space's lead byte
      {"\u2010\u2030", "\u2010\u2030"},  // neighbours of the spaces, not spaces
      {"\u200D", "\u200D"},              // a joiner shows nothing alone, but joins letters: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.text).dump(-1, ' ', true));
    EXPECT_EQ(trim(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

TEST(Tokens, VerifyRefusesForgeriesAndExpiry) {
  ASSERT_TRUE(crypto_init());
  const std::string secret(32, 'k');
  const std::string token = sign_token(secret, {"user-1", 1000, 2000});
  ASSERT_TRUE(verify_token(secret, token, 1500).has_value());
  EXPECT_EQ(verify_token(secret, token, 1500)->user_id, "user-1");

  const std::string payload =
      token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  const std::string none_alg =
      base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + payload + ".";
  const std::string other_user = token.substr(0, token.find('.')) + "." +
                                 base64url_encode(R"({"exp":9999999999,"iat":0,"userId":"x"})") +
                                 token.substr(token.rfind('.'));
  struct Case {
    std::string token;
    std::string secret;
    int64_t now;
    TokenError error;
  };
  const Case cases[] = {
      {token, secret, 2000, TokenError::expired},
      {token, std::string(32, 'x'), 1500, TokenError::bad_signature},
      {other_user, secret, 1500, TokenError::bad_signature},
      {none_alg, secret, 1500, TokenError::malformed},
      {"not-a-token", secret, 1500, TokenError::malformed},
      {token + ".extra", secret, 1500, TokenError::malformed},
  };
  for (const auto& c : cases) {
    const auto r = verify_token(c.secret, c.token, c.now);
    ASSERT_FALSE(r.has_value()) << c.token;
    EXPECT_EQ(r.error(), c.error) << c.token;
  }
}

TEST(Options, SeedUserAndNumbers) {
  const auto u = parse_seed_user("a@b.example:pa:ss:owner");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->email, "a@b.example");
  EXPECT_EQ(u->password, "pa:ss");
  EXPECT_EQ(u->role, "owner");
  const auto plain = parse_seed_user("a@b.example:pa:ss");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->password, "pa:ss");
  EXPECT_EQ(plain->role, "member");
  EXPECT_FALSE(parse_seed_user("nopassword").has_value());

  EXPECT_FALSE(parse_options({"--port", "70000"}).has_value());
  EXPECT_FALSE(parse_options({"--token-ttl", "0"}).has_value());
  EXPECT_FALSE(parse_options({"--seed", "other"}).has_value());
  EXPECT_FALSE(parse_options({"--bogus"}).has_value());
  const auto o = parse_options({"--port", "0", "--abandon-after", "5", "--control"});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->abandon_after_secs, 5);
  EXPECT_TRUE(o->control);
}

}  // namespace
}  // namespace kelv::devservice

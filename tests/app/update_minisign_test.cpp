// minisign verification against signatures made by Debian's `minisign` with fresh key pairs:
// both signature forms, another key, and every part of a signature tampered with.
#include "app/update/minisign.h"

#include <gtest/gtest.h>

#include "update_support.h"

namespace kelv {
namespace {

namespace fs = std::filesystem;
using test::MinisignKey;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.ok() && other_.ok()) << "minisign could not make key pairs";
    test::spit(file_, data_);
  }

  update::PublicKey key(const MinisignKey& k) {
    auto pk = update::parse_public_key_base64(k.pub_base64());
    EXPECT_TRUE(pk) << pk.error();
    return pk.value_or(update::PublicKey{});
  }
  update::Signature sig(const std::string& text) {
    auto s = update::parse_signature(text);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(update::Signature{});
  }

  test::TempDir dir_;
  fs::path file_ = dir_.path() / "kelvory";
  std::string data_ = std::string(100000, 'k') +
                      "\x7f"
                      "ELF the new release";
  MinisignKey key_, other_;
};

TEST_F(MinisignTest, VerifiesBothFormsMadeByMinisign) {
  for (bool legacy : {false, true}) {
    const auto s = sig(key_.sign(file_, "version:0.1.15", legacy));
    EXPECT_EQ(s.prehashed, !legacy);
    EXPECT_EQ(s.trusted_comment, "version:0.1.15");
    const auto ok = update::verify(key(key_), s, data_);
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
  }
}

// minisign prints a key id as a plain hexadecimal number, so one in sixteen keys shows fifteen
// digits; the id is stored little-endian.
TEST(MinisignKeyId, PrintedWithoutLeadingZeros) {
  const struct {
    std::array<unsigned char, 8> id;
    const char* text;
  } cases[] = {
      {{0x79, 0xEF, 0x3C, 0xD3, 0xFB, 0xD2, 0x60, 0x0B}, "B60D2FBD33CEF79"},
      {{0xC0, 0x49, 0x3B, 0x70, 0xC5, 0x0F, 0x31, 0xC2}, "C2310FC5703B49C0"},
      {{0xF1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "F1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::key_id_text(c.id), c.text);
}

TEST_F(MinisignTest, KeyIdReadsAsMinisignPrintsIt) {
  const std::string pub = test::slurp(key_.pub());
  EXPECT_NE(pub.find(update::key_id_text(key(key_).key_id)), std::string::npos) << pub;
  // The bare key line is accepted too.
  const auto line = pub.substr(pub.find('\n') + 1);
  auto from_line = update::parse_public_key(line);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_line->key, key(key_).key);
}

TEST_F(MinisignTest, RefusesWhatDoesNotVerify) {
  for (bool legacy : {false, true}) {
    const auto good = sig(key_.sign(file_, "version:0.1.15", legacy));
    const auto by_other = sig(other_.sign(file_, "version:0.1.15", legacy));
    std::string tampered = data_;
    tampered[50000] ^= 1;
    auto forged_id = by_other;  // another key's signature claiming our key id
    forged_id.key_id = good.key_id;
    auto comment = good;
    comment.trusted_comment = "version:9.9.9";
    auto global = good;
    global.global_signature[3] ^= 0x40;
    auto flipped = good;
    flipped.signature[10] ^= 1;
    auto other_form = good;  // the same bytes read as the other form
    other_form.prehashed = !good.prehashed;

    const struct {
      const char* what;
      update::Signature s;
      std::string data;
      const char* error;
    } cases[] = {
        {"tampered package", good, tampered, "signature does not verify"},
        {"truncated package", good, data_.substr(0, data_.size() - 1), "does not verify"},
        {"another key", by_other, data_, "signed with another key"},
        {"forged key id", forged_id, data_, "signature does not verify"},
        {"changed trusted comment", comment, data_, "trusted comment does not verify"},
        {"changed global signature", global, data_, "trusted comment does not verify"},
        {"changed signature", flipped, data_, "signature does not verify"},
        {"other form", other_form, data_, "signature does not verify"},
    };
    for (const auto& c : cases) {
      const auto r = update::verify(key(key_), c.s, c.data);
      ASSERT_FALSE(r) << c.what << (legacy ? " (legacy)" : "");
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    }
  }
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatures) {
  const std::string good = key_.sign(file_, "version:0.1.15");
  auto replace_line = [&](int n, const std::string& with) {
    std::string out;
    size_t start = 0;
    for (int i = 0; start <= good.size(); ++i) {
      size_t nl = good.find('\n', start);
      if (nl == std::string::npos) nl = good.size();
      out += (i == n ? with : good.substr(start, nl - start)) + "\n";
      start = nl + 1;
    }
    return out;
  };
  const struct {
    const char* what;
    std::string text;
  } sigs[] = {
      {"empty", ""},
      {"no untrusted comment", replace_line(0, "hello")},
      {"short signature line", replace_line(1, "RUQ=")},
      {"unknown algorithm", replace_line(1, util::base64_encode("XX" + std::string(72, 'a')))},
      {"no trusted comment", replace_line(2, "comment: x")},
      {"short global signature", replace_line(3, "AAAA")},
  };
  for (const auto& c : sigs) EXPECT_FALSE(update::parse_signature(c.text)) << c.what;
  EXPECT_TRUE(update::parse_signature(good));
  EXPECT_FALSE(update::parse_signature_base64("not base64!"));
  EXPECT_TRUE(update::parse_signature_base64(util::base64_encode(good)));

  for (const std::string& bad :
       {std::string(""), std::string("%%%"), util::base64_encode("untrusted comment: x\nAAAA\n"),
        util::base64_encode(good)})
    EXPECT_FALSE(update::parse_public_key_base64(bad)) << bad;
}

}  // namespace
}  // namespace kelv

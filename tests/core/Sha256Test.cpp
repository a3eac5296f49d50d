// SHA-256 against the published test vectors, and the package password check
// built on it.
#include <gtest/gtest.h>

#include <string>

#include "site/PasswordCheck.h"
#include "util/Sha256.h"

using namespace velmora;

namespace {

struct TVector {
  const char *Name;
  std::string Message;
  const char *Digest;
};

// FIPS 180-4 examples, and lengths around the padding's block boundary (55,
// 56 and 64 bytes need one or two final blocks).
const TVector Vectors[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"FiftyFiveBytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"FiftySixBytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"SixtyFourBytes", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"MillionBytes", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Each vector runs as its own test case.
class Sha256VectorTest : public ::testing::TestWithParam<TVector> {};

TEST_P(Sha256VectorTest, MatchesThePublishedDigest) {
  EXPECT_EQ(TSha256::HexDigest(GetParam().Message), GetParam().Digest);
}

// Each case is named by its Name, so a failure names the vector.
INSTANTIATE_TEST_SUITE_P(Vectors, Sha256VectorTest, ::testing::ValuesIn(Vectors),
                         [](const auto &param) { return std::string(param.param.Name); });

// The same digest whatever the pieces the bytes come in.
TEST(Sha256, PiecesGiveTheWholesDigest) {
  const std::string message(1000, 'x');
  // Pieces of 1 and 7 bytes never align with a block. Pieces of 63, 64 and 65 bytes straddle the
  // 64-byte block. With 999 the input comes as a 999-byte piece and a 1-byte tail.
  for (const std::size_t piece : {1u, 7u, 63u, 64u, 65u, 999u}) {
    TSha256 sha;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      sha.Update(std::string_view(message).substr(at, piece));
    }
    TSha256 whole;
    whole.Update(message);
    EXPECT_EQ(sha.Finish(), whole.Finish()) << piece;
  }
}

TEST(PasswordCheck, TellsThePasswordItWasMadeFor) {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string text = PasswordCheckText(salt, "secret");
  // The check text is: prefix, version 1, the salt, and the lowercase hex SHA-256 of the salt
  // followed by the password, then a newline.
  EXPECT_EQ(text, "velmora-pwcheck 1 " + salt + " " + TSha256::HexDigest(salt + "secret") + "\n");
  struct TCase {
    const char *Name;
    std::string Text;
    std::string Password;
    std::optional<bool> Matches;
  };
  const TCase cases[] = {
      {"SamePassword", text, "secret", true},
      {"OtherPassword", text, "Secret", false},
      {"EmptyPassword", text, "", false},
      {"PaddedWithNuls", text + std::string(7, '\0'), "secret", true},
      {"WithoutTheLineEnd", text.substr(0, text.size() - 1), "secret", true},
      {"OtherVersion", "velmora-pwcheck 2" + text.substr(17), "secret", std::nullopt},
      {"ShortSalt", "velmora-pwcheck 1 0011 " + TSha256::HexDigest("0011secret"), "secret", std::nullopt},
      {"UpperCaseHash", "velmora-pwcheck 1 " + salt + " " + std::string(64, 'A'), "secret", std::nullopt},
      {"Empty", "", "secret", std::nullopt},
  };
  for (const TCase &c : cases) {
    // An unreadable text gives nullopt rather than false. Examples are another version, a 4-digit
    // salt, uppercase hex, or empty text. Trailing NULs and a missing newline are still accepted.
    EXPECT_EQ(PasswordCheckMatches(c.Text, c.Password), c.Matches) << c.Name;
  }
}

} // namespace

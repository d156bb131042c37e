/*
 * Tests the manifest parser and its helpers with fixed inputs and an explicit now. A Lines value
 * holds seven fields that Join turns into a text the parser accepts, and each rejected case
 * changes that text in one way. The accepted cases check that the returned record gives back each
 * field, and that signedText followed by the hex signature and a final LF rebuilds the text
 * exactly. Further tables fix the rules for DecodeHex, EncodeHex and ParseDecimal, which the
 * parser and the record checks depend on.
 */
#include "verification/manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vemo {
namespace {

// Every test here passes now to ParseUpdateManifest explicitly, so the results do not depend on
// the clock.
constexpr std::uint64_t Now = 1'800'000'000;
constexpr std::uint64_t U64Max = std::numeric_limits<std::uint64_t>::max();

// The seven lines of a manifest that the parser accepts at Now. The
// signature is well formed but signs nothing: the parser must not care.
struct Lines {
  std::string magic = std::string(ManifestMagic);
  std::string version = "2.0.3";
  std::string url = std::string(InstallerUrlPrefix) + "2.0.3" + std::string(InstallerUrlSuffix);
  std::string sha256Hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string size = "1048576";
  // One day after Now, well inside the expiry window.
  std::string expiry = std::to_string(Now + 86400);
  // 128 lower-case hex digits, which decode to the 64 signature bytes that the accepted cases
  // expect.
  std::string signature = std::string(64, 'a') + std::string(64, '7');

  // Every line ends in a single LF, the seventh included, and the rejection cases depend on this
  // shape.
  std::string Join() const {
    return magic + "\n" + version + "\n" + url + "\n" + sha256Hex + "\n" + size + "\n" + expiry + "\n" + signature +
           "\n";
  }
};

// A version line together with the URL the rule demands for it, so that
// only the version rule can reject it.
Lines WithVersion(const std::string& version) {
  Lines lines;
  lines.version = version;
  lines.url = std::string(InstallerUrlPrefix) + version + std::string(InstallerUrlSuffix);
  return lines;
}

// Raises every lower-case letter, not only hex letters, so it also changes the magic and the host.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not matched
  // again. Replacing LF with CR LF in "a\nb" finds the LF at 1, gives "a\r\nb", and searches next
  // from 3.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Texts the parser must reject.

struct RejectedText {
  std::string name;
  std::function<std::string()> text;
  // now defaults to Now, and the expiry cases near the top of the range override it.
  std::uint64_t now = Now;
};

// Test names carry the case name, never the bytes of the case.
void PrintTo(const RejectedText& c, std::ostream* os) { *os << c.name; }

// length must be at least the base text's length, because the number of padding bytes is an
// unsigned difference.
std::string PadTo(std::size_t length) {
  std::string text = Lines{}.Join();
  // The padding goes inside line 7, which stays the last line.
  text.insert(text.size() - 1, std::string(length - text.size(), 'a'));
  return text;
}

// The base text with one change.
std::function<std::string()> Edit(std::function<void(Lines&)> change) {
  // change is captured by value and applied to new Lines each time the case text is built.
  return [change] {
    Lines lines;
    change(lines);
    return lines.Join();
  };
}

// Each case changes the accepted base text in one way. Read together, the size cases accept 65536
// to 268435456 and the expiry cases accept from now to now + 1900800 inclusive. Size65535,
// Size268435457, ExpiryNowMinus1 and ExpiryNowPlus1900801 each sit one step outside those bounds.
std::vector<RejectedText> RejectedTexts() {
  // LinesInOtherOrder puts 1800086400 on the size line, which is above the size bound, and puts
  // 1048576, which is before Now, on the expiry line. EmptyLineAfterMagic inserts a line only if
  // ManifestMagic ends in v1; otherwise the text stays the accepted base. The cases near U64Max
  // pass their own now, so the window check meets values where now plus the lifetime would not fit
  // in 64 bits.
  std::vector<RejectedText> cases = {
      // Limits.
      {"Empty", [] { return std::string(); }},
      {"ExactlyMaxBytes", [] { return PadTo(MaxManifestBytes); }},
      {"OneByteOverMax", [] { return PadTo(MaxManifestBytes + 1); }},
      {"ValidManifestPlusPaddingOverMax", [] { return Lines{}.Join() + std::string(4096, '\n'); }},
      {"LoneLf", [] { return std::string("\n"); }},
      {"SevenLfsOnly", [] { return std::string(7, '\n'); }},

      // Line ends.
      {"CrLfLineEnds", [] { return ReplaceAll(Lines{}.Join(), "\n", "\r\n"); }},
      {"CrBeforeFinalLf",
       [] {
         std::string text = Lines{}.Join();
         // The CR goes before the last LF, so it becomes part of the signature line.
         text.insert(text.size() - 1, "\r");
         return text;
       }},
      {"MissingFinalLf",
       [] {
         std::string text = Lines{}.Join();
         text.pop_back();
         return text;
       }},
      {"SixLines",
       [] {
         // Only six lines: the signature line and its LF are left out.
         Lines l;
         return l.magic + "\n" + l.version + "\n" + l.url + "\n" + l.sha256Hex + "\n" + l.size + "\n" + l.expiry + "\n";
       }},
      {"EmptyEighthLine", [] { return Lines{}.Join() + "\n"; }},
      {"EighthLine", [] { return Lines{}.Join() + "x\n"; }},
      {"TrailingBytesWithoutLf", [] { return Lines{}.Join() + "x"; }},
      {"LeadingLf", [] { return "\n" + Lines{}.Join(); }},
      {"ByteOrderMark", [] { return "\xEF\xBB\xBF" + Lines{}.Join(); }},
      {"EmptyLineAfterMagic", [] { return ReplaceAll(Lines{}.Join(), "v1\n", "v1\n\n"); }},
      {"LinesInOtherOrder", Edit([](Lines& l) { std::swap(l.size, l.expiry); })},

      // Magic.
      {"MagicCapitalised", Edit([](Lines& l) { l.magic = "Vemo-update-v1"; })},
      {"MagicUpperCase", Edit([](Lines& l) { l.magic = Upper(l.magic); })},
      {"MagicTrailingBlank", Edit([](Lines& l) { l.magic += " "; })},
      {"MagicLeadingBlank", Edit([](Lines& l) { l.magic = " " + l.magic; })},
      {"MagicV2", Edit([](Lines& l) { l.magic = "vemo-update-v2"; })},
      {"MagicV10", Edit([](Lines& l) { l.magic = "vemo-update-v10"; })},
      {"MagicTrailingNul", Edit([](Lines& l) { l.magic += std::string(1, '\0'); })},

      // URL rule.
      {"UrlHttp", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "https://", "http://"); })},
      {"UrlSchemeUpperCase", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "https://", "HTTPS://"); })},
      {"UrlWithoutScheme", Edit([](Lines& l) { l.url = l.url.substr(8); })},
      {"UrlHostUpperCase",
       Edit([](Lines& l) { l.url = ReplaceAll(l.url, std::string(UpdateHost), Upper(std::string(UpdateHost))); })},
      {"UrlHostWithPort",
       Edit([](Lines& l) { l.url = ReplaceAll(l.url, std::string(UpdateHost), std::string(UpdateHost) + ":443"); })},
      {"UrlHostAsPrefixOfAnother", Edit([](Lines& l) {
         // The true host is still a prefix of this host, so a prefix comparison alone would accept
         // it.
         l.url = ReplaceAll(l.url, std::string(UpdateHost), std::string(UpdateHost) + ".evil.test");
       })},
      {"UrlUserInfo", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "https://", "https://user@"); })},
      {"UrlTrailingSlash", Edit([](Lines& l) { l.url += "/"; })},
      {"UrlQuery", Edit([](Lines& l) { l.url += "?x=1"; })},
      {"UrlEmptyQuery", Edit([](Lines& l) { l.url += "?"; })},
      {"UrlFragment", Edit([](Lines& l) { l.url += "#f"; })},
      {"UrlOtherVersion", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "2.0.3", "2.0.4"); })},
      {"UrlPercentEncodedDot", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "2.0.3", "2%2E0.3"); })},
      {"UrlLowerCasePrefix", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "/Vemo-", "/vemo-"); })},
      {"UrlDoubleSlashPath", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "/Vemo-", "//Vemo-"); })},
      {"UrlOtherSuffix", Edit([](Lines& l) { l.url = ReplaceAll(l.url, "-win64-setup.exe", "-win32-setup.exe"); })},
      {"UrlTrailingBlank", Edit([](Lines& l) { l.url += " "; })},
      {"UrlEmpty", Edit([](Lines& l) { l.url.clear(); })},

      // Version line, each with the URL that would match it.
      {"VersionComponent00", [] { return WithVersion("2.00.3").Join(); }},
      {"VersionLeadingZero", [] { return WithVersion("02.0.3").Join(); }},
      {"VersionTwoComponents", [] { return WithVersion("2.0").Join(); }},
      {"VersionFourComponents", [] { return WithVersion("2.0.3.1").Join(); }},
      {"VersionTooLarge", [] { return WithVersion("2.0.65536").Join(); }},
      {"VersionLeadingBlank", [] { return WithVersion(" 2.0.3").Join(); }},
      {"VersionTrailingCr", [] { return WithVersion("2.0.3\r").Join(); }},

      // SHA-256 line.
      {"Sha256UpperCaseLetter", Edit([](Lines& l) { l.sha256Hex[10] = 'A'; })},
      {"Sha256AllUpperCase", Edit([](Lines& l) { l.sha256Hex = Upper(l.sha256Hex); })},
      {"Sha256Of62Digits", Edit([](Lines& l) { l.sha256Hex.resize(62); })},
      {"Sha256Of63Digits", Edit([](Lines& l) { l.sha256Hex.resize(63); })},
      {"Sha256Of66Digits", Edit([](Lines& l) { l.sha256Hex += "ab"; })},
      {"Sha256NonHexLetter", Edit([](Lines& l) { l.sha256Hex.back() = 'g'; })},
      {"Sha256HexPrefix", Edit([](Lines& l) { l.sha256Hex = "0x" + l.sha256Hex.substr(2); })},

      // Signature line.
      {"SignatureUpperCaseLetter", Edit([](Lines& l) { l.signature[127] = 'A'; })},
      {"SignatureOf126Digits", Edit([](Lines& l) { l.signature.resize(126); })},
      {"SignatureOf127Digits", Edit([](Lines& l) { l.signature.resize(127); })},
      {"SignatureOf130Digits", Edit([](Lines& l) { l.signature += "ab"; })},
      {"SignatureTrailingBlank", Edit([](Lines& l) { l.signature += " "; })},

      // Size line.
      {"Size65535", Edit([](Lines& l) { l.size = "65535"; })},
      {"Size268435457", Edit([](Lines& l) { l.size = "268435457"; })},
      {"SizeZero", Edit([](Lines& l) { l.size = "0"; })},
      {"SizeLeadingZero", Edit([](Lines& l) { l.size = "065536"; })},
      {"SizePlusSign", Edit([](Lines& l) { l.size = "+65536"; })},
      {"SizeMinusSign", Edit([](Lines& l) { l.size = "-65536"; })},
      {"SizeLeadingBlank", Edit([](Lines& l) { l.size = " 65536"; })},
      {"SizeTrailingBlank", Edit([](Lines& l) { l.size = "65536 "; })},
      {"SizeDigitSeparator", Edit([](Lines& l) { l.size = "65,536"; })},
      {"SizeUint64Max", Edit([](Lines& l) { l.size = "18446744073709551615"; })},
      {"SizeWrapsToValid", Edit([](Lines& l) { l.size = "18446744073709617152"; })},  // 2^64 + 65536

      // Expiry window.
      {"ExpiryNowMinus1", Edit([](Lines& l) { l.expiry = std::to_string(Now - 1); })},
      {"ExpiryNowPlus1900801", Edit([](Lines& l) { l.expiry = std::to_string(Now + 1900801); })},
      {"ExpiryZero", Edit([](Lines& l) { l.expiry = "0"; })},
      {"ExpiryLeadingZero", Edit([](Lines& l) { l.expiry = "0" + std::to_string(Now); })},
      {"ExpiryTrailingBlank", Edit([](Lines& l) { l.expiry = std::to_string(Now) + " "; })},
      {"ExpiryUint64MaxFarAhead", Edit([](Lines& l) { l.expiry = std::to_string(U64Max); })},
      // One second past the window, where now + lifetime would wrap around.
      {"ExpiryUint64MaxOneBeyondWindow", Edit([](Lines& l) { l.expiry = std::to_string(U64Max); }),
       U64Max - MaxManifestLifetimeSeconds - 1},
      {"ExpiryOverflowNearEnd", Edit([](Lines& l) { l.expiry = "18446744073709551616"; }), U64Max - 10},
      {"ExpiryNowMinus1AtEnd", Edit([](Lines& l) { l.expiry = std::to_string(U64Max - 1); }), U64Max},
  };

  // No line rule accepts an empty line, wherever it stands.
  const char* const lineNames[] = {"Magic", "Version", "Url", "Sha256", "Size", "Expiry", "Signature"};
  // One case per line: fields lists the members in Join's order, so index i empties line i + 1.
  for (int i = 0; i < 7; ++i) {
    // i is captured by value, so each case keeps its own index after the loop ends.
    cases.push_back({std::string("EmptyLine") + lineNames[i], [i] {
                       Lines l;
                       std::string* fields[] = {&l.magic, &l.version, &l.url,      &l.sha256Hex,
                                                &l.size,  &l.expiry,  &l.signature};
                       fields[i]->clear();
                       return l.Join();
                     }});
  }
  return cases;
}

class ManifestRejects : public testing::TestWithParam<RejectedText> {};

TEST_P(ManifestRejects, GivesNoRecord) {
  const std::string text = GetParam().text();
  // Rejection means an empty optional, and the test never looks inside a record.
  EXPECT_FALSE(ParseUpdateManifest(text, GetParam().now).has_value());
}

INSTANTIATE_TEST_SUITE_P(Texts, ManifestRejects, testing::ValuesIn(RejectedTexts()),
                         [](const auto& info) { return info.param.name; });

TEST(ManifestLimits, PaddedTextsHaveTheLengthsTheyClaim) {
  // The limit cases above are only as good as their lengths.
  EXPECT_EQ(PadTo(MaxManifestBytes).size(), 4096u);
  // 4097 is one byte past the limit. Both padded texts keep their final LF, and the first check
  // pins MaxManifestBytes to 4096.
  EXPECT_EQ(PadTo(MaxManifestBytes + 1).size(), 4097u);
  EXPECT_EQ(PadTo(MaxManifestBytes).back(), '\n');
}

// Every field at its widest: MaxManifestBytes bounds what is fetched and
// read, never a manifest that could be valid.
TEST(ManifestLimits, LongestAcceptedTextIs306BytesPlusHost) {
  // 65535 in each version part, the largest size and a 20-digit expiry make every variable field
  // its longest. With now at U64Max, an expiry of U64Max equals now and so lies inside the window.
  Lines lines = WithVersion("65535.65535.65535");
  lines.size = "268435456";
  lines.expiry = std::to_string(U64Max);
  const std::string text = lines.Join();
  EXPECT_TRUE(ParseUpdateManifest(text, U64Max).has_value());
  // Only the host varies in length, so the expected length is 306 plus UpdateHost.size().
  EXPECT_EQ(text.size(), 306 + UpdateHost.size());
}

TEST(ManifestLimits, BaseTextIsAccepted) {
  // Every rejection above is a one-rule change of this text.
  EXPECT_TRUE(ParseUpdateManifest(Lines{}.Join(), Now).has_value());
}

// ---------------------------------------------------------------------------
// Texts the parser must accept, with the record it must give.

struct AcceptedText {
  std::string name;
  Lines lines;
  std::uint64_t now;
  // size and expiry are the numbers the record must hold after parsing, as opposed to the text in
  // lines.
  std::uint64_t size;
  std::uint64_t expiry;
};

void PrintTo(const AcceptedText& c, std::ostream* os) { *os << c.name; }

// Unlike Edit, this returns the changed Lines themselves, because accepted cases compare record
// fields with the individual lines.
Lines With(std::function<void(Lines&)> change) {
  Lines lines;
  change(lines);
  return lines;
}

// The window edges are inclusive. ExpiryNow and NowZero accept an expiry equal to now,
// ExpiryNowPlus1900800 accepts the far edge, and ExpiryUint64MaxAtWindowEdge puts now exactly
// MaxManifestLifetimeSeconds below U64Max. VersionOlderThanCurrent and
// SignatureThatVerifiesNothing show that the parser neither compares versions nor checks the
// signature.
std::vector<AcceptedText> AcceptedTexts() {
  return {
      {"Base", Lines{}, Now, 1048576, Now + 86400},
      {"Size65536", With([](Lines& l) { l.size = "65536"; }), Now, 65536, Now + 86400},
      {"Size268435456", With([](Lines& l) { l.size = "268435456"; }), Now, 268435456, Now + 86400},
      {"ExpiryNow", With([](Lines& l) { l.expiry = std::to_string(Now); }), Now, 1048576, Now},
      {"ExpiryNowPlus1900800", With([](Lines& l) { l.expiry = std::to_string(Now + 1900800); }), Now, 1048576,
       Now + 1900800},
      {"ExpiryUint64MaxAtWindowEdge", With([](Lines& l) { l.expiry = "18446744073709551615"; }),
       U64Max - MaxManifestLifetimeSeconds, 1048576, U64Max},
      {"ExpiryUint64MaxNearEnd", With([](Lines& l) { l.expiry = "18446744073709551615"; }), U64Max - 5, 1048576,
       U64Max},
      {"ExpiryUint64MaxAtEnd", With([](Lines& l) { l.expiry = "18446744073709551615"; }), U64Max, 1048576, U64Max},
      {"NowZero", With([](Lines& l) { l.expiry = "0"; }), 0, 1048576, 0},
      {"Version000", WithVersion("0.0.0"), Now, 1048576, Now + 86400},
      {"VersionAtLimits", WithVersion("65535.65535.65535"), Now, 1048576, Now + 86400},
      {"VersionOlderThanCurrent", WithVersion("1.0.0"), Now, 1048576, Now + 86400},
      {"SignatureThatVerifiesNothing", With([](Lines& l) { l.signature = std::string(128, '0'); }), Now, 1048576,
       Now + 86400},
      {"AllHexDigits", With([](Lines& l) {
         l.sha256Hex = std::string(64, 'f');
         // All sixteen hex digits occur in this signature, in both orders, so decoding is
         // exercised for every digit value.
         l.signature =
             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
             "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
       }),
       Now, 1048576, Now + 86400},
  };
}

class ManifestAccepts : public testing::TestWithParam<AcceptedText> {};

TEST_P(ManifestAccepts, GivesTheRecordThatRebuildsTheText) {
  const AcceptedText& c = GetParam();
  const std::string text = c.lines.Join();
  const std::optional<UpdateManifest> manifest = ParseUpdateManifest(text, c.now);
  ASSERT_TRUE(manifest.has_value());

  EXPECT_EQ(manifest->version, c.lines.version);
  EXPECT_EQ(manifest->url, c.lines.url);
  EXPECT_EQ(manifest->sha256Hex, c.lines.sha256Hex);
  EXPECT_EQ(manifest->size, c.size);
  EXPECT_EQ(manifest->expiry, c.expiry);
  // The record holds the decoded signature bytes, and 128 digits come to 64 bytes.
  EXPECT_EQ(manifest->signature, DecodeHex(c.lines.signature));
  EXPECT_EQ(manifest->signature.size(), 64u);

  // The signed part is everything before line 7.
  ASSERT_EQ(manifest->signedText.size() + 129, text.size());
  EXPECT_EQ(manifest->signedText, text.substr(0, text.size() - 129));
  EXPECT_EQ(manifest->signedText.rfind(std::string(ManifestMagic) + "\n", 0), 0u);
  EXPECT_EQ(manifest->signedText.back(), '\n');
  // This rebuilds the text byte for byte only if EncodeHex gives lower-case digits.
  EXPECT_EQ(manifest->signedText + EncodeHex(manifest->signature) + "\n", text);

  // What the Download work requests from the update server.
  ASSERT_EQ(manifest->url.rfind(UpdateOrigin, 0), 0u);
  // The path after the origin depends on the version alone.
  EXPECT_EQ(manifest->url.substr(UpdateOrigin.size()), "/Vemo-" + c.lines.version + "-win64-setup.exe");
}

INSTANTIATE_TEST_SUITE_P(Texts, ManifestAccepts, testing::ValuesIn(AcceptedTexts()),
                         [](const auto& info) { return info.param.name; });

TEST(ManifestRecord, OwnsItsBytes) {
  std::optional<UpdateManifest> manifest;
  {
    std::string text = Lines{}.Join();
    manifest = ParseUpdateManifest(text, Now);
    // Overwriting the source text after parsing shows that the record keeps its own copies rather
    // than views into the text.
    text.assign(text.size(), 'x');
  }
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->signedText + EncodeHex(manifest->signature) + "\n", Lines{}.Join());
}

TEST(ManifestRecord, IsDefaultEmpty) {
  // A default record has empty strings and zero numbers, which is what the EmptyRecord signature
  // case passes in.
  const UpdateManifest manifest;
  EXPECT_TRUE(manifest.version.empty());
  EXPECT_TRUE(manifest.url.empty());
  EXPECT_TRUE(manifest.sha256Hex.empty());
  EXPECT_TRUE(manifest.signedText.empty());
  EXPECT_EQ(manifest.size, 0u);
  EXPECT_EQ(manifest.expiry, 0u);
  EXPECT_TRUE(manifest.signature.empty());
}

// ---------------------------------------------------------------------------
// DecodeHex.

struct HexCase {
  std::string name;
  std::string input;
  std::vector<std::uint8_t> bytes;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

// Any bad input, whether an odd length or a byte outside 0-9 and a-f, yields an empty vector, the
// same result as empty input. A caller can tell them apart only by the length it expects. Slash,
// colon and backtick are the characters just outside the digit and lower-case letter ranges.
std::vector<HexCase> HexCases() {
  return {
      {"Empty", "", {}},
      {"OneDigit", "0", {}},
      {"ThreeDigits", "abc", {}},
      {"ZeroA", "0a", {0x0a}},
      {"FfZeroZero", "ff00", {0xff, 0x00}},
      {"EveryDigit", "0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
      {"HighNibbleFirst", "f0", {0xf0}},
      {"UpperCaseLetter", "0A", {}},
      {"UpperCaseLetterLater", "00ff00Ff", {}},
      {"LastPairHoldsG", "0a0g", {}},
      {"FirstPairHoldsG", "g00a", {}},
      {"SlashBelowZero", "/0", {}},
      {"ColonAboveNine", ":0", {}},
      {"BacktickBelowA", "`0", {}},
      {"Prefix0x", "0x0a", {}},
      {"Blank", "0a 0", {}},
      {"Sign", "-1", {}},
      {"HighByte", "\xc3\xa9", {}},
      {"Nul", std::string("0\0", 2), {}},
  };
}

class DecodeHexTable : public testing::TestWithParam<HexCase> {};

TEST_P(DecodeHexTable, GivesExactBytes) { EXPECT_EQ(DecodeHex(GetParam().input), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(Inputs, DecodeHexTable, testing::ValuesIn(HexCases()),
                         [](const auto& info) { return info.param.name; });

// 256 bytes give 512 digits. The first and last digits are checked so that the order and case of
// the encoding are fixed, not only the round trip.
TEST(EncodeHex, IsTheInverseOfDecodeHexForEveryByte) {
  std::vector<std::uint8_t> bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  const std::string hex = EncodeHex(bytes);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(DecodeHex(hex), bytes);
}

// ---------------------------------------------------------------------------
// ParseDecimal.

struct DecimalCase {
  std::string name;
  std::string text;
  std::optional<std::uint64_t> value;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

std::vector<DecimalCase> DecimalCases() {
  // Only plain decimals with no sign, no blanks and no leading zero (apart from 0 itself), and no
  // larger than U64Max, are accepted. LastDigitOverflows has the same 20 digits as U64Max, so
  // overflow must be caught at the last digit, not by counting digits.
  return {
      {"Empty", "", std::nullopt},
      {"Zero", "0", 0},
      {"One", "1", 1},
      {"Size", "65536", 65536},
      {"DoubleZero", "00", std::nullopt},
      {"LeadingZero", "01", std::nullopt},
      {"LeadingZeros", "007", std::nullopt},
      {"Uint64Max", "18446744073709551615", U64Max},
      {"Uint64MaxLessFive", "18446744073709551610", U64Max - 5},
      {"Uint64MaxPlusOne", "18446744073709551616", std::nullopt},
      {"LastDigitOverflows", "18446744073709551619", std::nullopt},
      {"TwentyNines", "99999999999999999999", std::nullopt},
      {"TwentyOneDigits", "100000000000000000000", std::nullopt},
      {"TwentyOneZeros", std::string(21, '0'), std::nullopt},
      {"PlusSign", "+1", std::nullopt},
      {"MinusSign", "-1", std::nullopt},
      {"LeadingBlank", " 1", std::nullopt},
      {"TrailingBlank", "1 ", std::nullopt},
      {"TrailingLf", "1\n", std::nullopt},
      {"Separator", "1_000", std::nullopt},
      {"HexPrefix", "0x10", std::nullopt},
      {"TrailingLetter", "12a", std::nullopt},
      {"EmbeddedNul",
       std::string("1\0"
                   "2",
                   3),
       std::nullopt},
      {"HighByte", "1\xb2", std::nullopt},
  };
}

class ParseDecimalTable : public testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimalTable, AcceptsExactlyPlainDecimals) {
  // Starting from 12345 shows that an accepted text really writes value. After a rejection, value
  // is not checked.
  std::uint64_t value = 12345;
  const bool accepted = ParseDecimal(GetParam().text, value);
  ASSERT_EQ(accepted, GetParam().value.has_value());
  if (accepted) {
    EXPECT_EQ(value, *GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseDecimalTable, testing::ValuesIn(DecimalCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vemo

#pragma once

// Hand-made Deflate and Deflate64 streams, one for each rule of the format,
// with what a decoder must make of them. Shared by the inflater's own tests
// and by the archive reader's tests of its method-8 path.

#include <array>
#include <ostream>
#include <string_view>

namespace velmora::archive::inflatecases {

using namespace std::string_view_literals;

struct THexCase {
  const char *Name;
  const char *Hex;
  bool Deflate64;
  std::string_view Output; // expected output (repeated Times times), also before an error
  int Times;
  const char *Error; // nullptr: accepted; else a part of the message
};

// Dynamic blocks below use the code-length code {0:2, 1:2, 2:3, 16:3, 17:3,
// 18:3 bits}; "lit a:1 eob:2 len3:2" means literal/length code lengths 1 for
// 'a', 2 for end-of-block and 2 for length symbol 257.
inline constexpr auto HexCases = std::to_array<THexCase>({
    // Block headers.
    {"BlockType3", "07", false, "", 1, "invalid block type"},
    {"Empty", "", false, "", 1, "unexpected end of data"},
    // Stored blocks: LEN, NLEN, data.
    {"StoredNlenMismatch", "0100000000", false, "", 1, "stored block length"},
    {"StoredLengthZero", "010000ffff", false, "", 1, nullptr},
    {"StoredAbc", "010300fcff616263", false, "abc", 1, nullptr},
    // LEN 5 with 2 bytes present; the zero padding gives a third.
    {"StoredCut", "010500faff6162", false, "ab\0"sv, 1, "unexpected end of data"},
    // Fixed blocks.
    {"FixedEndOfBlockThenTrailingBytes", "0300ffffff", false, "", 1, nullptr},
    {"FixedLiteralAndMatch", "4b040200", false, "aaaa", 1, nullptr},
    {"FixedDistanceTooFarBack", "4b044200", false, "a", 1, "distance too far back"},
    {"FixedDistanceEqualsOutput", "4b4c044200", false, "aaaaa", 1, nullptr},
    {"FixedLength286", "4b1c0300", false, "a", 1, "invalid literal/length symbol"},
    {"FixedLength287", "4b1c0700", false, "a", 1, "invalid literal/length symbol"},
    {"FixedLength286Deflate64", "4b1c0300", true, "a", 1, "invalid literal/length symbol"},
    {"FixedLength287Deflate64", "4b1c0700", true, "a", 1, "invalid literal/length symbol"},
    {"FixedDistance30", "4b043e00", false, "a", 1, "invalid distance symbol"},
    {"FixedDistance31", "4b047e00", false, "a", 1, "invalid distance symbol"},
    // 'a', length symbol 285, distance 1: 258 bytes in Deflate; in Deflate64
    // 285 takes 16 extra bits (997 here) for a length of 1000.
    {"Length285", "4b1c0500", false, "a", 259, nullptr},
    {"Length285Deflate64", "4b1c2d1f0000", true, "a", 1001, nullptr},
    {"Length285Deflate64AsDeflate", "4b1c2d1f0000", false, "a", 1, "distance too far back"},
    // 'a' 'b' 'c' and the data ends inside the block.
    {"CutMidBlock", "4a4c4a06", false, "abc", 1, "unexpected end of data"},
    // 'a' 'b' in the final block; the zero padding is its end-of-block code.
    {"CutFinalBlockCompletedByPadding", "4b4c02", false, "ab", 1, nullptr},
    // Dynamic block headers.
    {"Hlit287", "f50000", false, "", 1, "too many literal/length codes"},
    {"Hdist31", "051e00", false, "", 1, "too many distance codes"},
    // lit a:1 eob:2 len3:2, dist 0:1 1:1; data 'a', length 3 distance 1.
    {"DynamicValid", "0dc1b709000000c0a05bfdff89442d", false, "a", 4, nullptr},
    // The same with 32 distance codes (0:1 and 31:1): Deflate64 only.
    {"Dynamic32DistanceCodesDeflate64", "0ddfb709000000c0a05bfdff89c44fb400", true, "a", 4, nullptr},
    {"Dynamic32DistanceCodes", "0ddfb709000000c0a05bfdff89c44fb400", false, "", 1, "too many distance codes"},
    // Code-length codes.
    {"CodeLengthCodeSingle", "05c001000000000010", false, "", 1, "incomplete code lengths"},
    {"CodeLengthCodeIncomplete", "05c001000000008220", false, "", 1, "incomplete code lengths"},
    {"CodeLengthCodeOverSubscribed", "05c001000000004110", false, "", 1, "over-subscribed"},
    {"CodeLengthCodeEmpty", "05000000", false, "", 1, "no codes"},
    {"RepeatWithoutPreviousLength", "05c0050900000000a000", false, "", 1, "no previous length"},
    {"RepeatPastTheEnd", "05c0050900000000a0ffff01", false, "", 1, "past the end"},
    // lit a:2 eob:2 len3:2, dist 0:2 1:2 2:2 3:2, where the last literal
    // length 2 is repeated by code 16 into the distance lengths.
    {"RepeatAcrossIntoDistances", "0dc3b709000000c0a05bfdff89a4c404", false, "a", 4, nullptr},
    // Literal/length codes.
    {"MissingEndOfBlock", "05c1b709000000c0a05bf5ff2714", false, "", 1, "missing end-of-block"},
    {"LiteralCodeOverSubscribed", "05c1b709000000c0a05bf5ff2354", false, "", 1, "over-subscribed"},
    {"LiteralCodeIncomplete", "05c1b709000000c0a05bf3ff1351", false, "", 1, "incomplete code lengths"},
    // Only end-of-block, with a one-bit code: zlib's one allowed incomplete set.
    {"LiteralCodeSingle", "05c0b709000000c0a0ffbf16", false, "", 1, nullptr},
    {"LiteralCodeSingleUnusedPattern", "05c0b709000000c0a0ffbf96", false, "", 1, "invalid literal/length code"},
    // Distance codes: none at all is fine while no match needs one.
    {"DistanceCodeEmptyLiteralsOnly", "0dc0b709000000c0a05bfdff890402", false, "aa", 1, nullptr},
    {"DistanceCodeEmptyMatch", "0dc0b709000000c0a05bfdff89040b", false, "a", 1, "invalid distance code"},
    {"DistanceCodeSingle", "0dc0b709000000c0a05bfdff89440b", false, "a", 4, nullptr},
    {"DistanceCodeSingleUnusedPattern", "0dc0b709000000c0a05bfdff89440f", false, "a", 1, "invalid distance code"},
    {"DistanceCodeIncomplete", "0dc1b709000000c0a05bfdff892401", false, "", 1, "incomplete code lengths"},
    {"DistanceCodeOverSubscribed", "0dc2b709000000c0a05bfdff894405", false, "", 1, "over-subscribed"},
    {"DistanceCodeEmptyDeflate64Match", "0dc0b709000000c0a05bfdff89040b", true, "a", 1, "invalid distance code"},
    {"DistanceCodeSingleDeflate64", "0dc0b709000000c0a05bfdff89440b", true, "a", 4, nullptr},
    // Deflate64 takes incomplete code sets and fails only on a pattern that
    // has no symbol, once the data uses it; what was decoded before is
    // written. Over-subscribed sets fail as in Deflate.
    // lit a:1 eob:2 (the pattern 11 unused), dist 0:1 1:1; data 'a' 'a' eob.
    {"LiteralCodeIncompleteUsedPatterns", "05e1010900000080206cf5ff899400", false, "", 1, "incomplete code lengths"},
    {"LiteralCodeIncompleteUsedPatternsDeflate64", "05e1010900000080206cf5ff899400", true, "aa", 1, nullptr},
    // The same with the unused pattern 11 after 'a' 'a'.
    {"LiteralCodeIncompleteUnusedPatternDeflate64", "05e1010900000080206cf5ff899401", true, "aa", 1,
     "invalid literal/length code"},
    {"CodeLengthCodeSingleDeflate64", "05c001000000000010", true, "", 1, "unexpected end of data"},
    {"CodeLengthCodeIncompleteDeflate64", "05c001000000008220", true, "", 1, "unexpected end of data"},
    {"CodeLengthCodeEmptyDeflate64", "05000000", true, "", 1, "invalid code-length code"},
    {"CodeLengthCodeOverSubscribedDeflate64", "05c001000000004110", true, "", 1, "over-subscribed"},
    // No end-of-block code: the literals decode until the data runs out.
    {"MissingEndOfBlockDeflate64", "05c1b709000000c0a05bf5ff2714", true, "a", 19, "unexpected end of data"},
    {"LiteralCodeIncompleteDeflate64", "05c1b709000000c0a05bf3ff1351", true, "a", 8, "unexpected end of data"},
    {"LiteralCodeOverSubscribedDeflate64", "05c1b709000000c0a05bf5ff2354", true, "", 1, "over-subscribed"},
    {"DistanceCodeIncompleteDeflate64", "0dc1b709000000c0a05bfdff892401", true, "a", 13, "unexpected end of data"},
    {"DistanceCodeOverSubscribedDeflate64", "0dc2b709000000c0a05bfdff894405", true, "", 1, "over-subscribed"},
});

inline void PrintTo(const THexCase &c, std::ostream *os) {
  *os << c.Name;
}

} // namespace velmora::archive::inflatecases

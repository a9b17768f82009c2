// Core types: the "%8x" text encodings of the book and page sync records
// (exact bytes and lenient decoding of short or damaged text), deleted
// states, creation stamps under a fixed clock and random sequence, and the
// last-error convention.
#include "wiki/datasource_new/core_types.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "tests/support/fault_env.h"

namespace {

using testing_support::FaultEnv;

// Pins down the stored text of the sync records and the small rules around them, mostly with
// tables of cases run through one function. Expected texts are put together from eight-character
// fields and compared with the encoder's output, and texts that are cut short or damaged go
// through the decoders. The stamp counter and the last error code outlive a single call, so the
// tests that use them reset them before and after. Time and random numbers for the stamps come
// from a FaultEnv, which makes each stamp computable by hand.
const std::string kZeroField = "       0";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- Book sync record ---------------------------------------------------------

TEST(BookSyncRecordText, EncodesEachWordAsEightCharacterLowercaseHex) {
  struct Case {
    BookSyncRecord record;
    std::string text;
  };
  BookSyncRecord allSet;
  allSet.fill(0xFFFFFFFFu);
  // Twelve fields of eight characters make 96. A full-width value such as 80000000 leaves no blank
  // before it and runs into its neighbour, so position alone separates the fields.
  const Case cases[] = {
      {BookSyncRecord{}, repeat(kZeroField, 12)},
      {allSet, repeat("ffffffff", 12)},
      {BookSyncRecord{3, 0x10, 0xABCDEF, 1, 2, 0x7fffffff, 1, 0, 0x80000000u, 1, 9, 0x12345678},
       "       3      10  abcdef       1       2"
       "7fffffff       1       080000000       1"
       "       912345678"},
      {newBookSyncRecord(),
       repeat(kZeroField, 3) + "       1" + repeat(kZeroField, 5) + "       1" + repeat(kZeroField, 2)},
  };
  for (const Case& c : cases) {
    std::string text = encodeBookSyncRecord(c.record);
    EXPECT_EQ(text.size(), kBookSyncTextLength);
    EXPECT_EQ(text, c.text);
    // Decoding the text just made must give the record back, so both directions have to agree on
    // the order of the words.
    EXPECT_EQ(decodeBookSyncRecord(text), c.record) << text;
  }
}

TEST(BookSyncRecordText, DecodingShortOrDamagedTextNeverFails) {
  struct Case {
    const char* what;
    std::string text;
    BookSyncRecord record;
  };
  // The text is cut into eights before any field is read: "  12zz34  7  8 x" splits into "
  // 12zz34", which gives 0x12, and "  7  8 x", which gives 7. A short last field keeps its value
  // as read, so "  ab" is 0xab. Words the text does not reach are 0, like those left out of the
  // braces here.
  const Case cases[] = {
      {"empty text", "", BookSyncRecord{}},
      // Two full fields, then four characters of the third, then nothing.
      {"20 characters", "       3      1f  ab", BookSyncRecord{3, 0x1f, 0xab}},
      {"field cut inside its leading blanks", "       3   ", BookSyncRecord{3}},
      {"conversion stops at a non-hex character", "  12zz34  7  8 x", BookSyncRecord{0x12, 7}},
      {"uppercase digits and no padding", "ABCDEF0100000010", BookSyncRecord{0xabcdef01, 0x10}},
      {"tab counts as a blank", "\t\t\t\t\t\t\t5", BookSyncRecord{5}},
      {"no 0x prefix", "0x1f    ", BookSyncRecord{0}},
      {"a sign is not a digit", "      -1", BookSyncRecord{0}},
      {"a line end ends the field", "      1\n       2", BookSyncRecord{1, 2}},
      {"text past 96 characters is ignored", repeat("       1", 12) + "       2",
       [] {
         BookSyncRecord r;
         r.fill(1);
         return r;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeBookSyncRecord(c.text), c.record) << c.what;
}

TEST(BookSyncRecordText, NewBookRecordHasOnlyPropertyStateAndSharedSet) {
  // Starting from all zeros makes the comparison cover the other ten words too.
  BookSyncRecord expected{};
  expected[BOOK_PROPERTY_STATE] = 1;
  expected[BOOK_SHARED] = 1;
  EXPECT_EQ(newBookSyncRecord(), expected);
}

// ---- Page sync record -----------------------------------------------------------

TEST(PageSyncRecordText, EncodesLowWordsThenHighWordsOfValues7And5) {
  PageSyncRecord r{};
  r[PAGE_STATE] = 2;
  r[PAGE_EDIT_COUNT] = 0x11;
  r[PAGE_SYNCED_EDIT_COUNT] = 0x10;
  r[PAGE_LOCKED] = 1;
  // Only fffffffe reaches the text, so the decoder has to restore the upper half from the sign for
  // the round trip below to hold.
  r[PAGE_SECOND_LINE_FLAG] = static_cast<uint64_t>(-2);  // sign-extended 32-bit value
  r[PAGE_CREATION_STAMP] = 0x5f5e1000abcd1234ULL;
  r[PAGE_MIRRORED_EDIT_COUNT] = 0x7;
  r[PAGE_CONFLICT_PARTNER_STAMP] = 0x0000000100000002ULL;
  r[PAGE_VALUE8] = 8;  // never stored
  r[PAGE_VALUE9] = 9;  // never stored
  const std::string text = encodePageSyncRecord(r);
  // The creation stamp is split: abcd1234 stands in the sixth field and 5f5e1000 in the tenth. The
  // partner stamp has its low word 2 in the eighth field and its high word 1 in the ninth, so the
  // high word of value 7 comes before that of value 5.
  EXPECT_EQ(text,
            "       2      11      10       1fffffffeabcd1234       7       2"
            "       15f5e1000");
  EXPECT_EQ(text.size(), kPageHeaderLength);

  PageSyncRecord back = decodePageSyncRecord(text);
  PageSyncRecord expected = r;
  // Values 8 and 9 have no field in the text, so they come back as 0 whatever they held.
  expected[PAGE_VALUE8] = 0;
  expected[PAGE_VALUE9] = 0;
  EXPECT_EQ(back, expected);

  EXPECT_EQ(encodePageSyncRecord(PageSyncRecord{}), repeat(kZeroField, 10));
}

TEST(PageSyncRecordText, DecodesSignExtendedValuesAndSplitStamps) {
  struct Case {
    const char* what;
    std::string text;
    PageSyncRecord record;
  };
  // What a stored ffffffff becomes when it is widened to 64 bits with its sign.
  const uint64_t kAllSet = ~0ULL;
  // Values 5 and 7 are joined from two fields: with 5 in the sixth and 9 in the tenth, value 5 is
  // 0x0000000900000005. Their low words are not sign-extended, so 80000000 stays 0x80000000 there
  // but becomes 0xFFFFFFFF80000000 in the other six. A text of 64 characters ends before both high
  // words, one of 72 after the first.
  const Case cases[] = {
      {"empty text", "", PageSyncRecord{}},
      {"all-f state is -1, stamp and value 7 keep their high words",
       "ffffffff" + repeat(kZeroField, 4) + "       5" + kZeroField + "       7" + "       8" + "       9",
       PageSyncRecord{kAllSet, 0, 0, 0, 0, 0x0000000900000005ULL, 0, 0x0000000800000007ULL, 0, 0}},
      {"every sign-extended field",
       repeat("80000000", 5) + "80000000" + "80000000" + "80000000" + repeat(kZeroField, 2),
       PageSyncRecord{0xFFFFFFFF80000000ULL, 0xFFFFFFFF80000000ULL, 0xFFFFFFFF80000000ULL,
                      0xFFFFFFFF80000000ULL, 0xFFFFFFFF80000000ULL, 0x80000000ULL, 0xFFFFFFFF80000000ULL,
                      0x80000000ULL, 0, 0}},
      {"only the first 64 characters: both high words 0",
       "       3       1       0       0       0deadbeef       0cafef00d",
       PageSyncRecord{3, 1, 0, 0, 0, 0xdeadbeefULL, 0, 0xcafef00dULL, 0, 0}},
      {"72 characters: high word of value 7 only",
       repeat(kZeroField, 5) + "       1" + kZeroField + "       2" + "       3",
       PageSyncRecord{0, 0, 0, 0, 0, 1, 0, 0x0000000300000002ULL, 0, 0}},
      {"damaged field reads its leading digits", "  1g2345" + repeat(kZeroField, 9),
       PageSyncRecord{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodePageSyncRecord(c.text), c.record) << c.what;
}

// ---- States -----------------------------------------------------------------------

TEST(SyncStates, DeletedStatesAreAbsentDeletedAndNewDeleted) {
  struct Case {
    uint64_t state;
    bool deleted;
  };
  // The last value has 32 zero bits at the bottom, so it would pass for 0 if the state were cut to
  // 32 bits.
  const Case cases[] = {
      {SYNC_ABSENT, true}, {SYNC_UNCHANGED, false}, {SYNC_MODIFIED, false},
      {SYNC_NEW, false},   {SYNC_DELETED, true},    {SYNC_NEW_DELETED, true},
      {6, false},          {~0ULL, false},          {0x100000000ULL, false},  // only the exact values count
  };
  for (const Case& c : cases) EXPECT_EQ(isDeletedState(c.state), c.deleted) << c.state;
}

// ---- Texts -------------------------------------------------------------------------

TEST(TextUpToNul, KeepsEverythingBeforeTheFirstNul) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string expected;
  };
  // The s suffix builds the string with its full length. Without it the text would end at the
  // first NUL before the function ever saw it.
  const Case cases[] = {
      {"", ""},
      {"plain\r\ntext", "plain\r\ntext"},
      {"before\0after"s, "before"},
      {"\0after"s, ""},
      {"a\0b\0c"s, "a"},
      {"end\0"s, "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(textUpToNul(c.text), c.expected) << c.text.size();
}

// ---- Creation stamps ----------------------------------------------------------------

class CreationStampTest : public ::testing::Test {
 protected:
  // Makes the first stamp of each test draw its seed from that test's own random sequence.
  void SetUp() override { resetCreationStampCounterForTest(); }
  void TearDown() override { resetCreationStampCounterForTest(); }
  FaultEnv env{platform::Env::system()};
};

TEST_F(CreationStampTest, HighWordIsTheTimeLowWordIsRandomPlusCounter) {
  env.setNowSeconds(0x5f000000);
  // First value seeds the counter (100), then one fresh value per stamp.
  env.setRandomSequence({100, 7, 32767, 0});
  // The seed 100 is raised to 101 before use, so the low word is 7 + (101 << 16) = 0x00650007. The
  // random part here is at most 32767 and stays clear of the counter's bits.
  EXPECT_EQ(makeCreationStamp(env), 0x5f000000'00000000ULL | (7u + (101u << 16)));
  EXPECT_EQ(makeCreationStamp(env), 0x5f000000'00000000ULL | (32767u + (102u << 16)));
  EXPECT_EQ(makeCreationStamp(env), 0x5f000000'00000000ULL | (0u + (103u << 16)));

  // After a reset the counter is seeded again from the next value.
  resetCreationStampCounterForTest();
  env.setRandomSequence({5, 1});
  env.setNowSeconds(1);
  // The seed 5 becomes 6, and the 1 after it is the random part.
  EXPECT_EQ(makeCreationStamp(env), 0x1'00000000ULL | (1u + (6u << 16)));

  // A new page's record carries a fresh stamp (counter 7, r cycles back to
  // 5) and nothing else.
  PageSyncRecord page = newPageSyncRecord(env);
  PageSyncRecord expected{};
  expected[PAGE_CREATION_STAMP] = 0x1'00000000ULL | (5u + (7u << 16));
  EXPECT_EQ(page, expected);
}

TEST_F(CreationStampTest, LowWordWrapsAt32Bits) {
  env.setNowSeconds(2);
  env.setRandomSequence({32767});  // seed and every r
  uint64_t stamp = 0;
  // The counter starts at 32767; after 32769 stamps it is 65536, whose
  // shifted value no longer fits in 32 bits.
  for (int i = 0; i < 32769; ++i) stamp = makeCreationStamp(env);
  // 65536 << 16 is 2^32, which leaves nothing in 32 bits, so the low word is the random part
  // alone. Nothing carries into the high word: the time is still 2.
  EXPECT_EQ(stamp, 0x2'00000000ULL | 32767u);
  // The counter goes on to 65537, of whose shifted value only 1 << 16 remains.
  EXPECT_EQ(makeCreationStamp(env), 0x2'00000000ULL | (32767u + (1u << 16)));
}

// ---- Last error ----------------------------------------------------------------------

TEST(LastError, FailRecordsNonZeroCodesAndSuccessNeverClears) {
  setLastErrorCode(0);
  // The code comes back unchanged, so a caller can record an error and return it in one statement.
  EXPECT_EQ(fail(RC_NO_SUCH_BOOK), 101u);
  EXPECT_EQ(lastErrorCode(), 101u);
  EXPECT_EQ(fail(0), 0u);
  // The 101 is still there after a success, so the last error says something only once a call has
  // returned a non-zero code.
  EXPECT_EQ(lastErrorCode(), 101u);
  EXPECT_EQ(fail(20007), 20007u);
  EXPECT_EQ(lastErrorCode(), 20007u);
  // Leaves no code behind for tests that run later in the same process.
  setLastErrorCode(0);
}

}  // namespace

// Ids, version hashes and time texts, with the clock fixed through the test seam.
#include <set>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/time.h"

namespace {

using namespace std::chrono;

// Builds UTC instants to the nanosecond from calendar parts, which the tests compare with
// formatted and parsed time texts and with the time bits inside ids. Where a test depends on the
// current time, a scoped test clock freezes it, and the real clock is back once that scope ends.
// Ids are checked both as pure encodings of given bits and as freshly generated values, whose
// random part can only be tested for shape and difference.
base::SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return time_point_cast<nanoseconds>(sys_days(year(y) / month(mo) / day(d))) + hours(h) + minutes(mi) + seconds(s) +
         nanoseconds(ns);
}

TEST(Time, BothFormsOfTimeText) {
  struct Case {
    base::SystemTime t;
    const char* z;
    const char* offset;
  };
  // The Z form drops trailing zeros from the fraction, while the offset form pads to three, six or
  // nine digits: 120000 ns gives ".00012" and ".000120". The 1969 case lies before the epoch,
  // where the seconds must be rounded down for the fraction to stay positive.
  const Case cases[] = {
      {at(2024, 3, 5, 7, 8, 9), "2024-03-05T07:08:09Z", "2024-03-05T07:08:09+00:00"},
      {at(2024, 3, 5, 7, 8, 9, 500000000), "2024-03-05T07:08:09.5Z", "2024-03-05T07:08:09.500+00:00"},
      {at(2024, 12, 31, 23, 59, 59, 123456789), "2024-12-31T23:59:59.123456789Z",
       "2024-12-31T23:59:59.123456789+00:00"},
      {at(2024, 1, 1, 0, 0, 0, 120000), "2024-01-01T00:00:00.00012Z", "2024-01-01T00:00:00.000120+00:00"},
      {at(2024, 1, 1, 0, 0, 0, 1), "2024-01-01T00:00:00.000000001Z", "2024-01-01T00:00:00.000000001+00:00"},
      {at(1969, 12, 31, 23, 59, 59, 250000000), "1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.250+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::format_rfc3339(c.t), c.z);
    EXPECT_EQ(base::format_rfc3339_offset(c.t), c.offset);
  }
}

TEST(Time, TestClockDrivesNow) {
  {
    base::ScopedTestClock clock(at(2025, 6, 1, 12, 0, 0, 500000000));
    EXPECT_EQ(base::now_rfc3339(), "2025-06-01T12:00:00.5Z");
    EXPECT_EQ(base::now_rfc3339_offset(), "2025-06-01T12:00:00.500+00:00");
    // Half a second on top of .5 carries into the next full second, and the fraction then
    // disappears from the text.
    base::advance_test_clock(milliseconds(500));
    EXPECT_EQ(base::now_rfc3339(), "2025-06-01T12:00:01Z");
  }
  // Back on the real clock.
  EXPECT_GT(base::unix_millis(base::now()), base::unix_millis(at(2025, 1, 1, 0, 0, 0)));
}

TEST(Time, ParsesRfc3339) {
  struct Case {
    const char* text;
    std::optional<base::SystemTime> t;
  };
  // An offset is subtracted to reach UTC, so 09:08:09+02:00 and 00:08:09-07:00 are both 07:08:09.
  // Lower-case letters and a space as separator are accepted; impossible dates, hour 24, a missing
  // zone, an empty fraction, short fields and trailing text are not.
  const Case cases[] = {
      {"2024-03-05T07:08:09Z", at(2024, 3, 5, 7, 8, 9)},
      {"2024-03-05t07:08:09.5z", at(2024, 3, 5, 7, 8, 9, 500000000)},
      {"2024-03-05T07:08:09.123456789+00:00", at(2024, 3, 5, 7, 8, 9, 123456789)},
      {"2024-03-05T09:08:09+02:00", at(2024, 3, 5, 7, 8, 9)},
      {"2024-03-05T00:08:09-07:00", at(2024, 3, 5, 7, 8, 9)},
      {"2024-03-05 07:08:09Z", at(2024, 3, 5, 7, 8, 9)},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-03-05T24:00:00Z", std::nullopt},
      {"2024-03-05T07:08:09", std::nullopt},
      {"2024-03-05T07:08:09.Z", std::nullopt},
      {"2024-3-05T07:08:09Z", std::nullopt},
      {"2024-03-05T07:08:09Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base::parse_rfc3339(c.text), c.t) << c.text;
  // What we write, we read back.
  auto t = at(2023, 7, 4, 1, 2, 3, 40);
  // 40 ns is written as ".00000004" in one form and ".000000040" in the other; both must lead back
  // to the same instant.
  EXPECT_EQ(base::parse_rfc3339(base::format_rfc3339(t)), t);
  EXPECT_EQ(base::parse_rfc3339(base::format_rfc3339_offset(t)), t);
}

TEST(Ids, UlidShapeAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = base::new_ulid();
    ASSERT_EQ(id.size(), 26u);
    for (char c : id) ASSERT_NE(base::kCrockfordAlphabet.find(c), std::string_view::npos) << id;
    EXPECT_TRUE(base::is_ulid(id));
    // insert() reports false for a value already in the set, so this fails on the first repeated
    // id.
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_FALSE(base::is_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAI"));  // I is not in the alphabet
  EXPECT_FALSE(base::is_ulid("81ARZ3NDEKTSV4RRFFQ69G5FAV"));  // above 128 bits
  // One character short, with valid letters throughout, so only the length can reject it.
  EXPECT_FALSE(base::is_ulid("01ARZ3NDEKTSV4RRFFQ69G5FA"));
}

TEST(Ids, UlidEncodesTimeAndRandomBits) {
  std::array<std::uint8_t, 10> zero{}, ones;
  ones.fill(0xFF);
  EXPECT_EQ(base::ulid_text(0, zero), "00000000000000000000000000");
  // 48 time bits and 80 random bits make 128, but 26 characters of five bits hold 130. The first
  // character therefore carries just three bits and never goes above 7.
  EXPECT_EQ(base::ulid_text((std::uint64_t{1} << 48) - 1, ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  // The published example: time 1469922850259 encodes as "01ARZ3NDEK".
  EXPECT_EQ(base::ulid_text(1469922850259, zero).substr(0, 10), "01ARZ3NDEK");
  EXPECT_EQ(base::ulid_text(1469922850259, zero).substr(10), "0000000000000000");
  std::array<std::uint8_t, 10> last{};
  last[9] = 1;
  // The last byte is the least significant one: setting it to 1 changes only the final character.
  EXPECT_EQ(base::ulid_text(0, last), "00000000000000000000000001");

  base::ScopedTestClock clock(at(2024, 3, 5, 7, 8, 9, 123456789));
  std::string a = base::new_ulid(), b = base::new_ulid();
  // The 123456789 ns past the second are cut down to 123 ms.
  EXPECT_EQ(base::ulid_time_ms(a), 1709622489123u);
  EXPECT_EQ(a.substr(0, 10), b.substr(0, 10));  // same millisecond: only random bits differ
  EXPECT_NE(a, b);
  // A clock before the epoch gives time 0.
  base::set_test_clock(at(1960, 1, 1, 0, 0, 0));
  EXPECT_EQ(base::new_ulid().substr(0, 10), "0000000000");
}

TEST(Ids, VersionHashesAndPrefixedIds) {
  std::string vh = base::new_version_hash(base::version_kind::kAnnotation);
  ASSERT_EQ(vh.size(), 4u + 26u);
  EXPECT_EQ(vh.substr(0, 4), "ann-");
  EXPECT_TRUE(base::is_ulid(vh.substr(4)));
  std::string row_id = base::new_ulid();
  // A version hash carries a ULID generated for itself, not the one given to a row.
  EXPECT_NE(vh.substr(4), row_id);

  std::string ws = base::new_prefixed_id(base::id_prefix::kWorkspace);
  EXPECT_EQ(ws.substr(0, 10), "workspace_");
  EXPECT_TRUE(base::is_ulid(ws.substr(10)));
  EXPECT_EQ(base::new_prefixed_id(base::id_prefix::kExtensionResearchSessionItem).substr(0, 8), "ersitem_");
}

}  // namespace

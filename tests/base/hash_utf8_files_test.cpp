// SHA-256 and HMAC vectors, UTF-8 repair, files written atomically, random bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/env.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/random.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace {

// The random suffix keeps runs that share a temporary root out of each other's folders:
// random_hex(4) gives eight hex digits. The tests that call this remove the folder as their last
// step.
fs::path scratch(const std::string& name) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  fs::path dir = fs::path(t ? t : "/tmp") / ("base-" + name + "-" + base::random_hex(4));
  fs::create_directories(dir);
  return dir;
}

TEST(Hash, Sha256Vectors) {
  EXPECT_EQ(base::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message is 56 bytes long. With the 0x80 marker and the eight-byte length it comes to 65,
  // one more than a 64-byte block, so the padding has to spill into a second block.
  EXPECT_EQ(base::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  base::Sha256 h;
  std::string million(1000000, 'a');
  // One byte first, then 999,999, so the second update starts on a partly filled block: it must
  // top that up with 63 bytes before it can take whole blocks. The total is exactly 15,625 blocks,
  // which leaves the padding a block of its own.
  h.update(std::string_view(million).substr(0, 1));
  h.update(std::string_view(million).substr(1));
  EXPECT_EQ(base::to_hex(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Hash, HmacVectors) {
  // RFC 4231 test cases 1 and 2.
  EXPECT_EQ(base::hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(base::hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(base::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(base::constant_time_equal("abc", "abd"));
  // A shorter string is unequal even when it is a prefix of the other.
  EXPECT_FALSE(base::constant_time_equal("abc", "ab"));
}

TEST(Hash, FileHashStreamsAndReportsErrors) {
  fs::path dir = scratch("hash");
  ASSERT_TRUE(base::write_file(dir / "f", "abc"));
  EXPECT_EQ(base::sha256_file_hex(dir / "f").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = base::sha256_file_hex(dir / "nope");
  ASSERT_FALSE(missing);
  // The error text is the full path, a colon and the system's message for the errno, so a change
  // to that format breaks this line.
  EXPECT_EQ(missing.error(), (dir / "nope").string() + ": No such file or directory");
  fs::remove_all(dir);
}

TEST(Utf8, ValidateAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  // U+FFFD in UTF-8, the mark put in place of ill-formed input.
  const std::string R = "\xEF\xBF\xBD";
  // One mark stands for the longest run of bytes that could still have begun a valid sequence. E2
  // 82 could, so it gives one mark. A0 cannot follow ED, nor 90 follow F4, so there the lead byte
  // is replaced alone and each stray continuation byte after it gets its own: three marks for ED
  // A0 80, four for F4 90 80 80.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xffz", false, "a" + R + "z"},
      {"\xc3", false, R},      // truncated
      {"\xe2\x82", false, R},  // truncated three-byte: one maximal subpart
      {"\xe2\x82z", false, R + "z"},
      {"\xc0\xaf", false, R + R},                  // overlong
      {"\xed\xa0\x80", false, R + R + R},          // encoded surrogate
      {"\xf4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"\xf0\x9f\x98", false, R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::utf8::is_valid(c.in), c.valid) << c.in;
    EXPECT_EQ(base::utf8::replace_invalid(c.in), c.repaired) << c.in;
  }
  // Long ASCII stretches around a bad or a multi-byte sequence, at every offset within a word.
  for (std::size_t at = 0; at < 24; ++at) {
    for (std::size_t tail = 0; tail < 10; ++tail) {
      const std::string ascii_before(at, 'a'), ascii_after(tail, 'z');
      // valid_prefix gives the byte offset where the first ill-formed sequence starts. For the
      // cut-off E2 82 below that is still the lead byte's offset, not the point where the bytes
      // ran out.
      EXPECT_EQ(base::utf8::valid_prefix(ascii_before + "\xff" + ascii_after), at) << at << "+" << tail;
      EXPECT_EQ(base::utf8::valid_prefix(ascii_before + "\xe2\x82" + ascii_after), at) << at << "+" << tail;
      const std::string good = ascii_before + "\xc3\xa9" + ascii_after;
      EXPECT_EQ(base::utf8::valid_prefix(good), good.size()) << at << "+" << tail;
    }
  }
  // complete_prefix holds back only an ending that further bytes could complete. E2 82 may yet
  // become a euro sign, so the result is 2; with AC present all 5 bytes count; FF can never become
  // valid by waiting, so it is kept and the result is 3.
  EXPECT_EQ(base::utf8::complete_prefix("ab\xe2\x82"), 2u);
  EXPECT_EQ(base::utf8::complete_prefix("ab\xe2\x82\xac"), 5u);
  EXPECT_EQ(base::utf8::complete_prefix("ab\xff"), 3u);
  EXPECT_EQ(base::utf8::count_code_points("caf\xc3\xa9"), 4u);
  std::string out;
  base::utf8::append(out, 0x1F600);
  // A surrogate has no UTF-8 form, so append writes the replacement mark instead of three
  // ill-formed bytes.
  base::utf8::append(out, 0xD800);
  EXPECT_EQ(out, "\xf0\x9f\x98\x80" + R);
}

// The count takes shortcuts for ASCII words and the common well-formed forms; it must still
// count exactly the steps the decoder takes, ill-formed bytes and cut-off ends included.
TEST(Utf8, CountCodePointsStepsAsTheDecoder) {
  // The reference count: one step for each call the decoder makes, whether for a well-formed
  // character or an ill-formed piece.
  auto steps = [](std::string_view s) {
    std::size_t n = 0;
    base::utf8::for_each_code_point(s, [&](char32_t, std::size_t, std::size_t) { ++n; });
    return n;
  };
  // Many of these sit in pairs on either side of a limit: C2 80 is the lowest two-byte form and C1
  // BF is overlong; E0 A0 80 is valid and E0 9F 80 overlong; ED 9F BF is the last code point
  // before the surrogates and ED A0 80 the first surrogate.
  const std::string pieces[] = {"\xc3\xa9",
                                "\xc2\x80",
                                "\xdf\xbf",
                                "\xc1\xbf",
                                "\xc3",
                                "\xe2\x82\xac",
                                "\xe0\xa0\x80",
                                "\xe0\x9f\x80",
                                "\xed\x9f\xbf",
                                "\xed\xa0\x80",
                                "\xef\xbf\xbf",
                                "\xe2\x82",
                                "\xf0\x9f\x98\x80",
                                "\xf4\x90\x80\x80",
                                "\xf0\x9f\x98",
                                "\x80",
                                "\xbf",
                                "\xff",
                                "\xc3z",
                                "\xe2z\xac",
                                "\xe2\x82z",
                                "z"};
  // Each piece alone, after ASCII runs of every length around the eight-byte word, and before one.
  for (const std::string& piece : pieces)
    for (std::size_t lead = 0; lead < 18; ++lead)
      for (std::size_t after : {0, 1, 9}) {
        // Leads of 0 to 17 put the piece at every offset in a word and past two whole words. With
        // no tail a cut-off piece ends the string; with a tail of 9 a full word of ASCII follows
        // it.
        std::string s = std::string(lead, 'a') + piece + std::string(after, 'b');
        EXPECT_EQ(base::utf8::count_code_points(s), steps(s)) << lead << " " << after;
      }
  // Random strings over bytes that make every form and its breakages likely.
  const unsigned char alphabet[] = {'a',  ' ',  0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                    0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF, 0x8F, 0x90};
  // The seed is fixed and the standard defines this generator's output, so a failing round comes
  // up again on the next run.
  std::mt19937 rng(42);
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, '\0');
    for (char& c : s) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    // ASSERT stops at the first mismatch; otherwise one mistake could print thousands of failures.
    ASSERT_EQ(base::utf8::count_code_points(s), steps(s)) << round;
  }
}

TEST(Files, AtomicReplaceAndErrors) {
  fs::path dir = scratch("files");
  fs::path f = dir / "data.json";
  ASSERT_TRUE(base::write_file_atomic(f, "one"));
  // The second write replaces an existing file, and the mode asked for here must hold whatever
  // mode the first write left.
  ASSERT_TRUE(base::write_file_atomic(f, "two", 0600));
  EXPECT_EQ(base::read_file(f).value(), "two");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);

  // The parent folder is not created on the way; its absence comes back as an error.
  auto into_missing = base::write_file_atomic(dir / "no" / "x", "z");
  ASSERT_FALSE(into_missing);
  EXPECT_NE(into_missing.error().find("No such file or directory"), std::string::npos);
  // "two" is 3 bytes against a limit of 2: an oversized file is an error, not a shortened read.
  EXPECT_EQ(base::read_file(f, 2).error(), f.string() + ": file is larger than 2 bytes");
  EXPECT_FALSE(base::read_file(dir));
  fs::remove_all(dir);
}

TEST(Files, NulBytesInPathsAreRefused) {
  fs::path dir = scratch("nul");
  base::write_file_atomic(dir / "a", "x");
  // The length is given because a plain literal would end at the NUL. Handed to the system as a C
  // string, this path would be cut to "a", the file written just above, so the wrong file would be
  // read or overwritten.
  const fs::path with_nul = dir / std::string("a\0.md", 5);
  // The message shows the NUL as a question mark, so the error text itself stays printable.
  EXPECT_EQ(base::read_file(with_nul).error(), (dir / "a?.md").string() + ": the path holds a NUL byte");
  EXPECT_FALSE(base::write_file(with_nul, "y"));
  EXPECT_FALSE(base::write_file_atomic(with_nul, "y"));
  EXPECT_FALSE(base::write_state_file(with_nul, "y"));
  EXPECT_FALSE(base::create_private_dirs(with_nul));
  // Still "x": none of the refused writes reached the file that the cut path would name.
  EXPECT_EQ(base::read_file(dir / "a").value(), "x");
  fs::remove_all(dir);
}

// The byte read gives what the text read gives, contents and failures alike: files of each size
// the read steps treat apart, and a file that reports no size (read in steps until its end).
TEST(Files, ReadFileBytesAgreesWithReadFile) {
  fs::path dir = scratch("bytes");
  std::string big(200000, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 makes blocks at different offsets differ.
  // At a distance of 65,536 the added part has moved on by 261 or 262, which is 5 or 6 in a byte,
  // so a chunk read twice or out of order shows up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  const std::string contents[] = {"", "x", std::string("a\0b\xff", 4), std::string(65536, 'q'), big};
  int n = 0;
  for (const std::string& c : contents) {
    const fs::path f = dir / ("f" + std::to_string(n++));
    ASSERT_TRUE(base::write_file(f, c));
    auto bytes = base::read_file_bytes(f);
    ASSERT_TRUE(bytes) << f;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c) << f;
  }
  std::vector<fs::path> odd = {"/proc/self/cmdline", dir / "missing", dir, dir / std::string("a\0.md", 5)};
  for (const fs::path& f : odd) {
    auto text = base::read_file(f);
    auto bytes = base::read_file_bytes(f);
    // This has to be an ASSERT: the branches below take a value or an error from both results,
    // which is valid only if both succeeded or both failed.
    ASSERT_EQ(bool(text), bool(bytes)) << f;
    if (text)
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *text) << f;
    else
      EXPECT_EQ(bytes.error(), text.error()) << f;
  }
  fs::remove_all(dir);
}

// Each case is opened both ways, by open_beneath and through the root held open (RootDir), with
// the same outcome and error text.
TEST(Files, OpenBeneathFollowsOnlyLinksThatStayInsideTheRoot) {
  fs::path dir = scratch("beneath");
  fs::path root = dir / "root";
  fs::create_directories(root / "sub");
  base::write_file(root / "sub" / "a.md", "inside");
  base::write_file(dir / "secret.md", "outside");
  fs::create_symlink("a.md", root / "sub" / "alias.md");
  fs::create_symlink(dir / "secret.md", root / "sub" / "out.md");
  // Resolved from root/sub, the two steps up lead to dir, one level above the root.
  fs::create_symlink("../../secret.md", root / "sub" / "rel-out.md");
  fs::create_symlink(dir, root / "up");
  fs::create_symlink(root / "sub", dir / "root-link");  // the root itself may be reached by a link
  struct Case {
    fs::path root;
    std::string relative;
    int code;  // 0: opens
    const char* content;
  };
  // The files behind the refused paths exist, so EACCES can be told from a plain miss, which gives
  // ENOENT. In "sub/../../secret.md" the first ".." only returns to the root and the second leaves
  // it. The 13-byte name holds a NUL after "sub/a.md" and would open that file if it were cut
  // there.
  const Case cases[] = {
      {root, "sub/a.md", 0, "inside"},
      {root, "sub/alias.md", 0, "inside"},
      {root, "sub/./a.md", 0, "inside"},
      {dir / "root-link", "a.md", 0, "inside"},
      {root, "sub/out.md", EACCES, nullptr},
      {root, "sub/rel-out.md", EACCES, nullptr},
      {root, "up/secret.md", EACCES, nullptr},
      {root, "../secret.md", EACCES, nullptr},
      {root, "sub/../../secret.md", EACCES, nullptr},
      {root, (dir / "secret.md").string(), EACCES, nullptr},
      {root, std::string("sub/a.md\0.txt", 13), EACCES, nullptr},
      {root, "sub/none.md", ENOENT, nullptr},
      {dir / "no-root", "a.md", ENOENT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.string() + " + " + c.relative);
    auto fd = base::open_beneath(c.root, c.relative);
    auto held = base::RootDir::open(c.root);
    if (c.code == 0) {
      ASSERT_TRUE(fd) << fd.error().message;
      EXPECT_EQ(base::read_fd(fd->get(), c.relative).value(), c.content);
      ASSERT_TRUE(held) << held.error().message;
      auto again = held->open_beneath(c.relative);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(base::read_fd(again->get(), c.relative).value(), c.content);
    } else {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().code, c.code) << fd.error().message;
      if (!held) {  // the root itself is missing
        EXPECT_EQ(held.error().code, c.code);
        // Without a root there is nothing to open through, so the rest of the comparison does not
        // apply.
        continue;
      }
      auto again = held->open_beneath(c.relative);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().code, c.code);
      EXPECT_EQ(again.error().message, fd.error().message);
    }
  }
  // A folder swapped for a link to the outside after the root was opened: the held root still
  // opens nothing outside it.
  auto held = base::RootDir::open(root);
  ASSERT_TRUE(held);
  fs::rename(root / "sub", dir / "moved-sub");
  fs::create_symlink(dir, root / "sub");
  // Gives the swapped link a real file to find. Without it, following the link would also fail,
  // with ENOENT, and the refusal would be harder to tell from a miss.
  base::write_file(dir / "a.md", "outside");
  auto swapped = held->open_beneath("sub/a.md");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().code, EACCES);
  fs::remove_all(dir);
}

TEST(Files, StateFileLockSerialisesProcessesAndPrivateFolders) {
  fs::path dir = scratch("lock");
  // Neither folder exists yet; taking the lock has to create both, along with the lock file beside
  // the target.
  fs::path target = dir / "made" / "deeper" / "state.json";
  {
    // The braces set the lock's lifetime: it must be gone before the second child below tries to
    // take it.
    auto lock = base::StateFileLock::acquire(target);
    ASSERT_TRUE(lock) << lock.error();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "made" / "deeper" / "state.json.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another process cannot take the lock while it is held.
    pid_t child = ::fork();
    if (child == 0) {
      // flock belongs to an open file description, so the child must open the file anew; the
      // descriptor inherited through fork would share the parent's lock. LOCK_NB makes the attempt
      // return at once, since a blocking one would leave the parent waiting in waitpid for good.
      // The child leaves by _exit, with 0 if it got the lock and 3 if not, so it runs no
      // destructors or test teardown.
      int fd = ::open((target.string() + ".lock").c_str(), O_RDWR);
      ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
  // Released with the object.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open((target.string() + ".lock").c_str(), O_RDWR);
    ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(base::write_state_file(target, "{}"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing folder that others could read is tightened; a file too.
  ::chmod((dir / "made").c_str(), 0755);
  ASSERT_TRUE(base::create_private_dirs(dir / "made"));
  ASSERT_EQ(::stat((dir / "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(target.c_str(), 0644);
  base::tighten_file_mode(target);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The target is a regular file, so no folder can be made below it.
  EXPECT_FALSE(base::create_private_dirs(target / "x"));  // a file stands where a folder should
  fs::remove_all(dir);
}

TEST(Env, ReadsVariables) {
  ::setenv("BASE_TEST_VAR", "", 1);
  // Set but empty and not set are different answers: an empty string here, no value after
  // unsetenv.
  EXPECT_EQ(base::env("BASE_TEST_VAR"), std::string());
  ::unsetenv("BASE_TEST_VAR");
  EXPECT_EQ(base::env("BASE_TEST_VAR"), std::nullopt);
  EXPECT_EQ(base::env_or("BASE_TEST_VAR", "fallback"), "fallback");
}

TEST(Random, BytesDiffer) {
  auto a = base::random_bytes(32), b = base::random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so equality means a broken
  // source.
  EXPECT_NE(a, b);
  EXPECT_EQ(base::random_hex(8).size(), 16u);
}

}  // namespace

#include <pthread.h>

#include "base/thread_name.h"
#include "base/url.h"

namespace {

TEST(Url, PercentCodingAndQueries) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // An escape that is cut off or not hex fails the whole input instead of passing through as text.
  // "%00" is valid and gives a one-byte string, hence the explicit length. A plus sign stays as it
  // is unless the second argument asks for a space, as in the call after the loop.
  const Case cases[] = {
      {"a%20b", "a b"},      {"%E2%82%AC", "\xe2\x82\xac"}, {"%2f%2F", "//"},
      {"a+b", "a+b"},        {"%", std::nullopt},           {"%4", std::nullopt},
      {"%zz", std::nullopt}, {"%00", std::string("\0", 1)}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::url::percent_decode(c.in), c.out) << c.in;
  EXPECT_EQ(base::url::percent_decode("a+b", true), "a b");
  EXPECT_EQ(base::url::percent_encode("a b/\xe2\x82\xac~"), "a%20b%2F%E2%82%AC~");
  // The second argument names characters to leave unescaped; by default the slash becomes %2F.
  EXPECT_EQ(base::url::percent_encode("a b/c", "/"), "a%20b/c");

  // The fragment is dropped, and the path comes back still encoded, so decoding is left to the
  // caller.
  auto t = base::url::split_target("/files/a%20b.pdf?x=1&y=2#frag");
  EXPECT_EQ(t.path, "/files/a%20b.pdf");
  EXPECT_EQ(t.query, "x=1&y=2");
  EXPECT_EQ(base::url::split_target("/plain").query, "");

  // parse_query decodes both escapes and plus signs, keeps the order, gives "c" an empty value and
  // skips the empty piece between the two ampersands.
  auto q = base::url::parse_query("a=1&b=x%20y+z&c&&d=");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", ""}}));
  // One bad escape makes the whole query fail, with no partial list.
  EXPECT_EQ(base::url::parse_query("a=%G1"), std::nullopt);
}

TEST(ThreadName, CutToFifteenBytesOnACharacterBoundary) {
  std::string got;
  // The names are set in a thread of their own, so the test runner's thread keeps its name.
  std::thread t([&] {
    base::set_current_thread_name("paper-engine-job-with-a-long-name");
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    got = buf;
    // Fourteen letters and a two-byte character make 16 bytes, one over the limit of 15. Cutting
    // at 15 would leave a lone C3, so the whole character goes and 14 bytes remain.
    base::set_current_thread_name("abcdefghijklmn\xc3\xa9");  // the é would straddle byte 15
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    got += "|" + std::string(buf);
  });
  // The thread writes got through a reference, so it must have ended before got is read.
  t.join();
  EXPECT_EQ(got, "paper-engine-jo|abcdefghijklmn");
}

}  // namespace

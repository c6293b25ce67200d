// Installing a checked package into a program folder, and the restart after it: packages are ZIP
// archives written here with libzip and signed with a key made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>

#include "settings/update.h"
#include "settings/update_apply.h"
#include "settings_test_support.h"
#include "update_test_signer.h"

namespace zelto::settings {
namespace {

namespace fs = std::filesystem;

// One archive entry. The file type bits in mode decide what the entry claims to be: S_IFREG a
// file, S_IFDIR a folder, S_IFLNK a link whose target is the data.
struct Entry {
  std::string name;
  std::string data;
  mode_t mode = S_IFREG | 0644;
};

// Builds the archive wholly in memory and returns its bytes, so a test can sign them, damage them
// or write them to disk. Names go in exactly as given, which lets a test make entries such as
// ../outside. A name must not be empty, because its last character is read to tell folders from
// files.
std::string zip_of(const std::vector<Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  // zip_open_from_source takes over the caller's reference and zip_close drops it. This extra
  // reference keeps the buffer alive so that the finished bytes can be read back afterwards.
  zip_source_keep(buf);
  for (const auto& e : entries) {
    zip_int64_t i;
    if (e.name.back() == '/') {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves the bytes owned by the entry and not copied, so entries must
      // stay unchanged until zip_close has read them.
      zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    // ZIP keeps a Unix mode in the upper 16 bits of the external attributes: S_IFREG | 0755 is
    // 0x81ED and is stored as 0x81ED0000. Without this step an entry could not be marked as a link
    // or as executable.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  // libzip writes the archive on close, so the size can be asked for only after this call.
  zip_close(z);
  zip_source_open(buf);
  zip_source_seek(buf, 0, SEEK_END);
  auto size = zip_source_tell(buf);
  zip_source_seek(buf, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(buf, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buf);
  // Gives back the reference taken by zip_source_keep.
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

// Starts each test with an installed program of two files. The program folder sits alone in opt,
// so anything an install leaves next to it shows up in beside_program().
class InstallPackage : public test::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    program = data() / "opt" / "zeltoria";
    fs::create_directories(program / "lib");
    write(program / "zeltoria", "old program");
    write(program / "lib" / "gone.so", "old library");
  }
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  // Writes the bytes where the installer will read them. The signature is passed separately, so
  // the staged bytes can differ from the signed ones.
  fs::path stage(const std::string& bytes) {
    fs::path p = data() / "zeltoria-1.0.4.pkg";
    write(p, bytes);
    return p;
  }
  // The list of endpoints is empty because these tests hand over a staged file and fetch nothing.
  UpdaterConfig config() const { return UpdaterConfig{{}, signer.public_key(), "1.0.3"}; }
  // Only the program folder is left beside itself: no half-made or old copies.
  std::vector<std::string> beside_program() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program.parent_path())) names.push_back(e.path().filename());
    return names;
  }

  test::TestSigner signer;
  fs::path program;
};

TEST_F(InstallPackage, TheSignedPackageReplacesTheWholeFolder) {
  std::string pkg = zip_of({{"zeltoria", "new program", S_IFREG | 0755},
                            {"share/", "", S_IFDIR | 0755},
                            {"share/zeltoria/readme.txt", "notes"}});
  auto ok = install_update_package(config(), stage(pkg), signer.sign(pkg), program);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(test::slurp(program / "zeltoria"), "new program");
  EXPECT_EQ(test::slurp(program / "share" / "zeltoria" / "readme.txt"), "notes");
  // The package holds no lib/gone.so, so its absence shows that the folder was replaced and not
  // merged with the old one.
  EXPECT_FALSE(fs::exists(program / "lib" / "gone.so"));
  // The execute bit has to come from the mode in the archive: 0755 gives it to the program, while
  // the default 0644 leaves the readme without it.
  EXPECT_NE(fs::status(program / "zeltoria").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(program / "share" / "zeltoria" / "readme.txt").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(beside_program(), std::vector<std::string>{"zeltoria"});
}

TEST_F(InstallPackage, RefusedPackagesLeaveTheFolderAsItWas) {
  struct Case {
    const char* what;
    std::string package;
    bool sign_other_bytes;
    const char* error;
  };
  std::string good = zip_of({{"zeltoria", "new program", S_IFREG | 0755}});
  std::string flipped = good;
  // Flips one bit in the middle and keeps the length, so a size check alone would not notice the
  // change.
  flipped[flipped.size() / 2] ^= 0x01;
  // Where sign_other_bytes is false the package carries a valid signature over its own bytes.
  // Those cases therefore get past the signature and are refused for their content.
  const Case cases[] = {
      {"flipped byte after staging", flipped, true, "update signature does not match the package"},
      {"parent folder", zip_of({{"zeltoria", "x"}, {"../outside", "escaped"}}), false,
       "update package: refused entry name ../outside"},
      {"absolute path", zip_of({{"/tmp/outside", "escaped"}}), false,
       "update package: refused entry name /tmp/outside"},
      {"link", zip_of({{"zeltoria", "x"}, {"lib", "/etc", S_IFLNK | 0777}}), false,
       "update package: refused link or device lib"},
      {"not a ZIP", std::string(500, 'z'), false, "update package is not a readable ZIP archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string signature = signer.sign(c.sign_other_bytes ? good : c.package);
    auto refused = install_update_package(config(), stage(c.package), signature, program);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    EXPECT_EQ(test::slurp(program / "zeltoria"), "old program");
    EXPECT_EQ(test::slurp(program / "lib" / "gone.so"), "old library");
    // From the program folder, ../outside would land in opt; one level further up is the data
    // folder. Both places are checked.
    EXPECT_FALSE(fs::exists(data() / "outside"));
    EXPECT_FALSE(fs::exists(data() / "opt" / "outside"));
    EXPECT_EQ(beside_program(), std::vector<std::string>{"zeltoria"});
  }
}

TEST_F(InstallPackage, FolderThatIsNotThereYetIsMade) {
  fs::remove_all(program);
  std::string pkg = zip_of({{"zeltoria", "first program", S_IFREG | 0755}});
  ASSERT_TRUE(install_update_package(config(), stage(pkg), signer.sign(pkg), program));
  EXPECT_EQ(test::slurp(program / "zeltoria"), "first program");
}

// The restart replaces the process after its pause: a child process asks for it and then waits;
// what runs in its place writes a file.
TEST(RestartAfterUpdate, ReplacesTheProcessWithTheProgram) {
  fs::path dir = test::test_root();
  fs::create_directories(dir);
  fs::path marker = dir / "restarted";
  // The restart replaces the calling process, so it runs in a child and the test program itself
  // lives on.
  pid_t pid = ::fork();
  if (pid == 0) {
    restart_after_update("/bin/sh", {"sh", "-c", "echo restarted > '" + marker.string() + "'"});
    // Reached when the restart call returns. 600 waits of 0.1 s make 60 s, and exit code 3 then
    // tells a restart that never came from the shell's 0.
    for (int i = 0; i < 600; ++i) ::usleep(100000);  // a minute at most, then give up
    ::_exit(3);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  // Replacing a process keeps its id, so waiting for the forked child yields the exit status of
  // the shell that took its place.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::slurp(marker), "restarted\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zelto::settings

// The current directory on the host as the modelled PC's drive C:, first by
// itself and then under DOS and the console: links, hard links, pipes and
// the file size limit, which only a real directory has.
#include "host/files/directory_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/channel_feature_fixture.h"
#include "console/channel_files.h"
#include "console/features.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kMs;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

class DirectoryFilesTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& contents) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << contents;
  }
  std::string Get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A machine on this directory, as vorad builds it.
  TestMachine::Options OnThisDirectory() {
    TestMachine::Options options;
    options.files = &files_;
    return options;
  }

  testsupport::TempDir temp_{"vorad-files"};
  fs::path dir_ = temp_.path();
  host::DirectoryFiles files_{dir_};
};

TEST_F(DirectoryFilesTest, EntriesComeWithTheKindOfWhatTheyStandFor) {
  Put("file.txt", "12345");
  Put(".hidden", "x");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "file.txt", dir_ / "to-file");
  fs::create_symlink(dir_ / "sub", dir_ / "to-sub");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

  std::error_code error;
  auto reader = files_.ReadDirectory(&error);
  ASSERT_TRUE(reader) << error.message();
  std::map<std::string, pc::FileKind> kinds;
  for (pc::DirectoryEntry e; reader->Next(&e);) kinds[e.name] = e.kind;
  const std::map<std::string, pc::FileKind> expected = {
      {"file.txt", pc::FileKind::File},
      {"sub", pc::FileKind::Directory},
      {"to-file", pc::FileKind::File},
      {"to-sub", pc::FileKind::Directory},
  };
  EXPECT_EQ(kinds, expected);

  pc::FileInfo file, link;
  ASSERT_FALSE(files_.Status("file.txt", &file));
  ASSERT_FALSE(files_.Status("to-file", &link));
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(link.id, file.id);
  // The time is the host's local time of the file's last change.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "file.txt").c_str(), &st), 0);
  struct tm local {};
  ASSERT_TRUE(localtime_r(&st.st_mtime, &local));
  EXPECT_EQ(file.modified.year, local.tm_year + 1900);
  EXPECT_EQ(file.modified.month, local.tm_mon + 1);
  EXPECT_EQ(file.modified.day, local.tm_mday);
  EXPECT_EQ(file.modified.hour, local.tm_hour);
  EXPECT_EQ(file.modified.minute, local.tm_min);

  pc::FileKind kind;
  ASSERT_FALSE(files_.LinkStatus("to-file", &kind));
  EXPECT_EQ(kind, pc::FileKind::Link);
  ASSERT_FALSE(files_.LinkStatus("pipe", &kind));
  EXPECT_EQ(kind, pc::FileKind::Other);
  EXPECT_EQ(files_.LinkStatus("missing", &kind), std::errc::no_such_file_or_directory);
  EXPECT_GT(files_.Volume().free_bytes, 0u);
}

TEST_F(DirectoryFilesTest, OpensOnlyRegularFilesAndNeverWaitsOnAPipe) {
  Put("file.txt", "abc");
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  std::error_code error;
  auto file = files_.OpenForReading("file.txt", &error);
  ASSERT_TRUE(file) << error.message();
  uint8_t buffer[8];
  size_t got = 0;
  ASSERT_FALSE(file->Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "abc");
  ASSERT_FALSE(file->Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(file->Close());
  for (const char* name : {"pipe", "sub"}) {
    EXPECT_FALSE(files_.OpenForReading(name, &error)) << name;
    EXPECT_EQ(error, std::errc::permission_denied) << name;
  }
  EXPECT_FALSE(files_.OpenForReading("missing", &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Creating never goes through a link nor into a file already there;
// removing takes a link itself away, and a file only while it is the one
// that was meant.
TEST_F(DirectoryFilesTest, CreatesAndRemovesNothingButWhatItNames) {
  Put("target", "precious");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  std::error_code error;
  for (const char* name : {"target", "link", "dangling"}) {
    EXPECT_FALSE(files_.Create(name, &error)) << name;
    EXPECT_EQ(error, std::errc::file_exists) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  EXPECT_FALSE(files_.Remove("link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_EQ(Get(dir_ / "target"), "precious");
  fs::create_directory(dir_ / "sub");
  EXPECT_TRUE(files_.Remove("sub"));
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));

  auto made = files_.Create("new", &error);
  ASSERT_TRUE(made) << error.message();
  const pc::FileId id = made->id();
  EXPECT_FALSE(made->Write(reinterpret_cast<const uint8_t*>("mine"), 4));
  EXPECT_FALSE(made->Close());
  EXPECT_EQ(Get(dir_ / "new"), "mine");
  // Another program put a file of that name there meanwhile: it stays.
  fs::rename(dir_ / "new", dir_ / "moved");
  Put("new", "theirs");
  EXPECT_FALSE(files_.RemoveIfStill("new", id));
  EXPECT_EQ(Get(dir_ / "new"), "theirs");
}

// DIR never writes its listing through a link, a dangling one or a second
// hard link: the name is given a file of its own.
TEST_F(DirectoryFilesTest, TheListingNeverWritesThroughALink) {
  fs::create_directory(dir_ / "SUB");
  const fs::path victim = dir_ / "SUB" / "victim";
  Put("SUB/victim", "precious");
  fs::create_symlink(victim, dir_ / "LIST");
  fs::create_symlink(dir_ / "nowhere", dir_ / "OTHER");
  fs::create_hard_link(victim, dir_ / "HARD");
  TestMachine tm(OnThisDirectory());
  for (const char* target : {"LIST", "OTHER", "HARD"}) {
    ASSERT_TRUE(tm.machine().dos().RunCommand(std::string("DIR *.* > ") + target));
    EXPECT_EQ(tm.machine().dos().CommandReturnCode(), 0) << tm.machine().dos().CommandFailure();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / target))) << target;
    EXPECT_NE(Get(dir_ / target).find("Directory of C:\\"), std::string::npos) << target;
  }
  EXPECT_EQ(Get(victim), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A listing cut short by the file size limit (a full disk, as the host
// tells it) is taken away again rather than left to be read as a whole one.
TEST_F(DirectoryFilesTest, AListingCutShortIsNotLeftBehind) {
  Put("a.mem", "x");
  TestMachine tm(OnThisDirectory());
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ran = tm.machine().dos().RunCommand("DIR *.MEM > LIST");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(tm.machine().dos().CommandReturnCode(), 1);
  EXPECT_EQ(tm.machine().dos().CommandFailure(), "LIST: File too large");
  EXPECT_FALSE(fs::exists(dir_ / "LIST"));
}

// DOS deletes a link itself, never what it points at, and does not list a
// link that points nowhere.
TEST_F(DirectoryFilesTest, DosDeletesALinkAndNotWhatItPointsAt) {
  Put("outside-target", "keep");
  fs::create_symlink(dir_ / "outside-target", dir_ / "LINK.TXT");
  fs::create_symlink(dir_ / "gone", dir_ / "dangle.txt");
  TestMachine tm(OnThisDirectory());
  pc::Dos& dos = tm.machine().dos();
  std::vector<std::string> names;
  for (const auto& e : dos.List("*.TXT")) names.push_back(e.dos_name);
  EXPECT_EQ(names, std::vector<std::string>{"LINK.TXT"});
  EXPECT_EQ(dos.Delete("LINK.TXT"), pc::DosError::None);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "LINK.TXT")));
  EXPECT_EQ(Get(dir_ / "outside-target"), "keep");
}

// The console in a real directory: a named pipe called like a channel file
// would hang whoever opens it for reading, so it is not offered; a DIRFILE
// of the user's that is a link to a file elsewhere is not touched, nor is
// what it points at; the load goes on as usual and leaves nothing behind.
TEST_F(DirectoryFilesTest, TheConsoleLeavesPipesAndTheUsersDirfileAlone) {
  ASSERT_EQ(::mkfifo((dir_ / "PIPE.MEM").c_str(), 0600), 0);
  const fs::path outside = dir_.string() + "-precious";
  {
    std::ofstream out(outside, std::ios::binary);
    out << "the operator's own notes\n";
  }
  fs::create_symlink(outside, dir_ / console::kDirFile);
  Put("AB.MEM", channel_fixture::ChannelLine("01420000", "14.20000", "20 m") + "\r\n");
  channel_fixture::Fixture fixture(&files_);
  std::vector<std::string> menu;
  uint8_t bottom_corner = 0;
  fixture.tm.host().At(50 * kMs, [&] {
    menu.push_back(fixture.Cells(11, 9, 20));
    bottom_corner = fixture.tm.Char(12, 8);
  });
  fixture.tm.KeyAt(100 * kMs, keys::Enter());
  ASSERT_TRUE(fixture.tm.Run([&] { console::LoadMemories(fixture.state); }).returned);
  EXPECT_EQ(menu, std::vector<std::string>{"AB      .MEM"});
  EXPECT_EQ(bottom_corner, 211);  // the frame's bottom edge: one name
  EXPECT_EQ(fixture.Frames().size(), 5u);
  EXPECT_EQ(Get(outside), "the operator's own notes\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / console::kDirFile)));
  EXPECT_FALSE(fixture.tm.PrivateFileExists(console::kDirFile));
  fs::remove(outside);
}

}  // namespace

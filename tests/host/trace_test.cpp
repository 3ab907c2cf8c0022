/*
 * Checks the trace that sits between a COM port and its backend: bytes, line settings and modem
 * control changes are written to a text file and still passed on to the wrapped backend. Several
 * TraceBackends can share one TraceFile, each marking its lines with its port number. The fixture
 * gives a test its own temporary directory, and CountingBackend records what came through.
 */
#include "host/ports/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "host/ports/sim_backend.h"

namespace host {
namespace {

constexpr int64_t kMs = 1'000'000;
// Not zero, so that the subtraction shows: a byte sent at kStart + 10 ms must print as 10.000, not
// 5010.000.
constexpr int64_t kStart = 5'000 * kMs;  // the trace's own zero

// Counts what reaches the wrapped backend.
class CountingBackend : public ComBackend {
 public:
  void Transmit(uint8_t byte, int64_t time) override { bytes.push_back({byte, time}); }
  void LineSettingsChanged(const pc::LineSettings&) override { ++settings; }
  void ModemControlChanged(bool dtr, bool) override { last_dtr = dtr; }
  std::vector<std::string> PanelLines() const override { return {"panel"}; }
  uint64_t PanelVersion() const override { return 42; }
  std::vector<std::string> ExitNotes() const override { return {"inner note"}; }
  std::vector<std::pair<uint8_t, int64_t>> bytes;
  int settings = 0;
  bool last_dtr = false;
};

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vorad-trace-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  ~TraceTest() override {
    std::error_code ec;
    // The overload with an error code does not throw; an exception leaving the destructor would
    // end the whole test program.
    std::filesystem::remove_all(dir_, ec);
  }
  // A file that cannot be opened gives an empty string, not an error.
  std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
};

TEST_F(TraceTest, EveryByteWithItsTimeAndEachBlockDecodedAsSent) {
  std::string error;
  // The mask belongs to the whole process and comes from whoever started it. Fixing it makes the
  // mode checked at the end predictable, and it is put back before an assertion can leave the
  // test.
  const mode_t old_mask = ::umask(022);
  auto file = TraceFile::Open((dir_ / "t.log").string(), kStart, &error);
  ::umask(old_mask);
  ASSERT_TRUE(file) << error;
  auto inner = std::make_unique<CountingBackend>();
  // Taken before the move, since the trace owns the backend afterwards; it is valid only while the
  // trace lives.
  CountingBackend* counting = inner.get();
  // Settings and modem calls carry no time of their own, so their lines show this clock, 1.000.
  // Bytes print the time passed to Transmit.
  int64_t clock = kStart + 1 * kMs;
  TraceBackend trace(std::move(inner), file, 2, [&] { return clock; });

  pc::LineSettings line;
  // The rate is 115200 / divisor: 115200 / 24 = 4800.
  line.divisor = 24;
  line.stop_bits = 2;
  trace.LineSettingsChanged(line);
  trace.ModemControlChanged(true, true);
  // A set-frequency frame, a split frame sent right behind it (no silence:
  // the trace still frames it as sent), then a stray byte and a block that
  // starts with CR, which is data, not a line end.
  const std::vector<uint8_t> stream = {0x00, 0x00, 0x42, 0x01, 0x0A, 0x0D, 0x0A, 0x00, 0x00, 0x00,
                                       0x00, 0x01, 0x0D, 0x0A, 0x0D, 0x00, 0x00, 0x00, 0x0C};
  int64_t t = kStart + 10 * kMs;
  for (uint8_t b : stream) {
    trace.Transmit(b, t);
    // One character at 4800 baud: start bit, 8 data bits and 2 stop bits are 11 bits, 11 / 4800 s
    // = 2.291666 ms. Times are cut, not rounded: the fourth byte goes out at 16.874998 and prints
    // as 16.874.
    t += 2'291'666;
  }
  file.reset();  // the backend keeps it open

  EXPECT_EQ(counting->bytes.size(), stream.size());
  EXPECT_EQ(counting->settings, 1);
  EXPECT_TRUE(counting->last_dtr);
  EXPECT_EQ(trace.PanelLines(), std::vector<std::string>{"panel"});
  EXPECT_EQ(trace.PanelVersion(), 42u);

  // The fifth byte of a block carries the decoded text. The frequency's digit pairs are read last
  // to first: 00 00 42 01 becomes 01 42 00 00, which is 14.20000.
  const std::string expected =
      "       0.000  trace begins; times in ms\n"
      "       1.000  COM2  line 4800 8N2\n"
      "       1.000  COM2  DTR on, RTS on\n"
      "      10.000  COM2  00\n"
      "      12.291  COM2  00\n"
      "      14.583  COM2  42\n"
      "      16.874  COM2  01\n"
      "      19.166  COM2  0A  = 00 00 42 01 0A  SET FREQ 14.20000\n"
      "      21.458  COM2  0D  (line end)\n"
      "      23.749  COM2  0A  (line end)\n"
      "      26.041  COM2  00\n"
      "      28.333  COM2  00\n"
      "      30.624  COM2  00\n"
      "      32.916  COM2  00\n"
      "      35.208  COM2  01  = 00 00 00 00 01  SPLIT\n"
      "      37.499  COM2  0D  (line end)\n"
      "      39.791  COM2  0A  (line end)\n"
      "      42.083  COM2  0D\n"
      "      44.374  COM2  00\n"
      "      46.666  COM2  00\n"
      "      48.958  COM2  00\n"
      "      51.249  COM2  0C  = 0D 00 00 00 0C  unknown opcode 0C\n";
  // The trace is still alive here, so its lines must reach the file without waiting for it to be
  // closed.
  EXPECT_EQ(Read(dir_ / "t.log"), expected);
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "t.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TraceTest, OpenRefusesASymlinkAndReportsWhy) {
  const auto target = dir_ / "precious";
  { std::ofstream(target) << "keep me"; }
  std::filesystem::create_symlink(target, dir_ / "link");
  struct {
    std::filesystem::path path;
    std::string contains;
  } cases[] = {
      {dir_ / "link", "is a symbolic link"},
      {dir_ / "missing" / "t.log", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(TraceFile::Open(c.path.string(), 0, &error));
    EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.contains), std::string::npos) << error;
  }
  // Refusing is not enough: an open that followed the link and emptied the target before failing
  // would show here.
  EXPECT_EQ(Read(target), "keep me");
}

TEST_F(TraceTest, AFailedWriteStopsTheTraceAndIsNotedOnce) {
  // Opening /dev/full works, but each write to it fails with ENOSPC, as on a full disk.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto file = std::make_shared<TraceFile>(fd, "/dev/full", 0);
  // No clock is needed, as only bytes are sent and they bring their own time.
  TraceBackend com1(std::make_unique<CountingBackend>(), file, 1, nullptr);
  TraceBackend com2(std::make_unique<SimBackend>(), file, 2, nullptr);
  com1.Transmit(0x00, 0);
  com2.Transmit(0x00, 0);
  EXPECT_NE(file->error().find("No space left on device"), std::string::npos) << file->error();
  const auto notes1 = com1.ExitNotes();
  ASSERT_EQ(notes1.size(), 2u);
  EXPECT_EQ(notes1[0], "inner note");
  EXPECT_EQ(notes1[1], file->error());
  // Both ports share the failed file, but the error is noted by just one of them, here com1, which
  // wrote first and is asked first.
  EXPECT_TRUE(com2.ExitNotes().empty());
}

TEST_F(TraceTest, TraceBackendsWrapsThePortsInUseIntoOneFile) {
  std::array<std::unique_ptr<ComBackend>, 4> backends;
  backends[0] = std::make_unique<CountingBackend>();
  backends[2] = std::make_unique<CountingBackend>();
  int64_t now = kStart;
  std::string error;
  ASSERT_TRUE(TraceBackends(backends, (dir_ / "all.log").string(), [&] { return now; }, &error)) << error;
  // Empty slots stay empty. The index is one less than the port number, so slot 2 writes as COM3.
  EXPECT_FALSE(backends[1]);
  EXPECT_FALSE(backends[3]);
  backends[0]->Transmit(0x01, kStart + 2 * kMs);
  backends[2]->Transmit(0x02, kStart + 3 * kMs);
  backends[0].reset();
  backends[2].reset();
  EXPECT_EQ(Read(dir_ / "all.log"),
            "       0.000  trace begins; times in ms\n"
            "       2.000  COM1  01\n"
            "       3.000  COM3  02\n");

  auto kept = std::make_unique<CountingBackend>();
  CountingBackend* raw = kept.get();
  std::array<std::unique_ptr<ComBackend>, 4> others;
  others[0] = std::move(kept);
  EXPECT_FALSE(TraceBackends(others, (dir_ / "no" / "such.log").string(), [&] { return now; }, &error));
  // When the file cannot be opened, the array keeps the very same backend, neither wrapped nor
  // lost.
  EXPECT_EQ(others[0].get(), raw);
  EXPECT_NE(error.find("cannot open trace file"), std::string::npos);
}

}  // namespace
}  // namespace host

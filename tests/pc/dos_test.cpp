// DOS files, names, memory blocks, console input and program exit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

using pc::DosError;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

// Each test gets a fresh fixture, and so a new machine with an empty disk, no open handles and no
// exit hooks. Tests reach DOS through dos() and set up or check the outside world through tm: its
// disk, its scheduled keys and its virtual clock.
class DosTest : public ::testing::Test {
 protected:
  pc::Dos& dos() { return tm.machine().dos(); }

  // The contents of a file opened under a DOS name, or the error.
  std::string ReadThrough(const std::string& dos_name, DosError* error) {
    // On failure the error goes out through the pointer and the text comes back empty. An empty
    // file gives the same text, so a caller has to look at the error to tell the two apart.
    const auto opened = dos().Open(dos_name);
    *error = opened.error;
    if (opened.error != DosError::None) return "";
    std::string text;
    // A 16-byte text such as "LongFileName.mem" takes five full blocks, one of a single byte, and
    // a last read that returns 0.
    uint8_t block[3];  // small, so a file takes several reads
    for (;;) {
      const int n = dos().Read(opened.handle, block, sizeof block);
      EXPECT_GE(n, 0);
      // EXPECT_GE does not stop the test, so a failed read (-1) has to leave the loop here as well
      // as the end of the file.
      if (n <= 0) break;
      text.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
    }
    // Closing gives the handle back, so a long table of names does not use up the program's
    // limited supply.
    EXPECT_EQ(dos().Close(opened.handle), DosError::None);
    return text;
  }

  // Keeps the order in which List returns the entries, so comparing the result checks the sorting
  // as well as the matching.
  std::vector<std::string> Names(const std::string& pattern) {
    std::vector<std::string> names;
    for (const auto& e : dos().List(pattern)) names.push_back(e.dos_name);
    return names;
  }

  TestMachine tm;
};

// A DOS name is folded to upper case and cut to eight and three characters before it is looked up
// among the names and aliases of the directory. Wildcards, empty names and ".." are simply not
// found, while anything with a drive or a directory in it is refused as a path.
TEST_F(DosTest, OpensFilesUnderTheirDosNames) {
  // Each file holds its own host name.
  for (const char* name : {"ab.mem", "NAME", "Mixed.Txt", "LongFileName.mem", "longfile2.mem", "x.y.z",
                           "has space.txt", "Y757.", "AB.MEM"})
    tm.WriteFile(name, name);
  // SUB tells two failures apart: opening the directory itself is AccessDenied, while naming
  // something inside it is PathNotFound.
  tm.disk().MakeDirectory("SUB");
  struct Case {
    const char* dos_name;
    const char* contents;  // nullptr: fails with `error`
    DosError error;
  } cases[] = {
      {"AB.MEM", "AB.MEM", DosError::None},          // the exact name wins over ab.mem
      {"ab.mem", "AB.MEM", DosError::None},
      {"AB~1.MEM", "ab.mem", DosError::None},        // ... which gets an alias
      {"AB      .MEM", "AB.MEM", DosError::None},    // blanks filling the name field
      {"NAME", "NAME", DosError::None},
      {"NAME.   ", "NAME", DosError::None},          // an all-blank extension
      {"name.", "NAME", DosError::None},
      {"MIXED.TXT", "Mixed.Txt", DosError::None},
      {"LONGFI~1.MEM", "LongFileName.mem", DosError::None},  // numbered in directory order
      {"longfi~2.mem", "longfile2.mem", DosError::None},
      {"XY~1.Z", "x.y.z", DosError::None},
      {"HASSPA~1.TXT", "has space.txt", DosError::None},
      {"Y757~1", "Y757.", DosError::None},
      {"LongFileName.mem", nullptr, DosError::FileNotFound},  // cut to LONGFILE.MEM
      {"MISSING.MEM", nullptr, DosError::FileNotFound},
      {"A*.MEM", nullptr, DosError::FileNotFound},
      {"", nullptr, DosError::FileNotFound},
      {"..", nullptr, DosError::FileNotFound},
      {".MEM", nullptr, DosError::FileNotFound},
      {"SUB", nullptr, DosError::AccessDenied},      // a directory
      {"..\\AB.MEM", nullptr, DosError::PathNotFound},
      {"../ab.mem", nullptr, DosError::PathNotFound},
      {"SUB\\X", nullptr, DosError::PathNotFound},
      {"C:AB.MEM", nullptr, DosError::PathNotFound},
      {"/etc/passwd", nullptr, DosError::PathNotFound},
  };
  for (const auto& c : cases) {
    DosError error = DosError::None;
    const std::string text = ReadThrough(c.dos_name, &error);
    EXPECT_EQ(error, c.error) << '"' << c.dos_name << '"';
    // A failing case has a null `contents`, which must not reach the comparison with a
    // std::string.
    if (c.contents) {
      EXPECT_EQ(text, c.contents) << '"' << c.dos_name << '"';
    }
  }
}

TEST_F(DosTest, ListsMatchesSortedByName) {
  for (const char* name : {"zz.mem", "ab.mem", "LongFileName.mem", "notes.txt", "MEM", "y757.txt", "Y757A",
                           "y75.txt", "y7570000.dat", "a.memo", ".hidden.mem"})
    tm.WriteFile(name, "x");
  tm.disk().MakeDirectory("DIR.MEM");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      // a.memo shows as A~1.MEM and matches like it, as under Windows.
      {"*.MEM", {"AB.MEM", "A~1.MEM", "DIR.MEM", "LONGFI~1.MEM", "ZZ.MEM"}},
      {"*.mem", {"AB.MEM", "A~1.MEM", "DIR.MEM", "LONGFI~1.MEM", "ZZ.MEM"}},
      {"Y757*.*", {"Y757.TXT", "Y7570000.DAT", "Y757A"}},
      {"*", {"MEM", "Y757A"}},                          // no extension given: none
      {"???.*", {"AB.MEM", "A~1.MEM", "DIR.MEM", "MEM", "Y75.TXT", "ZZ.MEM"}},  // ? also matches a blank
      {"??.MEM", {"AB.MEM", "ZZ.MEM"}},
      {"*.ME?", {"AB.MEM", "A~1.MEM", "DIR.MEM", "LONGFI~1.MEM", "ZZ.MEM"}},
      {"*.TX", {}},
      {"..\\*.*", {}},
  };
  // The order is by character code: '.' before '0' before 'A' puts Y757.TXT, Y7570000.DAT and
  // Y757A in that order, and 'B' before '~' puts AB.MEM ahead of A~1.MEM.
  for (const auto& c : cases) EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;
}

// Long names take the lowest free number of their row (the stem's first six
// characters and the extension), in host name order. Rows overlap once the
// number pushes the stem shorter (LONGNA~9, then LONGN~10), and a file that
// is called like an alias holds its number: each name still gets the alias
// it has always had for the same directory.
TEST_F(DosTest, AliasesTakeTheLowestFreeNumberOfTheirRow) {
  // The four spellings of DUP compete for one name. DUP.TXT is already a DOS name and keeps it;
  // the rest are numbered in host order, where capitals come before small letters and '+' before
  // '.': Dup.txt, dup+.txt, dup.txt. A plus sign does not reach the alias, and a stem of nothing
  // else becomes "_".
  std::vector<std::string> host_names = {"LONGN~12.TXT", "DUP.TXT", "dup.txt", "Dup.txt", "dup+.txt",
                                         "longname0.doc", "longname_without_ext", "~1.TXT", "+.txt",
                                         "++.txt", "a.b.c.d", "verylongextension.mem1", "LongFi~1.Mem"};
  // In host order 10 and 11 sort between 1 and 2, so longname10.txt is third and longname6.txt
  // ninth. longname7.txt then needs two digits and moves to the LONGN row, where 10 and 11 belong
  // to longn++ and longn+ and 12 to a real file, so it gets 13.
  for (int i = 0; i < 12; ++i) host_names.push_back("longname" + std::to_string(i) + ".txt");
  // '+' sorts before '.', so the name with the most plus signs comes first: eleven of them get
  // LONGN~1, three get LONGN~9 and a single one LONGN~11.
  for (int k = 1; k <= 11; ++k) host_names.push_back("longn" + std::string(static_cast<size_t>(k), '+') + ".txt");
  // Enough files for numbers of one, two and three digits. The stem gives up a character each time
  // so that the whole stays at eight: MANY-F~9, MANY-~10, MANY~100.
  for (int i = 0; i < 110; ++i) {
    // Adding 1000 and dropping the first digit pads with zeros (7 becomes "007"), so host name
    // order is also number order.
    const std::string number = std::to_string(1000 + i).substr(1);
    host_names.push_back("many-file-" + number + ".dat");
  }
  for (const std::string& name : host_names) tm.WriteFile(name, name);

  std::map<std::string, std::string> alias;
  // Keyed by host name, so the size check below shows that each file is listed, whatever alias it
  // was given.
  for (const auto& e : dos().List("*.*")) alias[e.host_name] = e.dos_name;
  ASSERT_EQ(alias.size(), host_names.size());
  const struct {
    const char* host;
    const char* dos;
  } cases[] = {
      {"DUP.TXT", "DUP.TXT"},          {"Dup.txt", "DUP~1.TXT"},        {"dup+.txt", "DUP~2.TXT"},
      {"dup.txt", "DUP~3.TXT"},        {"LongFi~1.Mem", "LONGFI~1.MEM"}, {"longname_without_ext", "LONGNA~1"},
      {"longname0.doc", "LONGNA~1.DOC"}, {"longname0.txt", "LONGNA~1.TXT"}, {"longname10.txt", "LONGNA~3.TXT"},
      {"longname6.txt", "LONGNA~9.TXT"}, {"longn+++++++++++.txt", "LONGN~1.TXT"}, {"longn++.txt", "LONGN~10.TXT"},
      {"longn+.txt", "LONGN~11.TXT"},  {"LONGN~12.TXT", "LONGN~12.TXT"}, {"longname7.txt", "LONGN~13.TXT"},
      {"longname9.txt", "LONGN~15.TXT"}, {"longn+++.txt", "LONGN~9.TXT"}, {"a.b.c.d", "ABC~1.D"},
      {"verylongextension.mem1", "VERYLO~1.MEM"}, {"++.txt", "_~1.TXT"}, {"+.txt", "_~2.TXT"},
      {"~1.TXT", "~1.TXT"},            {"many-file-000.dat", "MANY-F~1.DAT"}, {"many-file-008.dat", "MANY-F~9.DAT"},
      {"many-file-009.dat", "MANY-~10.DAT"}, {"many-file-098.dat", "MANY-~99.DAT"},
      {"many-file-099.dat", "MANY~100.DAT"}, {"many-file-109.dat", "MANY~110.DAT"},
  };
  for (const auto& c : cases) EXPECT_EQ(alias[c.host], c.dos) << c.host;
}

// The year and the minute are the first and last of the values given to SetStamp, so checking
// these two would show fields that had shifted.
TEST_F(DosTest, ListGivesSizesTimesAndKinds) {
  tm.disk().SetStamp({2026, 12, 20, 17, 4});
  tm.WriteFile("SIZE.BIN", std::string(1234, 'x'));
  tm.disk().MakeDirectory("SUB");
  const auto entries = dos().List("*.*");
  // Stops the test here if an entry is missing, before the indexing below. The entries come
  // sorted, so SIZE.BIN is first and SUB second.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].base, "SIZE");
  EXPECT_EQ(entries[0].ext, "BIN");
  EXPECT_EQ(entries[0].size, 1234u);
  EXPECT_EQ(entries[0].modified.year, 2026);
  EXPECT_EQ(entries[0].modified.minute, 4);
  EXPECT_FALSE(entries[0].directory);
  EXPECT_EQ(entries[1].dos_name, "SUB");
  EXPECT_TRUE(entries[1].directory);
}

// Opening one file twice gives two separate handles. A read past the end is not an error: asking
// for 8 bytes of a 3-byte file returns 3 and then 0, while -1 is kept for failures and sets
// `error`.
TEST_F(DosTest, HandlesAreCheckedAndReused) {
  tm.WriteFile("A.TXT", "abc");
  const auto first = dos().Open("A.TXT");
  const auto second = dos().Open("A.TXT");
  ASSERT_EQ(first.error, DosError::None);
  // Handles 0 to 4 are the standard devices in DOS, so a program's own files start at 5.
  EXPECT_GE(first.handle, 5);
  EXPECT_NE(first.handle, second.handle);
  uint8_t buffer[8];
  DosError error = DosError::None;
  EXPECT_EQ(dos().Read(first.handle, buffer, 8, &error), 3);
  EXPECT_EQ(dos().Read(first.handle, buffer, 8, &error), 0);  // the end
  EXPECT_EQ(dos().Close(first.handle), DosError::None);
  EXPECT_EQ(dos().Close(first.handle), DosError::InvalidHandle);
  EXPECT_EQ(dos().Read(first.handle, buffer, 8, &error), -1);
  EXPECT_EQ(error, DosError::InvalidHandle);
  // The second handle is still open, so the lowest free number is the one just closed.
  EXPECT_EQ(dos().Open("A.TXT").handle, first.handle);
}

// None of the handles is closed, so each pass uses up one more. The bound of 40 ends the loop even
// if the limit is never met, and the check then fails with None.
TEST_F(DosTest, RunsOutOfHandlesLikeDos) {
  tm.WriteFile("A.TXT", "abc");
  DosError last = DosError::None;
  for (int i = 0; i < 40 && last == DosError::None; ++i) last = dos().Open("A.TXT").error;
  EXPECT_EQ(last, DosError::TooManyOpenFiles);
}

// Delete finds files by DOS name as Open does, so NOTES removes the host file "notes". Its
// refusals leave the disk as it was, which is why the file or directory is looked up again after
// them.
TEST_F(DosTest, DeletesFilesAndOnlyFiles) {
  tm.WriteFile("notes", "old");
  tm.WriteFile("OPEN.TXT", "x");
  tm.disk().MakeDirectory("SUB");

  EXPECT_EQ(dos().Delete("NOTES"), DosError::None);
  EXPECT_FALSE(tm.FileExists("notes"));
  EXPECT_EQ(dos().Delete("NOTES"), DosError::FileNotFound);
  EXPECT_EQ(dos().Delete("SUB"), DosError::AccessDenied);
  EXPECT_TRUE(tm.FileExists("SUB"));
  EXPECT_EQ(dos().Delete("..\\OPEN.TXT"), DosError::PathNotFound);

  // A file still open is not pulled away from its reader.
  const auto opened = dos().Open("OPEN.TXT");
  // The refusal depends only on the open handle: once it is closed, the same call succeeds.
  EXPECT_EQ(dos().Delete("OPEN.TXT"), DosError::SharingViolation);
  EXPECT_TRUE(tm.FileExists("OPEN.TXT"));
  dos().Close(opened.handle);
  EXPECT_EQ(dos().Delete("OPEN.TXT"), DosError::None);
}

// ErrorMessage is static and needs no machine, so this is a plain TEST without the fixture.
TEST(DosErrorMessageTest, TextsTheProgramReports) {
  struct Case {
    DosError error;
    const char* message;
  } cases[] = {
      {DosError::FileNotFound, "File not found"},
      {DosError::PathNotFound, "Path not found"},
      {DosError::SharingViolation, "File already open"},
      {DosError::AccessDenied, "Path/File access error"},
      {DosError::InvalidFunction, "Illegal function call"},
      {DosError::InsufficientMemory, "Out of memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(pc::Dos::ErrorMessage(c.error), c.message);
}

// Sizes are in paragraphs of 16 bytes, and blocks cost nothing beyond their own size: 0x100 less
// two blocks of 0x40 leaves exactly 0x80. A request for 0x81 therefore fails by one paragraph and
// takes nothing, while 0x80 fits and leaves zero.
TEST_F(DosTest, MemoryBlocksWithinTheLimit) {
  dos().SetMemoryLimit(0x100);
  EXPECT_EQ(dos().FreeParagraphs(), 0x100u);
  const auto a = dos().Allocate(0x40);
  const auto b = dos().Allocate(0x40);
  ASSERT_TRUE(a && b);
  // Block addresses are segments, which also count paragraphs, so they can be compared with sizes
  // directly.
  EXPECT_GE(*b, *a + 0x40);  // no overlap
  EXPECT_EQ(dos().FreeParagraphs(), 0x80u);
  EXPECT_FALSE(dos().Allocate(0x81));  // short of memory
  const auto c = dos().Allocate(0x80);
  ASSERT_TRUE(c);
  EXPECT_EQ(dos().FreeParagraphs(), 0u);
  EXPECT_FALSE(dos().Allocate(1));

  EXPECT_TRUE(dos().Free(*a));
  EXPECT_FALSE(dos().Free(*a));  // not a block any more
  EXPECT_EQ(dos().FreeParagraphs(), 0x40u);
  // With the limit used up, only the hole left by `a` is free, and it is exactly the size asked
  // for.
  const auto again = dos().Allocate(0x40);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *a);  // the hole is used again
}

TEST_F(DosTest, PlentyOfMemoryByDefault) {
  // The serial link's two rings of 64 KiB fit.
  EXPECT_TRUE(dos().Allocate(0x1000));
  // 0x1000 paragraphs of 16 bytes are 64 KiB. After both blocks, room for at least one more has to
  // remain.
  EXPECT_TRUE(dos().Allocate(0x1000));
  EXPECT_GE(dos().FreeParagraphs(), 0x1000u);
}

// ReadKeyNoEcho returns one byte per call. An extended key gives 0 first and its scan code on the
// next call, so five keys make seven bytes. A character code of 0xE0 marks an extended key only
// when the scan code is not zero: grey Up gives 0 and 0x48, but 224 from the numeric pad comes
// through as a single byte.
TEST_F(DosTest, ConsoleInputGivesExtendedKeysInTwoHalves) {
  tm.KeyAt(0, keys::Char('a'));
  tm.KeyAt(0, keys::F(1));
  tm.KeyAt(0, {0x48, 0xE0});  // grey Up
  tm.KeyAt(0, {0, 0xE0});     // character 224 from the numeric pad
  tm.KeyAt(0, keys::Enter());
  const uint8_t expected[] = {'a', 0, 59, 0, 0x48, 0xE0, 13};
  for (const uint8_t e : expected) EXPECT_EQ(dos().ReadKeyNoEcho(), e);
  EXPECT_TRUE(tm.machine().keyboard().BufferEmpty());
}

TEST_F(DosTest, ConsoleInputWaitsForAKey) {
  tm.KeyAt(2 * testsupport::kSecond, keys::Char('z'));
  EXPECT_EQ(dos().ReadKeyNoEcho(), 'z');
  // The clock is virtual and stands exactly at the time of the key: the wait neither returns early
  // nor runs past it.
  EXPECT_EQ(tm.host().Now(), 2 * testsupport::kSecond);
}

// The text passes through the teletype rules: carriage return and line feed move to the start of
// row 2 and the bell only sounds, so D follows C directly and the cursor ends in column 3.
TEST_F(DosTest, WritesTextAsTeletype) {
  dos().WriteText("AB\r\nC\aD");
  EXPECT_EQ(tm.Row(1).substr(0, 3), "AB ");
  EXPECT_EQ(tm.Row(2).substr(0, 3), "CD ");  // the bell takes no cell
  EXPECT_EQ(tm.host().bells(), 1);
  EXPECT_EQ(tm.CursorRow(), 2);
  EXPECT_EQ(tm.CursorColumn(), 3);
}

// The hooks hold `order` by reference, and the machine, a fixture member, outlives it, so they
// have to run within the test body. After the first exit they are used up, and a second Exit adds
// nothing to `order`.
TEST_F(DosTest, ExitRunsTheHooksOnceInReverseOrder) {
  std::vector<int> order;
  dos().AddExitHook([&] { order.push_back(1); });
  dos().AddExitHook([&] { order.push_back(2); });
  const auto result = tm.Run([&] { dos().Exit(3); });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  tm.Run([&] { dos().Exit(0); });
  EXPECT_EQ(order.size(), 2u);
}

// Removal goes by the number AddExitHook returned. Taking out the middle hook leaves the others in
// their reverse order, and removing the same number twice does no harm.
TEST_F(DosTest, AHookTakenOutDoesNotRun) {
  std::vector<int> order;
  dos().AddExitHook([&] { order.push_back(1); });
  const int second = dos().AddExitHook([&] { order.push_back(2); });
  dos().AddExitHook([&] { order.push_back(3); });
  dos().RemoveExitHook(second);
  dos().RemoveExitHook(second);  // again: nothing
  tm.Run([&] { dos().Exit(0); });
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
}

// An open file is not deleted, except by an exit hook: the program's end
// (here the fatal report of a read cut short) closes it first, as DOS
// closes the files of a program that ends.
TEST_F(DosTest, AnOpenFileIsDeletedOnlyWhileTheProgramEnds) {
  tm.WriteFile("SCRATCH", "x");
  const auto opened = dos().Open("SCRATCH");
  ASSERT_EQ(opened.error, DosError::None);
  EXPECT_EQ(dos().Delete("SCRATCH"), DosError::SharingViolation);
  // Starts with a value that Delete is not expected to give, so a hook that never ran would show
  // up as a failure.
  DosError at_end = DosError::InvalidFunction;
  dos().AddExitHook([&] { at_end = dos().Delete("SCRATCH"); });
  tm.KeyAt(100 * testsupport::kMs, keys::Char('x'));  // "Hit any key to return to system"
  const auto result = tm.Run([&] { dos().FatalError("Input past end of file", "Test SCRATCH"); });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(at_end, DosError::None);
  EXPECT_FALSE(tm.FileExists("SCRATCH"));
  // The program's end closed the file and gave up its handle, so the old number is no longer
  // valid.
  EXPECT_EQ(dos().Close(opened.handle), DosError::InvalidHandle);
}

// A termination by signal still runs the exit hooks, but reports the signal number with a status
// of 0, where Exit reports its status with a signal of 0.
TEST_F(DosTest, TerminateCarriesTheSignal) {
  int hooks = 0;
  dos().AddExitHook([&] { ++hooks; });
  const auto result = tm.Run([&] { dos().Terminate(15); });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.signal, 15);
  EXPECT_EQ(hooks, 1);
}

// The request comes in at one second, while the program is still inside Pause. It makes no exit
// call of its own: the wait notices the request and ends the program through the hooks, as
// Terminate does.
TEST_F(DosTest, ATerminationRequestEndsTheProgramAtTheNextService) {
  int hooks = 0;
  dos().AddExitHook([&] { ++hooks; });
  tm.host().At(testsupport::kSecond, [&] { tm.host().RequestTermination(2); });
  const auto result = tm.Run([&] { pc::Pause(tm.machine(), 3); });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.signal, 2);
  EXPECT_EQ(hooks, 1);
}

// Builds the machine directly in order to choose its configuration; the host is declared first so
// that it outlives the machine using it. The command tail keeps its leading blank, variable names
// match in either case, and an unset variable gives no value rather than an empty one.
TEST(DosProcessTest, CommandTailAndEnvironment) {
  testsupport::VirtualHost host;
  pc::MachineConfig config;
  config.mouse = false;
  config.command_tail = " /COM2";
  config.environment = {{"COMSPEC", "C:\\COMMAND.COM"}};
  pc::Machine machine(host, config);
  EXPECT_EQ(machine.dos().command_tail(), " /COM2");
  EXPECT_EQ(machine.dos().GetEnv("COMSPEC"), "C:\\COMMAND.COM");
  EXPECT_EQ(machine.dos().GetEnv("comspec"), "C:\\COMMAND.COM");
  EXPECT_FALSE(machine.dos().GetEnv("PATH"));
}

}  // namespace

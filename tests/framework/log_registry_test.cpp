// get-log-settings and the registry service, answered from the settings file.
#include <string.h>

#include "morfab_fixture.h"
#include "os/os.h"
#include "support/test_support.h"

namespace morfab_test {
namespace {

// Clears the records before each test, so records[0] is the first request the test itself makes.
class LogSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Loaded().create, nullptr);
    Loaded().clear_records();
  }
  // Asks with flag words and a settings pointer that start as garbage, so a
  // value the stand-in does not write shows.
  int Ask(uint32_t* debugger, uint32_t* file, varno::LogSettings** settings) {
    *debugger = 0xDEAD;
    *file = 0xBEEF;
    *settings = reinterpret_cast<varno::LogSettings*>(uintptr_t{1});
    return Loaded().Factory()->GetLogSettings("", 1389, debugger, file, settings);
  }
};

TEST_F(LogSettingsTest, FlagsAndOpenFileFromTheSettings) {
  // A name of its own per run in this process: the stand-in keeps every log
  // file it opened. The same names come back in the next process, which
  // removes them first.
  static int run = 0;
  const std::string log_name = "morfab_test_log_" + std::to_string(run++) + ".log";
  // The settings carry only the bare file name, while the test reads it back from the program's
  // folder, so a relative name has to be resolved against that folder.
  const std::string log_path = test_support::ProgramFile(log_name);
  test_support::RemoveFile(log_path);
  // One flag word is decimal and the other hexadecimal: 0x6 must be read as 6.
  SettingsFile settings("[Log]\nDebuggerFlags=2\nFileFlags=0x6\nFile=" + log_name + "\n");
  uint32_t debugger, file;
  varno::LogSettings* record;
  EXPECT_EQ(Ask(&debugger, &file, &record), 1);
  EXPECT_EQ(debugger, 2u);
  EXPECT_EQ(file, 6u);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->lock, nullptr);
  // A file of -1 means that no log file is open.
  ASSERT_NE(record->file, -1);

  // The lock is the OS layer's re-entrant lock and the file appends.
  auto* lock = static_cast<OsLock*>(record->lock);
  os_lock_enter(lock);
  // Entering a second time on the same thread would hang if the lock were not re-entrant. Each
  // enter is matched by a leave further down.
  os_lock_enter(lock);
  // Starts at a value other than 0, so the check below proves that the call wrote it.
  int error = -1;
  int written = 0;
  EXPECT_EQ(os_file_seek_end(record->file, &error), OS_OK);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(os_file_write(record->file, "one\n", 4, &written), OS_OK);
  EXPECT_EQ(written, 4);
  os_lock_leave(lock);
  os_lock_leave(lock);

  // A second request hands over the same open file: opened once, kept open.
  varno::LogSettings* again;
  Ask(&debugger, &file, &again);
  EXPECT_EQ(again, record);
  // The writer moves to the end before each write: "one" and its line break take 4 bytes, so the
  // second text starts at offset 4.
  EXPECT_EQ(os_file_seek_end(again->file, &error), OS_OK);
  EXPECT_EQ(os_file_write(again->file, "two\n", 4, &written), OS_OK);
  EXPECT_EQ(written, 4);
  // The file is read while the handle is still open, so both writes must have reached it without a
  // close.
  EXPECT_EQ(test_support::ReadFile(log_path), "one\ntwo\n");
  // A lower bound, because files opened by earlier runs in this process stay open and count as
  // well.
  EXPECT_GE(Loaded().Stats().log_files_open, 1);

  std::vector<MorfabRecord> records = Loaded().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, MORFAB_RECORD_LOG_SETTINGS);
  EXPECT_EQ(records[0].id, 1389);
  EXPECT_EQ(records[0].pointer, reinterpret_cast<uintptr_t>(record));
  test_support::RemoveFile(log_path);  // POSIX only; the open Windows handle keeps it
}

TEST_F(LogSettingsTest, AbsentSettingsGiveZeroFlagsAndNoRecord) {
  // The third case also shows that section and key names are matched without regard to case. In
  // the fourth the flags still arrive although the file cannot be opened, so flags and record do
  // not depend on each other.
  struct Case {
    const char* what;
    const char* contents;  // null: no settings file at all
    uint32_t debugger;
    uint32_t file;
  };
  const Case cases[] = {
      {"no file", nullptr, 0, 0},
      {"no keys", "[Other]\nDebuggerFlags=2\n", 0, 0},
      {"flags without a log file", "[log]\ndebuggerflags=1\nFILEFLAGS=4\n", 1, 4},
      {"log file that cannot be opened",
       "[Log]\nFileFlags=2\nFile=no_such_directory_morfab\\x.log\n", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds the settings for one pass of the loop and stays empty in the case that has no file.
    std::unique_ptr<SettingsFile> settings;
    if (c.contents != nullptr) {
      settings.reset(new SettingsFile(c.contents));
    } else {
      SetSettingsVariable(test_support::ProgramFile("morfab_no_such_file.ini"));
    }
    uint32_t debugger, file;
    varno::LogSettings* record;
    // The answer is 1 even when nothing was found, so a caller has to test the record for null and
    // cannot go by the result.
    EXPECT_EQ(Ask(&debugger, &file, &record), 1);
    EXPECT_EQ(debugger, c.debugger);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(record, nullptr);
  }
  // Null pointers are skipped.
  EXPECT_EQ(Loaded().Factory()->GetLogSettings(nullptr, 0, nullptr, nullptr, nullptr), 1);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Loaded().create, nullptr); }
  // The cast is unchecked, so the holder must be one made for id 991.
  static varno::IRegistryService* Registry(const ServiceHolder& holder) {
    return static_cast<varno::IRegistryService*>(holder.get());
  }
};

TEST_F(RegistryTest, RootPathFromTheSettings) {
  SettingsFile settings("[Registry]\nRootPath=C:\\Games\\Client\n");
  ServiceHolder holder(991);
  ASSERT_NE(holder.get(), nullptr);
  varno::IRegistryService* registry = Registry(holder);
  uintptr_t key = 0;
  ASSERT_NE(registry->OpenKey(0x3FFFFFF4u, "varno_rootpath", 1, 0x3FFFFFF4u, &key), 0);
  // A key handed out is never 0 here, which lets the tests use 0 to mean that none was given.
  EXPECT_NE(key, 0u);
  char value[260] = {};
  int type = 1;
  // Goes in as the room in the buffer and comes out as the bytes needed, closing zero included:
  // the path has 15 characters, so 16.
  int size = 260;
  ASSERT_NE(registry->QueryValue(key, "varno_rootpath_data", &type, value, &size), 0);
  EXPECT_STREQ(value, "C:\\Games\\Client");
  EXPECT_EQ(size, 16);
  EXPECT_EQ(type, 1);

  // Exactly the room needed, then one less: untouched, with the size needed.
  char exact[16];
  memset(exact, '#', sizeof exact);
  // Set again because every query may overwrite it.
  size = 16;
  EXPECT_NE(registry->QueryValue(key, "varno_rootpath_data", &type, exact, &size), 0);
  EXPECT_STREQ(exact, "C:\\Games\\Client");
  char short_room[15];
  memset(short_room, '#', sizeof short_room);
  // The 15 characters would fit but the closing zero would not, so the query is refused. It
  // reports 16, and a caller can try again with that much room.
  size = 15;
  EXPECT_EQ(registry->QueryValue(key, "varno_rootpath_data", &type, short_room, &size), 0);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(short_room[0], '#');
}

TEST_F(RegistryTest, RefusedRequests) {
  SettingsFile settings("[Registry]\nRootPath=/opt/game\n");
  ServiceHolder holder(991);
  ASSERT_NE(holder.get(), nullptr);
  varno::IRegistryService* registry = Registry(holder);
  uintptr_t key = 0;
  // This request and the next three each spoil one argument of a valid call: the root, the name, a
  // null name and a null place for the key. None of them may write the key.
  EXPECT_EQ(registry->OpenKey(0x80000002u, "varno_rootpath", 1, 0x3FFFFFF4u, &key), 0);
  EXPECT_EQ(registry->OpenKey(0x3FFFFFF4u, "varno_root", 1, 0x3FFFFFF4u, &key), 0);
  EXPECT_EQ(registry->OpenKey(0x3FFFFFF4u, nullptr, 1, 0x3FFFFFF4u, &key), 0);
  EXPECT_EQ(registry->OpenKey(0x3FFFFFF4u, "varno_rootpath", 1, 0x3FFFFFF4u, nullptr), 0);
  EXPECT_EQ(key, 0u);
  // The same name in capitals is accepted, so names are compared without regard to case.
  ASSERT_NE(registry->OpenKey(0x3FFFFFF4u, "VARNO_ROOTPATH", 1, 0x3FFFFFF4u, &key), 0);
  char value[260] = {};
  int type = 1;
  int size = 260;
  // A number that was not handed out must be refused, even right next to one that was.
  EXPECT_EQ(registry->QueryValue(key + 1, "varno_rootpath_data", &type, value, &size), 0);
  EXPECT_EQ(registry->QueryValue(key, "other", &type, value, &size), 0);
  EXPECT_EQ(registry->QueryValue(key, "varno_rootpath_data", &type, nullptr, &size), 0);
  EXPECT_EQ(registry->QueryValue(key, "varno_rootpath_data", &type, value, nullptr), 0);
  size = 0;
  EXPECT_EQ(registry->QueryValue(key, "varno_rootpath_data", &type, value, &size), 0);
  // The buffer began as zeros, so an empty text shows that none of the refused queries wrote to
  // it.
  EXPECT_STREQ(value, "");
  size = 260;
  // A null type pointer is allowed, unlike a null buffer or a null size.
  EXPECT_NE(registry->QueryValue(key, "varno_rootpath_data", nullptr, value, &size), 0);
  EXPECT_STREQ(value, "/opt/game");

  // A key handle of one registry service means nothing to another.
  ServiceHolder other(991);
  ASSERT_NE(other.get(), nullptr);
  // The query before left size at what the path needs, so the refusal comes from the foreign key
  // and not from lack of room.
  EXPECT_EQ(Registry(other)->QueryValue(key, "varno_rootpath_data", &type, value, &size), 0);
}

TEST_F(RegistryTest, AbsentKeyOrValueBySettings) {
  // An empty RootPath counts as absent and the key does not open. With ValueAbsent the key opens,
  // and only the query fails.
  struct Case {
    const char* contents;
    int opens;
  };
  const Case cases[] = {
      {"[Registry]\n", 0},
      {"[Registry]\nRootPath=\n", 0},
      {"[Registry]\nRootPath=C:\\x\nKeyAbsent=1\n", 0},
      {"[Registry]\nRootPath=C:\\x\nValueAbsent=1\n", 1},
  };
  ServiceHolder holder(991);
  ASSERT_NE(holder.get(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Changes in each pass while the same service lives on, so the service must read the settings
    // at each request and not once at its creation.
    SettingsFile settings(c.contents);
    uintptr_t key = 0;
    int opened = Registry(holder)->OpenKey(0x3FFFFFF4u, "varno_rootpath", 1, 0x3FFFFFF4u, &key);
    // Compared as yes or no, because success is only known to be non-zero.
    EXPECT_EQ(opened != 0, c.opens != 0);
    if (opened == 0) continue;
    char value[260] = {};
    int type = 1;
    int size = 260;
    EXPECT_EQ(Registry(holder)->QueryValue(key, "varno_rootpath_data", &type, value, &size), 0);
    EXPECT_STREQ(value, "");
  }
}

}  // namespace
}  // namespace morfab_test

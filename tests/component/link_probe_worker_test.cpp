// CLinkProbe on its worker thread: the settings of config\Service.ini, the
// start of the host lookup, the lookup's answers, and Run.
#include <string>
#include <thread>

#include "component_fixture.h"
#include "module/framework_refs.h"
#include "os/os.h"
#include "support/failing_alloc.h"
#include "support/special_path.h"
#include "support/test_support.h"

namespace lptest {
namespace {

using linkprobe::LinkProbeState;

// Enter runs the worker's first step by hand on the test's thread, so the settings have been read
// and a possible lookup asked for when it returns. Tests that need a worker of their own set
// kThreadReal and do not use Enter.
class LinkProbeWorkerTest : public ComponentTest {
 protected:
  // Create, Initialize and run OnThreadEntry with the given settings.
  void Enter(const std::string& settings) {
    WriteSettings(settings);
    // A failed ASSERT here leaves only Enter; the calling test goes on.
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    ClearCapture();
    ASSERT_EQ(Fake()->ThreadEntry(), 1);
  }
  LinkProbeState State() {
    LinkProbeState state{};
    Probe(component_)->CopyState(&state);
    return state;
  }
  QOSRep Report() {
    QOSRep report{};
    Probe(component_)->CopyReportBody(&report);
    return report;
  }
};

// A number of 0 counts as unset and takes the default, 115 or 8000, while -3 and 70000 are kept as
// read. Section and key names match whatever their letter case. No row has a [Service] section, so
// the integer count stays 0.
TEST_F(LinkProbeWorkerTest, SettingsAndTheirDefaults) {
  const std::string fallback = linkprobe::kDefaultServerAddress;
  struct Case {
    const char* settings;
    int32_t business_id;
    int32_t port;
    std::string game_server;
    int32_t qos_id;
  } cases[] = {
      {"", 115, 8000, fallback, 0},  // no file at all
      {"[XQosCfg]\nid=0\nport=0\n", 115, 8000, fallback, 0},
      {"[XQosCfg]\nid=77\nport=9001\ngamesvrip=10.0.0.9\nQosID=12\n", 77, 9001, "10.0.0.9", 12},
      {"[xqoscfg]\nID=-3\nPORT=70000\n", -3, 70000, fallback, 0},
      {"[XQosCfg]\ngamesvrip=\"   \"\n", 115, 8000, fallback, 0},  // spaces only: blank
      {"[XQosCfg]\ngamesvrip=\"\t\"\n", 115, 8000, "\t", 0},       // a tab is not blank
      {"[Other]\nid=5\nport=1234\n", 115, 8000, fallback, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Enter(c.settings);
    LinkProbeState state = State();
    EXPECT_EQ(state.business_id, c.business_id);
    EXPECT_EQ(state.server_port, c.port);
    EXPECT_EQ(state.game_server, c.game_server);
    QOSRep report = Report();
    EXPECT_EQ(report.BusinessID, c.business_id);
    EXPECT_EQ(report.QosList[0].QosID, c.qos_id);
    EXPECT_EQ(report.QosList[0].AppendDesc.Comm.IntNum, 0);
    ReleaseComponent();
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
  }
}

// The worker stores the id by calling SetData(1, 7) itself, which explains the trace lines. The
// count becomes 1 + 1 = 2, so integer 0 is counted although nothing set it.
TEST_F(LinkProbeWorkerTest, ServiceIdGoesToTheSecondIntegerThroughSetData) {
  Enter("[Service]\nid=7\n");
  QOSAppendDescComm comm = Report().QosList[0].AppendDesc.Comm;
  EXPECT_EQ(comm.IntNum, 2);
  EXPECT_EQ(comm.IntList[1], 7);
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_SetData"),
            (std::vector<std::string>{"[CLinkProbe]_SetData nIndex=1 data=7",
                                      "[CLinkProbe]_SetData IntNum=2"}));
}

// Zero reads as no id: SetData is not called, so the count stays 0 instead of becoming 2 with a
// zero in slot 1.
TEST_F(LinkProbeWorkerTest, ServiceIdZeroSetsNothing) {
  Enter("[Service]\nid=0\n");
  EXPECT_EQ(Report().QosList[0].AppendDesc.Comm.IntNum, 0);
  EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_SetData").empty());
}

TEST_F(LinkProbeWorkerTest, LookupStartsWithTheHostNameAsRead) {
  Enter("[XQosCfg]\ndns=qos.example.test\n");
  EXPECT_EQ(Traces(),
            std::vector<std::string>{"[CLinkProbe]_OnThreadEntry Lookup host qos.example.test"});
  EXPECT_EQ(Fake()->Count(fakemorfab::kAddListener), 1);
  EXPECT_EQ(Fake()->Count(fakemorfab::kLookup), 1);
  char name[260] = {};
  Fake()->LastLookupName(name, sizeof(name));
  EXPECT_STREQ(name, "qos.example.test");
  EXPECT_EQ(State().lookup_finished, 0);
}

// Three ways to have no lookup: no dns key, a blank one, and a framework that offers no lookup
// service. The line ends with the name as read, so the first stops after "err " and the second has
// three more spaces.
TEST_F(LinkProbeWorkerTest, NoLookupWithoutAHostNameOrAService) {
  struct Case {
    const char* settings;
    int offered;
    const char* line;
  } cases[] = {
      {"[XQosCfg]\nid=1\n", fakemorfab::kOfferAll, "[CLinkProbe]_OnThreadEntry Lookup host err "},
      {"[XQosCfg]\ndns=\"   \"\n", fakemorfab::kOfferAll,
       "[CLinkProbe]_OnThreadEntry Lookup host err    "},
      {"[XQosCfg]\ndns=qos.example\n", fakemorfab::kOfferThread | fakemorfab::kOfferRegistry,
       "[CLinkProbe]_OnThreadEntry Lookup host err qos.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Fake()->SetOffered(c.offered);
    Enter(c.settings);
    EXPECT_EQ(Traces(), std::vector<std::string>{c.line});
    EXPECT_EQ(Fake()->Count(fakemorfab::kLookup), 0);
    // The component stays waiting: Run takes nothing, ever.
    component_->StartReport();
    ClearCapture();
    ASSERT_EQ(Fake()->ThreadRun(3), 1);
    EXPECT_TRUE(Traces().empty());
    // The create event from Initialize and the report just asked for.
    EXPECT_EQ(Probe(component_)->QueuedEvents(), 2);
    ReleaseComponent();
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
  }
}

TEST_F(LinkProbeWorkerTest, LookupSuccessPicksTheAddressAtTheTickModuloTheCount) {
  Enter("[XQosCfg]\ndns=qos.example\n");
  const uint32_t addresses[3] = {Address("127.0.0.11"), Address("127.0.0.12"),
                                 Address("127.0.0.13")};
  const char* texts[3] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  ClearCapture();
  uint32_t before = os_tick_ms();
  ASSERT_EQ(Fake()->FireSuccess(addresses, 3), 1);
  uint32_t after = os_tick_ms();
  LinkProbeState state = State();
  EXPECT_EQ(state.lookup_finished, 1);
  std::string picked = state.qos_server;
  if (before % 3 == after % 3) {
    EXPECT_EQ(picked, texts[before % 3]);
  } else {
    EXPECT_TRUE(picked == texts[before % 3] || picked == texts[after % 3]) << picked;
  }
  EXPECT_EQ(Traces(), (std::vector<std::string>{"[CLinkProbe]_OnHostLookupSuccess",
                                                "[CLinkProbe]_OnHostLookupSuccess ip=" + picked}));
}

// A failed lookup also counts as finished, so Run can go on, now with the built-in address. The
// error code appears in the trace.
TEST_F(LinkProbeWorkerTest, LookupFailureUsesTheBuiltInAddress) {
  Enter("[XQosCfg]\ndns=qos.example\n");
  ClearCapture();
  ASSERT_EQ(Fake()->FireFail(-42), 1);
  LinkProbeState state = State();
  EXPECT_EQ(state.lookup_finished, 1);
  EXPECT_STREQ(state.qos_server, linkprobe::kDefaultServerAddress);
  EXPECT_EQ(Traces(), std::vector<std::string>{"[CLinkProbe]_OnHostLookupFail nErrorCode=-42"});
}

// A count of 0 would make the pick's modulo divide by zero, and a null list has nothing to read,
// so either one alone leads to the built-in address. Unlike FireFail, this path still writes the
// ip= line.
TEST_F(LinkProbeWorkerTest, LookupSuccessWithoutAddressesIsAFailure) {
  const uint32_t one = Address("127.0.0.11");
  struct Case {
    const uint32_t* addresses;
    uint32_t count;
  } cases[] = {{&one, 0}, {nullptr, 3}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Enter("[XQosCfg]\ndns=qos.example\n");
    ClearCapture();
    ASSERT_EQ(Fake()->FireSuccess(c.addresses, c.count), 1);
    LinkProbeState state = State();
    EXPECT_EQ(state.lookup_finished, 1);
    EXPECT_STREQ(state.qos_server, linkprobe::kDefaultServerAddress);
    EXPECT_EQ(Traces(),
              (std::vector<std::string>{"[CLinkProbe]_OnHostLookupSuccess",
                                        "[CLinkProbe]_OnHostLookupSuccess Error no address count=" +
                                            std::to_string(c.count),
                                        "[CLinkProbe]_OnHostLookupSuccess ip=" +
                                            std::string(linkprobe::kDefaultServerAddress)}));
    ReleaseComponent();
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
  }
}

// The worker ends before the leftover events are counted, so OnThreadExit's line comes first.
// Removing the listener matters because the lookup is still open: a late answer must not call into
// a released component.
TEST_F(LinkProbeWorkerTest, ThreadExitWritesItsLineAndReleaseRemovesTheListener) {
  Enter("[XQosCfg]\ndns=qos.example\n");
  ASSERT_EQ(Fake()->ListenerCount(), 1);
  ClearCapture();
  ReleaseComponent();
  // The lookup never ended, so the create event is still queued.
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "[CLinkProbe]_OnThreadExit",
                          "[CLinkProbe]_Uninitialize Error queued events dropped size=1 reports=0 "
                          "refused=0",
                      }));
  EXPECT_EQ(Fake()->ListenerCount(), 0);
  EXPECT_EQ(Fake()->Count(fakemorfab::kRemoveListener), 1);
  EXPECT_EQ(Fake()->Count(fakemorfab::kThreadStop), 1);
  EXPECT_EQ(Fake()->LastStopLimit(), 500);
}

// A Release that closes the lookup gate while the worker is still reading
// its settings: no lookup starts, so the worker does not say it starts one.
TEST_F(LinkProbeWorkerTest, NoLookupLineOnceReleaseHasClosedTheGate) {
  WriteSettings("[XQosCfg]\ndns=qos.example\n[Service]\nid=7\n");
  Fake()->SetThreadMode(fakemorfab::kThreadReal, 1);
  HoldTrace("[CLinkProbe]_SetData nIndex=1");  // the worker, inside OnThreadEntry
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(component_->Initialize(), 1);
  ASSERT_TRUE(WaitHeld(5000));
  linkprobe::ILinkProbe* probe = component_;
  component_ = nullptr;
  std::thread releaser([probe] { probe->Release(1); });
  // The stop is asked for after the gate is closed.
  while (Fake()->Count(fakemorfab::kThreadStop) == 0) std::this_thread::yield();
  ReleaseHeldTrace();
  releaser.join();
  EXPECT_EQ(Fake()->Count(fakemorfab::kLookup), 0);
  EXPECT_EQ(Fake()->Count(fakemorfab::kAddListener), 0);
  EXPECT_TRUE(TracesStartingWith("[CLinkProbe]_OnThreadEntry Lookup host").empty());
  EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnThreadExit").size(), 1u);
}

#if defined(LINKPROBE_FAILING_ALLOC)
// Reads of config\Service.ini that run out of memory take the file for a
// missing one: the worker says so once, with why, and takes the defaults.
// Only allocations of the file's size fail (the file is padded past them),
// so the rest of the worker's start is left alone.
TEST_F(LinkProbeWorkerTest, SettingsReadWithoutMemoryAreSaidToReadAsMissing) {
  const std::string settings = "[XQosCfg]\nid=77\nport=9001\n" + std::string(64 * 1024, ';');
  const std::string path = RootDirectory() + "\\config\\Service.ini";
  for (bool out_of_memory : {false, true}) {
    SCOPED_TRACE(out_of_memory ? "out of memory" : "memory enough");
    WriteSettings(settings);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    ClearCapture();
    {
      test_support::FailingAllocations failing(out_of_memory ? 32 * 1024 : SIZE_MAX);
      ASSERT_EQ(Fake()->ThreadEntry(), 1);
    }
    const LinkProbeState state = State();
    EXPECT_EQ(state.business_id, out_of_memory ? 115 : 77);
    EXPECT_EQ(state.server_port, out_of_memory ? 8000 : 9001);
    const std::vector<std::string> said =
        TracesStartingWith("[CLinkProbe]_OnThreadEntry Settings file ");
    if (out_of_memory) {
      EXPECT_EQ(said, std::vector<std::string>{"[CLinkProbe]_OnThreadEntry Settings file " + path +
                                               " read as missing: out of memory"});
    } else {
      EXPECT_TRUE(said.empty());
    }
    ReleaseComponent();
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
  }
}
#endif

// Settings that are no regular file read as a missing file: the worker
// neither waits on them nor reads them without end, takes the defaults, and
// Release returns.
TEST_F(LinkProbeWorkerTest, SettingsThatAreNoFileReadAsMissing) {
  using test_support::SpecialPath;
  const std::string suffix = "\\config\\Service.ini";
  const std::string settings = RootDirectory() + suffix;
  for (int kind :
       {-1, int{SpecialPath::kFolder}, int{SpecialPath::kNamedPipe}, int{SpecialPath::kDevice}}) {
    // -1: a file over 1 MiB, whose settings would be read if it were.
    const bool over_cap = kind < 0;
    SCOPED_TRACE(over_cap ? "a file over 1 MiB"
                          : SpecialPath::NameOf(static_cast<SpecialPath::Kind>(kind)));
    if (over_cap) WriteSettings("[XQosCfg]\nid=77\nport=9001\n" + std::string(1 << 20, ';'));
    SpecialPath special(over_cap ? SpecialPath::kFolder : static_cast<SpecialPath::Kind>(kind),
                        over_cap ? RootDirectory() + "\\unused" : settings);
    std::string path = over_cap ? settings : special.path();
    ASSERT_FALSE(path.empty()) << "could not be made";
    if (path.size() <= suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;  // the Windows NUL device, which no folder holds
    }
    // A Windows pipe lives below \\.\pipe\: the root moves there with it.
    Fake()->SetRootDirectory(path.substr(0, path.size() - suffix.size()).c_str());
    ClearRootDirectoryCache();
    Fake()->SetThreadMode(fakemorfab::kThreadReal, 1);
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(component_->Initialize(), 1);
    LinkProbeState state{};
    const bool ended = test_support::EndsWithin(
        10000,
        [&] {
          EXPECT_TRUE(WaitForTrace("[CLinkProbe]_OnThreadEntry Lookup host err", 10000));
          state = State();
          ReleaseComponent();
        },
        [&] { special.FreeReader(); });
    EXPECT_TRUE(ended) << "the worker waited on its settings";
    // One line names the file and why it was not read. Windows reads a
    // regular file of any size, as its profile calls do.
    const std::vector<std::string> refused =
        TracesStartingWith("[CLinkProbe]_OnThreadEntry Settings file ");
#if defined(_WIN32)
    const bool read = over_cap;
#else
    const bool read = false;
#endif
    const char* reasons[] = {"it is larger than 1 MiB", "it is a folder", "it is a named pipe",
                             "it is a device"};
    if (read) {
      EXPECT_TRUE(refused.empty());
    } else {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0], "[CLinkProbe]_OnThreadEntry Settings file " + path +
                                " refused, read as missing: " + reasons[kind + 1]);
    }
    EXPECT_EQ(state.business_id, read ? 77 : 115);
    EXPECT_EQ(state.server_port, read ? 9001 : 8000);
    EXPECT_EQ(TracesStartingWith("[CLinkProbe]_OnThreadExit").size(), 1u);
    WriteSettings("");
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
    ClearRootDirectoryCache();
    ClearCapture();
  }
}

// The readers on their own, through an absolute and a relative name.
TEST_F(LinkProbeWorkerTest, IniReadersTellMissingFilesKeysAndNumbers) {
  WriteSettings("[S]\nnum=42\nzero=0\ntext=hello\n");
  ASSERT_NE(Create(), nullptr);
  linkprobe::CLinkProbe* probe = Probe(component_);
  const std::string absolute = RootDirectory() + "\\config\\Service.ini";
  for (const std::string& name : {absolute, std::string("config\\Service.ini")}) {
    SCOPED_TRACE(name);
    int32_t value = -5;
    // ReadIniInt's answer tells whether the file was found, not the key: an absent key still gives
    // 1 and leaves the value alone, here at -5. ReadIniString below answers 0 for an absent key
    // and empties the buffer.
    EXPECT_EQ(probe->ReadIniInt(name.c_str(), "S", "num", &value), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(probe->ReadIniInt(name.c_str(), "S", "zero", &value), 1);
    EXPECT_EQ(value, 0);
    value = -5;
    EXPECT_EQ(probe->ReadIniInt(name.c_str(), "S", "absent", &value), 1);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(probe->ReadIniInt(name.c_str(), "S", "num", nullptr), 1);
    char text[16] = "junk";
    EXPECT_EQ(probe->ReadIniString(name.c_str(), "S", "text", text, sizeof(text)), 1);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(probe->ReadIniString(name.c_str(), "S", "absent", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
  }
  int32_t value = -5;
  EXPECT_EQ(probe->ReadIniInt("config\\Missing.ini", "S", "num", &value), 0);
  EXPECT_EQ(value, -5);
  char text[16] = {};
  EXPECT_EQ(probe->ReadIniString(nullptr, "S", "text", text, sizeof(text)), 0);
  EXPECT_EQ(probe->ReadIniString("config\\Service.ini", "S", "text", text, 0), 0);

  char joined[16] = {};
  // One byte has room for the closing zero only, so the join fails. With 16 bytes the path is cut
  // to 15 characters and the answer is still 1.
  EXPECT_EQ(probe->JoinRootDirectory("x", joined, 1), 0);
  EXPECT_EQ(probe->JoinRootDirectory("a-long-name-that-is-cut", joined, sizeof(joined)), 1);
  EXPECT_EQ(std::string(joined), (RootDirectory() + "\\a-long-name").substr(0, 15));
  char copied[8] = {};
  // A leading backslash makes the name absolute, and it is copied as it stands. "\abs\x" takes 6 +
  // 1 = 7 of the 8 bytes; "\abs\long" would need 10 and is refused, not cut as in
  // JoinRootDirectory.
  EXPECT_EQ(probe->ResolveConfigPath("\\abs\\x", copied, sizeof(copied)), 1);
  EXPECT_STREQ(copied, "\\abs\\x");
  EXPECT_EQ(probe->ResolveConfigPath("\\abs\\long", copied, sizeof(copied)), 0);
}

}  // namespace
}  // namespace lptest

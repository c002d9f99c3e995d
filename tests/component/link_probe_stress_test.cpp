// Many lives of the component with everything at once: creation,
// Initialize, SetData / StartReport / StartReportSynchronize from several
// host threads, Release, and a host lookup that answers (or fails) at a
// random moment, possibly after the release. Meant for the sanitizer builds;
// LINKPROBE_STRESS_CYCLES sets the number of cycles (default a few dozen).
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "component_fixture.h"
#include "loopback_qos_server.h"
#include "module/module_entry.h"

namespace lptest {
namespace {

int Cycles() {
  const char* text = std::getenv("LINKPROBE_STRESS_CYCLES");
  int cycles = text ? std::atoi(text) : 0;
  return cycles > 0 ? cycles : 40;
}

class LinkProbeStressTest : public ComponentTest {};

TEST_F(LinkProbeStressTest, CyclesOfCreateUseAndReleaseStayClean) {
  LoopbackQosServer server;
  ASSERT_TRUE(server.ok());
  WriteSettings("[XQosCfg]\nid=9\ndns=qos.example\nport=" + std::to_string(server.port()) +
                "\n[Service]\nid=4\n");
  // Trace lines only cost time here.
  Fake()->SetLogFlags(0, 0);
  const uint32_t loopback = Address("127.0.0.1");
  std::mt19937 random(2024);
  const int cycles = Cycles();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    Fake()->Reset();
    Fake()->SetRootDirectory(RootDirectory().c_str());
    Fake()->SetLogFlags(0, 0);
    Fake()->SetThreadMode(fakemorfab::kThreadReal, 1);
    Fake()->SetLookupAnswer(fakemorfab::kLookupRandom, &loopback, 1, -7,
                            static_cast<int>(random() % 40));
    linkprobe::ILinkProbe* probe = Create(static_cast<uint32_t>(cycle));
    ASSERT_NE(probe, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> hosts;
    for (int h = 0; h < 4; ++h) {
      unsigned seed = static_cast<unsigned>(random());
      hosts.emplace_back([probe, h, seed, &go] {
        std::mt19937 local(seed);
        while (!go.load()) std::this_thread::yield();
        const int calls = 10 + static_cast<int>(local() % 30);
        for (int i = 0; i < calls; ++i) {
          switch (local() % 5) {
            case 0:
              probe->SetData(static_cast<int>(local() % 34) - 2, static_cast<int32_t>(local()));
              break;
            case 1:
              probe->SetData(static_cast<int>(local() % 12) - 1, h % 2 ? "text" : nullptr);
              break;
            case 2:
              probe->StartReport();
              break;
            case 3:
              probe->StartReportSynchronize();
              break;
            default:
              std::this_thread::sleep_for(std::chrono::microseconds(local() % 2000));
          }
        }
      });
    }
    go = true;
    EXPECT_EQ(probe->Initialize(), 1);
    if (random() % 2) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    for (auto& t : hosts) t.join();
    // Release at a random moment: before, during or after the handle's
    // creation, and before or after the lookup answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    ReleaseComponent();
    ASSERT_EQ(VarnoDllCanUnloadNow(), 1) << "cycle " << cycle;
  }
  VarnoDllFreeMap();
  EXPECT_EQ(VarnoDllCanUnloadNow(), 1);
}

}  // namespace
}  // namespace lptest

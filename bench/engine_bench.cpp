// Probe engine benchmarks against the loopback farm:
// - handle creation with 32 nodes answering at once, against the two round
//   trips it must wait for (a bare discovery exchange, then 32 parallel node
//   exchanges on plain sockets);
// - creation with one silent node: wall time past the 3000 ms deadline and
//   the CPU time the creating thread used meanwhile;
// - report dispatch (xqos_send_report) against a bare send of the same bytes
//   on the same socket;
// - heap use: allocations made during a creation (the same for 1 and 32 nodes,
//   so none per datagram) and the bytes the handle holds afterwards.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "alloc_hook.h"
#include "loopback_farm.h"
#include "sample_messages.h"
#include "schema/qos_cs.h"
#include "xqos/xqos_api.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU time of the calling thread alone. Time asleep in a poll does not add to it, nor does work
// done by other threads of the process.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Answers null on failure and drops the error text. On success the caller owns the handle and has
// to pass it to xqos_destroy_api_handle.
xqos_api_handle* create(const LoopbackFarm& farm) {
  xqos_api_handle* handle = nullptr;
  char error[256] = {};
  if (xqos_create_api_handle(&handle, 115, "127.0.0.1", farm.server_port(), error, sizeof error) !=
      0) {
    return nullptr;
  }
  return handle;
}

// Connecting a UDP socket fixes its peer, so plain send and recv work without an address. On
// failure it answers -1, an entry poll skips, so receive_all then runs into its time limit.
int connected_udp(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until every socket has delivered one datagram; false after 2 s.
bool receive_all(std::vector<pollfd>& polls, std::vector<unsigned char>& buffer) {
  size_t left = polls.size();
  // Set on each call because the previous one left events at 0 for the sockets that answered, and
  // the benchmarks reuse the same vector in every iteration.
  for (pollfd& p : polls) p.events = POLLIN;
  const Clock::time_point t0 = Clock::now();
  while (left > 0) {
    if (seconds_since(t0) > 2) return false;
    // A timeout or an interrupted poll leads back to the time check. As poll waits at most 100 ms,
    // the function gives up shortly after the 2 s limit even if nothing arrives.
    if (poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (pollfd& p : polls) {
      if (p.events == 0 || p.revents == 0) continue;
      // The sockets are non-blocking, so an error gives a result below 0 here instead of a hang,
      // and the socket stays in the wait. The shared buffer is overwritten each time, since the
      // arrival matters and not the content.
      if (recv(p.fd, buffer.data(), buffer.size(), 0) > 0) {
        p.events = 0;  // answered: poll ignores it from now on
        p.revents = 0;
        --left;
      }
    }
  }
  return true;
}

// ---- creation, all nodes answering ---------------------------------------------------
void BM_create(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  LoopbackFarm farm(nodes, -1);
  if (!farm.ok()) return state.SkipWithError("loopback farm");
  int64_t allocations = 0;
  int64_t held = 0;
  for (auto _ : state) {
    // The counts are read around the creation and before the handle is destroyed, so live_bytes
    // still includes what the handle holds. They belong to this thread, which keeps allocations by
    // other threads out of the result.
    const AllocCounts before = alloc_counts_thread();
    const Clock::time_point t0 = Clock::now();
    xqos_api_handle* handle = create(farm);
    const double wall = seconds_since(t0);
    const AllocCounts after = alloc_counts_thread();
    if (handle == nullptr) return state.SkipWithError("xqos_create_api_handle failed");
    state.SetIterationTime(wall);
    allocations = after.allocations - before.allocations;
    held = after.live_bytes - before.live_bytes;
    xqos_destroy_api_handle(&handle);
  }
  state.counters["allocations"] = static_cast<double>(allocations);
  // Derived from the exchange and not counted: one discovery reply plus one reply per node, so 33
  // for 32 nodes.
  state.counters["datagrams_received"] = nodes + 1;
  state.counters["heap_bytes_held"] = static_cast<double>(held);
}
// With manual time the reported figure is the one given to SetIterationTime, so destroying the
// handle costs nothing in the result.
BENCHMARK(BM_create)
    ->Name("engine/create/handle")
    ->Arg(1)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same exchanges on plain sockets: one discovery round trip, then one
// query to every node at once, waiting for all replies.
void BM_bare_round_trips(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  LoopbackFarm farm(nodes, -1);
  if (!farm.ok()) return state.SkipWithError("loopback farm");
  // A vector with a single entry, so that receive_all can wait for the server in the same way as
  // for the nodes. The sockets are opened before the loop and stay out of the timing.
  std::vector<pollfd> server{pollfd{connected_udp("127.0.0.1", farm.server_port()), 0, 0}};
  std::vector<pollfd> relays;
  for (int i = 0; i < nodes; ++i) {
    relays.push_back(pollfd{connected_udp(farm.node_address(i), farm.node_port(i)), 0, 0});
  }
  std::vector<unsigned char> buffer(sizeof(QOSCSPkg));
  const std::vector<unsigned char>& request = farm.request();
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    send(server[0].fd, request.data(), request.size(), 0);
    bool ok = receive_all(server, buffer);
    // All queries go out before the first wait, so the node round trips overlap and take about as
    // long as the slowest one, not their sum.
    for (pollfd& p : relays) send(p.fd, request.data(), request.size(), 0);
    // receive_all stands on the left of && so that it runs even when the discovery reply was
    // missing.
    ok = receive_all(relays, buffer) && ok;
    const double wall = seconds_since(t0);
    if (!ok) return state.SkipWithError("a reply did not come");
    state.SetIterationTime(wall);
  }
  for (pollfd& p : server) close(p.fd);
  for (pollfd& p : relays) close(p.fd);
}
BENCHMARK(BM_bare_round_trips)
    ->Name("engine/create/bare_round_trips")
    ->Arg(1)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- creation with one silent node ----------------------------------------------------
void BM_create_silent(benchmark::State& state) {
  // The second argument gives this farm its silent node; the other benchmarks pass -1 because all
  // their nodes answer.
  LoopbackFarm farm(32, 5);
  if (!farm.ok()) return state.SkipWithError("loopback farm");
  double past = 0;
  double cpu_share = 0;
  for (auto _ : state) {
    const double cpu0 = thread_cpu_seconds();
    const Clock::time_point t0 = Clock::now();
    xqos_api_handle* handle = create(farm);
    const double wall = seconds_since(t0);
    const double cpu = thread_cpu_seconds() - cpu0;
    if (handle == nullptr) return state.SkipWithError("xqos_create_api_handle failed");
    state.SetIterationTime(wall);
    // Milliseconds beyond the 3 s deadline: a wall time of 3.004 s gives 4.
    past = (wall - 3.0) * 1000;
    // With 0.03 s of CPU time in 3 s of waiting this is 1 percent. A thread that spun instead of
    // sleeping would come close to 100.
    cpu_share = 100 * cpu / wall;
    xqos_destroy_api_handle(&handle);
  }
  state.counters["past_deadline_ms"] = past;
  state.counters["cpu_percent"] = cpu_share;
}
// One iteration is enough, since each has to wait out the whole deadline.
BENCHMARK(BM_create_silent)
    ->Name("engine/create_silent/handle")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- report dispatch -------------------------------------------------------------------
struct DispatchSetup {
  // Declared before handle, and the destructor body runs before members are destroyed, so the
  // handle is gone before the farm it talks to.
  LoopbackFarm farm{1, -1};
  xqos_api_handle* handle = nullptr;
  std::unique_ptr<QOSCSPkg> report = std::make_unique<QOSCSPkg>();
  std::vector<unsigned char> bytes;

  // Failures are left in the members and not reported here: handle stays null if the farm or the
  // creation fails, and bytes is empty if encoding fails. The benchmarks test these before their
  // loops.
  DispatchSetup() {
    if (!farm.ok()) return;
    handle = create(farm);
    fill_report(report.get());
    bytes.resize(sizeof(QOSCSPkg));
    schema_buffer wire{bytes.data(), static_cast<int32_t>(bytes.size())};
    schema_buffer host{report.get(), static_cast<int32_t>(sizeof(QOSCSPkg))};
    if (schema_encode(schema_find_struct(qos_cs_library(), "QOSCSPkg"), &wire, &host, 0) != 0) {
      bytes.clear();
    } else {
      // The buffer starts at the size of the host struct and shrinks to the length schema_encode
      // left in wire.size, so the bare send transmits exactly the encoded packet.
      bytes.resize(static_cast<size_t>(wire.size));
    }
  }
  ~DispatchSetup() {
    if (handle != nullptr) xqos_destroy_api_handle(&handle);
  }
};

void BM_send_report(benchmark::State& state) {
  DispatchSetup s;
  if (s.handle == nullptr) return state.SkipWithError("no handle");
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    // Passes the report body alone. The wire_bytes counter below comes from the packet encoded in
    // DispatchSetup, not from this call's result.
    int32_t r = xqos_send_report(s.handle, &s.report->Body.QOSRep);
    if (r <= 0) return state.SkipWithError("xqos_send_report did not send");
    benchmark::DoNotOptimize(r);
  }
  const AllocCounts after = alloc_counts_thread();
  state.counters["allocations_per_report"] =
      benchmark::Counter(static_cast<double>(after.allocations - before.allocations) /
                         static_cast<double>(state.iterations()));
  state.counters["wire_bytes"] = static_cast<double>(s.bytes.size());
}
BENCHMARK(BM_send_report)->Name("engine/dispatch/xqos_send_report");

void BM_bare_send(benchmark::State& state) {
  DispatchSetup s;
  if (s.handle == nullptr || s.bytes.empty()) return state.SkipWithError("no handle");
  // Borrows the socket of the farm's single node from the handle, so both dispatch benchmarks send
  // over the same path. The handle still owns it, so it is not closed here.
  const int fd = s.handle->node_states[0].socket;
  for (auto _ : state) {
    // The bytes were encoded beforehand, so the loop times little more than the system call. The
    // gap to xqos_send_report is what the engine adds per report.
    ssize_t r = send(fd, s.bytes.data(), s.bytes.size(), 0);
    if (r <= 0) return state.SkipWithError("send failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["wire_bytes"] = static_cast<double>(s.bytes.size());
}
BENCHMARK(BM_bare_send)->Name("engine/dispatch/bare_send");

}  // namespace

BENCHMARK_MAIN();

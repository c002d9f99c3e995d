/*
 * Exchanges schema-encoded packets with the probe engine over loopback UDP sockets while the
 * engine's blocking call runs on another thread. A test starts a Creation, then answers the
 * discovery request from its own thread with ServeDiscovery(), whose reply can list the peers made
 * by MakeNode(). Replies go back to the address and port recorded in the received Datagram. The
 * frozen clock is read on engine threads and advanced by the test, so its state is atomic. A
 * FrozenClock handed to a Creation must outlive it, because the destructor may still advance that
 * clock.
 */
#include "wire_rig.h"

#include <string.h>

#include <chrono>

#include "net/net_text.h"
#include "os/os.h"
#include "os/os_host.h"

namespace wire_rig {

namespace {

const schema_struct* Meta(const char* name) { return schema_find_struct(qos_cs_library(), name); }

}  // namespace

// The wire size goes in as the capacity and comes back as the bytes written, hence the final
// resize. The packet is copied because schema_buffer holds a mutable pointer. An encoding that
// needs more than sizeof(QOSCSPkg) bytes fails and gives an empty vector.
std::vector<unsigned char> Encode(const QOSCSPkg& pkg) {
  std::vector<unsigned char> bytes(sizeof(QOSCSPkg));
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  QOSCSPkg copy = pkg;
  const schema_buffer host = {&copy, static_cast<int32_t>(sizeof(copy))};
  if (schema_encode(Meta("QOSCSPkg"), &wire, &host, 0) != 0) return {};
  bytes.resize(static_cast<size_t>(wire.size));
  return bytes;
}

// The head pass has to come first because it supplies the ProtoVer that the second pass uses as
// its cut-off. Both passes write to the same host address, so Head must stay at the start of
// QOSCSPkg.
bool Decode(const std::vector<unsigned char>& bytes, QOSCSPkg* pkg) {
  memset(pkg, 0, sizeof(*pkg));
  if (bytes.empty()) return false;
  schema_buffer host = {pkg, static_cast<int32_t>(sizeof(*pkg))};
  const schema_buffer wire = {const_cast<unsigned char*>(bytes.data()),
                              static_cast<int32_t>(bytes.size())};
  if (schema_decode(Meta("QOSCSPkgHead"), &host, &wire, 0) < 0) return false;
  return schema_decode(Meta("QOSCSPkg"), &host, &wire, pkg->Head.ProtoVer) >= 0;
}

QOSCSPkg Packet(uint16_t cmd, uint32_t seq) {
  QOSCSPkg pkg = {};
  pkg.Head.Magic = QOS_CS_MAGIC;
  pkg.Head.Cmd = cmd;
  pkg.Head.ProtoVer = QOS_CS_VERSION;
  pkg.Head.Seq = seq;
  return pkg;
}

Peer::Peer(const char* address, std::string listed_as)
    : bound_(address), listed_(listed_as.empty() ? std::string(address) : std::move(listed_as)) {}

// A timeout, a socket error and an unbound peer all come back as arrived == false. A zero-length
// datagram does count as arrived, with empty bytes, so test the flag and not the size.
Datagram Peer::Receive(int timeout_ms) {
  Datagram datagram;
  if (!ok()) return datagram;
  OsSocketSet set;
  os_socket_set_clear(&set);
  os_socket_set_add(&set, bound_.socket);
  int ready = 0;
  // The wait takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  if (os_socket_wait_readable(&set, bound_.socket + 1, timeout_ms / 1000,
                              (timeout_ms % 1000) * 1000, &ready) != OS_OK ||
      ready < 1) {
    return datagram;
  }
  // Larger than any UDP payload, so a datagram is never cut short here.
  std::vector<unsigned char> buffer(70000);
  int got = 0;
  if (os_socket_recvfrom(bound_.socket, buffer.data(), static_cast<int>(buffer.size()),
                         &datagram.from, &datagram.from_port, &got) != OS_OK) {
    return datagram;
  }
  buffer.resize(static_cast<size_t>(got));
  datagram.bytes = std::move(buffer);
  datagram.arrived = true;
  return datagram;
}

// The quiet time starts anew after each datagram, so a sender that never pauses keeps this loop
// running.
std::vector<Datagram> Peer::Drain(int quiet_ms) {
  std::vector<Datagram> all;
  for (;;) {
    Datagram next = Receive(quiet_ms);
    if (!next.arrived) return all;
    all.push_back(std::move(next));
  }
}

bool Peer::SendTo(const Datagram& to, const std::vector<unsigned char>& bytes) {
  int sent = 0;
  // A zero-length datagram is sent from a valid pointer too.
  static const unsigned char kNothing = 0;
  return os_socket_sendto(bound_.socket, bytes.empty() ? &kNothing : bytes.data(),
                          static_cast<int>(bytes.size()), to.from, to.from_port, &sent) == OS_OK &&
         sent == static_cast<int>(bytes.size());
}

std::unique_ptr<Peer> MakeNode(int i) {
#if defined(_WIN32)
  static const char* const kFirst[] = {"127", "0177", "00177", "000177"};
  static const char* const kZero[] = {"0", "00", "000", "0000"};
  static const char* const kOne[] = {"1", "01", "001", "0001"};
  // Combination 0 would be the server's own text.
  const int n = i + 1;
  // The digits of n in base 4 pick the spelling of each part: i = 4 gives n = 5, digits 1 and 1,
  // so "0177.00.0.1". The 256 combinations repeat, and i = 255 would give the server's text again.
  const std::string listed = std::string(kFirst[n % 4]) + "." + kZero[n / 4 % 4] + "." +
                             kZero[n / 16 % 4] + "." + kOne[n / 64 % 4];
  return std::make_unique<Peer>("127.0.0.1", listed);
#else
  const std::string address =
      "127.0." + std::to_string((2 + i) / 256) + "." + std::to_string((2 + i) % 256);
  return std::make_unique<Peer>(address.c_str());
#endif
}

QOSConndIPPortList Entry(const std::string& ip, uint32_t port) {
  QOSConndIPPortList entry = {};
  NetCopyText(entry.ConndIP, sizeof(entry.ConndIP), ip.c_str());
  entry.ConndPort = port;
  return entry;
}

// Entries beyond QOS_CS_MAX_CONNDIP are dropped silently, the extras first since the nodes are
// stored before them. ConndIPPortNum counts what was stored, not what was passed.
QOSGetRes NodeList(const std::vector<Peer*>& nodes, const std::vector<QOSConndIPPortList>& extra) {
  QOSGetRes list = {};
  list.GroupID = 3;
  list.QosResFlag = QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  uint32_t n = 0;
  for (Peer* node : nodes) {
    if (n < QOS_CS_MAX_CONNDIP) list.ConndIPPortList[n++] = Entry(node->listed(), node->port());
  }
  for (const QOSConndIPPortList& entry : extra) {
    if (n < QOS_CS_MAX_CONNDIP) list.ConndIPPortList[n++] = entry;
  }
  list.ConndIPPortNum = n;
  NetCopyText(list.GameSvrList.Mask, sizeof(list.GameSvrList.Mask), "255.255.0.0");
  return list;
}

// The source is registered with the address of this object, and destroying any FrozenClock clears
// it, so two of them must not overlap.
FrozenClock::FrozenClock() { os_set_monotonic_source(&FrozenClock::Read, this); }
FrozenClock::~FrozenClock() { os_set_monotonic_source(nullptr, nullptr); }

uint64_t FrozenClock::Read(void* context) {
  auto* self = static_cast<FrozenClock*>(context);
  ++self->reads_;
  return self->now_us_.load();
}

// The results are plain members written by the thread, with the atomic done_ set last. Read them
// after Join() or once done() is true. The elapsed time comes from steady_clock and is real time
// even under a frozen clock.
Creation::Creation(uint16_t server_port, FrozenClock* clock, int32_t business_id) : clock_(clock) {
  thread_ = std::thread([this, server_port, business_id] {
    char error[256] = {};
    const auto start = std::chrono::steady_clock::now();
    result_ = xqos_create_api_handle(&handle_, business_id, "127.0.0.1", server_port, error,
                                     static_cast<int32_t>(sizeof error));
    elapsed_ms_ =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    error_ = error;
    done_ = true;
  });
}

// The clock must move before Join(), which could otherwise wait for a deadline that never passes.
// The handle is destroyed after the join because the thread writes it.
Creation::~Creation() {
  if (!done_ && clock_ != nullptr) clock_->AdvanceMs(1000000000ull);
  Join();
  if (handle_ != nullptr) xqos_destroy_api_handle(&handle_);
}

int Creation::Join() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

// A datagram that does not decode or has another command gets no reply and is returned with
// arrived cleared, though its bytes are kept.
Datagram ServeDiscovery(Peer& server, QOSCSPkg reply, int timeout_ms, bool keep_seq) {
  Datagram request = server.Receive(timeout_ms);
  if (!request.arrived) return request;
  QOSCSPkg decoded;
  if (!Decode(request.bytes, &decoded) || decoded.Head.Cmd != QOS_GET_REQ) {
    request.arrived = false;
    return request;
  }
  if (!keep_seq) reply.Head.Seq = decoded.Head.Seq;
  server.SendTo(request, Encode(reply));
  return request;
}

}  // namespace wire_rig

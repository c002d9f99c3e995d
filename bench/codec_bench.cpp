// Codec benchmarks: the three qos_cs messages encoded and decoded by the
// generic codec, by the hand-written floor, by memcpy of the same bytes, and
// by the protobuf C++ and nanopb peers holding the same content.
//
// Before anything is timed, every implementation is checked against the
// codec: the hand-written encoder must produce the codec's bytes exactly, both
// decoders must leave identical host structs, and each peer must carry the
// content back unchanged; the hand-written coder must also answer what the
// codec answers on short buffers, cut and corrupted encodings and changed
// packets. Any mismatch aborts the run. With --check only the
// checks run (CTest uses this). With --profile MESSAGE/OP/IMPL N one call runs
// N times in codec_profile_loop, for callgrind instruction counts
// (--toggle-collect='*codec_profile_loop*').
//
// Every benchmark also counts the heap calls its loop makes (the allocator
// hook of this program), reported per message as heap_calls.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "hand_codec.h"
#include "peers.h"
#include "sample_messages.h"
#include "schema/qos_cs.h"

namespace {

// An encoding buffer is as large as the host struct. copy_memcpy relies on this as well: a wire
// length that fits this capacity can also be read out of a QOSCSPkg without running past its end.
constexpr int32_t kWireCapacity = static_cast<int32_t>(sizeof(QOSCSPkg));

// One sample packet with everything the benchmarks need for it. add_message sets the name and
// host, and check fills in the rest: the three encodings and the two peers. The benchmarks and
// --profile then use them without building them again.
struct Message {
  const char* name;
  QOSCSPkg host;
  std::vector<unsigned char> wire;  // the codec's encoding
  ProtobufPeer* protobuf = nullptr;
  std::vector<unsigned char> protobuf_wire;
  NanopbPeer* nanopb = nullptr;
  std::vector<unsigned char> nanopb_wire;
};

// The list holds pointers, so a Message keeps its address while the vector grows. register_all
// depends on that, since it hands the raw pointers to the benchmark library.
std::vector<std::unique_ptr<Message>>& messages() {
  static std::vector<std::unique_ptr<Message>> all;
  return all;
}

// Looked up once before anything is timed, as the probe engine does.
const schema_struct* g_packet = nullptr;
const schema_struct* packet_description() { return g_packet; }

// The same descriptions copied as a program would make them at run time
// (references into the copy): the codec interprets them, with no code
// compiled for them, which is the column "interpreted".
struct RuntimeCopy {
  // Declared before entries because the constructor sizes entries from structs.size(). Neither
  // outer vector is resized after that, so pointers into them stay valid.
  std::vector<schema_struct> structs;
  std::vector<std::vector<schema_entry>> entries;
  // Copies the struct table first, then each struct's entries, and redirects the pointers so that
  // the copy refers to itself. Copying a finished RuntimeCopy would leave the new object pointing
  // into the old one, so main keeps a single static instance.
  explicit RuntimeCopy(const schema_library& library)
      : structs(library.structs, library.structs + library.struct_count), entries(structs.size()) {
    for (size_t i = 0; i < structs.size(); ++i) {
      entries[i].assign(structs[i].entries, structs[i].entries + structs[i].entry_count);
      for (schema_entry& e : entries[i]) {
        // The offset from the library's first struct is the index in the copy too: a target at
        // library.structs + 3 becomes &structs[3]. A null target refers to no struct and stays
        // null.
        if (e.target != nullptr)
          e.target = &structs[static_cast<size_t>(e.target - library.structs)];
      }
      // This must come after the entries are copied, because until now structs[i].entries still
      // points at the library's table and is the source of that copy.
      structs[i].entries = entries[i].data();
      // Without a plan the codec has to walk the entries, which is what separates the interpreted
      // benchmarks from the schema ones.
      structs[i].plan = nullptr;
    }
  }
};
// Points into the static RuntimeCopy in main. It must be set before the first add_message, because
// check already runs the interpreted codec.
const schema_struct* g_packet_copy = nullptr;

// Being noreturn, it lets check treat each test as a precondition for the lines after it. The
// abort gives the process a failing status, so CTest sees a mismatch.
[[noreturn]] void fail(const char* message, const char* what) {
  fprintf(stderr, "codec_bench: %s: %s\n", message, what);
  abort();
}

// Answers the number of bytes written, which schema_encode leaves in wire.size, or its non-zero
// result on failure. The const_cast is there because schema_buffer takes a plain pointer for
// source and destination alike.
int32_t codec_encode(const QOSCSPkg& pkg, unsigned char* out, int32_t capacity) {
  schema_buffer wire{out, capacity};
  schema_buffer host{const_cast<QOSCSPkg*>(&pkg), static_cast<int32_t>(sizeof pkg)};
  int32_t r = schema_encode(packet_description(), &wire, &host, 0);
  return r == 0 ? wire.size : r;
}

// Answers schema_decode's own result, where 0 means success, unlike codec_encode, whose good
// answer is a length. It does not clear pkg, so a caller that compares whole structs has to zero
// it first.
int32_t codec_decode(QOSCSPkg* pkg, const unsigned char* in, int32_t size) {
  schema_buffer host{pkg, static_cast<int32_t>(sizeof *pkg)};
  schema_buffer wire{const_cast<unsigned char*>(in), size};
  return schema_decode(packet_description(), &host, &wire, 0);
}

// The same call as codec_encode with the copied description. The two wrappers are kept alike so
// that a difference in their timings comes from the description and not from the code around it.
int32_t interpreted_encode(const QOSCSPkg& pkg, unsigned char* out, int32_t capacity) {
  schema_buffer wire{out, capacity};
  schema_buffer host{const_cast<QOSCSPkg*>(&pkg), static_cast<int32_t>(sizeof pkg)};
  int32_t r = schema_encode(g_packet_copy, &wire, &host, 0);
  return r == 0 ? wire.size : r;
}

// The counterpart of codec_decode on the copied description, again with 0 for success.
int32_t interpreted_decode(QOSCSPkg* pkg, const unsigned char* in, int32_t size) {
  schema_buffer host{pkg, static_cast<int32_t>(sizeof *pkg)};
  schema_buffer wire{const_cast<unsigned char*>(in), size};
  return schema_decode(g_packet_copy, &host, &wire, 0);
}

// Every implementation agrees with the codec on this message, or the run ends.
void check(Message& m) {
  if (packet_description() == nullptr) fail("no QOSCSPkg description in qos_cs", m.name);
  // This buffer is reused for the codec, protobuf and nanopb encodings in turn, so each result is
  // copied into its own vector before the next encoder overwrites it.
  std::vector<unsigned char> buffer(kWireCapacity);
  int32_t n = codec_encode(m.host, buffer.data(), kWireCapacity);
  if (n <= 0) fail("schema_encode failed", m.name);
  m.wire.assign(buffer.begin(), buffer.begin() + n);

  // The length is compared before the bytes: memcmp reads just n bytes, so a longer hand-written
  // encoding with the same beginning would otherwise pass.
  std::vector<unsigned char> hand(kWireCapacity);
  int32_t hand_n = 0;
  if (hand_encode(m.host, hand.data(), kWireCapacity, &hand_n) != 0)
    fail("hand_encode failed", m.name);
  if (hand_n != n || memcmp(hand.data(), m.wire.data(), static_cast<size_t>(n)) != 0)
    fail("hand-written encoding differs from schema_encode", m.name);

  // The hand buffer is free again at this point and takes the interpreted encoding. Both it and
  // the hand-written one are held against m.wire, so all three encoders must agree byte for byte.
  if (interpreted_encode(m.host, hand.data(), kWireCapacity) != n ||
      memcmp(hand.data(), m.wire.data(), static_cast<size_t>(n)) != 0)
    fail("interpreted encoding differs from the compiled one", m.name);

  // The packets are compared with memcmp, padding and unused array space included. Both start as
  // zeros so that bytes a decoder leaves alone cannot differ by chance.
  auto a = std::make_unique<QOSCSPkg>();
  auto b = std::make_unique<QOSCSPkg>();
  memset(a.get(), 0, sizeof *a);
  memset(b.get(), 0, sizeof *b);
  if (codec_decode(a.get(), m.wire.data(), n) != 0) fail("schema_decode failed", m.name);
  if (hand_decode(b.get(), m.wire.data(), n) != 0) fail("hand_decode failed", m.name);
  if (memcmp(a.get(), b.get(), sizeof *a) != 0)
    fail("hand-written decoding differs from schema_decode", m.name);
  // Zeroed again so that the result of hand_decode cannot stand in for a field the interpreted
  // decoder failed to write.
  memset(b.get(), 0, sizeof *b);
  if (interpreted_decode(b.get(), m.wire.data(), n) != 0 ||
      memcmp(a.get(), b.get(), sizeof *a) != 0)
    fail("interpreted decoding differs from the compiled one", m.name);
  // The decoded head carries the sizes the encoder wrote; the body is the source's.
  QOSCSPkg expected = m.host;
  // The head takes 16 bytes of the encoding and the body the rest, so an encoding of 100 bytes
  // must decode to a HeadLen of 16 and a BodyLen of 84. These two fields are replaced in a copy,
  // leaving m.host as it was filled.
  expected.Head.HeadLen = 16;
  expected.Head.BodyLen = static_cast<uint16_t>(n - 16);
  if (memcmp(a.get(), &expected, sizeof expected) != 0)
    fail("schema_decode does not give back the encoded packet", m.name);

  // The peers are compared with m.host itself and not with expected: they have to return the head
  // lengths exactly as the source packet holds them, while the codec puts in the sizes it
  // computed.
  m.protobuf = protobuf_peer_create(m.host);
  int32_t pn = protobuf_peer_encode(m.protobuf, buffer.data(), kWireCapacity);
  if (pn <= 0) fail("protobuf encode failed", m.name);
  m.protobuf_wire.assign(buffer.begin(), buffer.begin() + pn);
  if (!protobuf_peer_decode(m.protobuf, m.protobuf_wire.data(), pn))
    fail("protobuf decode failed", m.name);
  protobuf_peer_to_host(m.protobuf, b.get());
  if (memcmp(b.get(), &m.host, sizeof m.host) != 0)
    fail("protobuf does not carry the same content", m.name);

  // The same round trip for nanopb. This peer stays in the message and later serves both the
  // encode and the decode benchmark.
  m.nanopb = nanopb_peer_create(m.host);
  int32_t nn = nanopb_peer_encode(m.nanopb, buffer.data(), kWireCapacity);
  if (nn <= 0) fail("nanopb encode failed", m.name);
  m.nanopb_wire.assign(buffer.begin(), buffer.begin() + nn);
  if (!nanopb_peer_decode(m.nanopb, m.nanopb_wire.data(), nn)) fail("nanopb decode failed", m.name);
  nanopb_peer_to_host(m.nanopb, b.get());
  if (memcmp(b.get(), &m.host, sizeof m.host) != 0)
    fail("nanopb does not carry the same content", m.name);
}

// The hand-written coder answers what the codec answers on input that fails
// or takes another path: every wire capacity when encoding, every cut of the
// encoding and every byte set to 0x00 or 0xFF when decoding (with equal host
// structs where both succeed). Its fast paths must not skip a check the
// codec makes, or it would be timed doing less work.
struct Decoded {
  std::unique_ptr<QOSCSPkg> codec = std::make_unique<QOSCSPkg>();
  std::unique_ptr<QOSCSPkg> hand = std::make_unique<QOSCSPkg>();
};

void decode_both(Decoded& d, const unsigned char* wire, int32_t size, const char* what) {
  memset(d.codec.get(), 0, sizeof(QOSCSPkg));
  memset(d.hand.get(), 0, sizeof(QOSCSPkg));
  const int32_t a = codec_decode(d.codec.get(), wire, size);
  const int32_t b = hand_decode(d.hand.get(), wire, size);
  if (a != b) fail("hand_decode answers otherwise than schema_decode", what);
  if (a == 0 && memcmp(d.codec.get(), d.hand.get(), sizeof(QOSCSPkg)) != 0)
    fail("hand_decode leaves another host struct than schema_decode", what);
}

// Answers whether the packet encodes.
bool check_results_agree(const QOSCSPkg& host, bool corrupt_bytes, const char* what) {
  std::vector<unsigned char> a(kWireCapacity), b(kWireCapacity);
  const int32_t n = codec_encode(host, a.data(), kWireCapacity);
  int32_t written = 0;
  const int32_t r = hand_encode(host, b.data(), kWireCapacity, &written);
  if (r != (n < 0 ? n : 0)) fail("hand_encode answers otherwise than schema_encode", what);
  if (n < 0) return false;
  if (written != n || memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0)
    fail("hand-written encoding differs from schema_encode", what);
  for (int32_t capacity = 1; capacity < n; ++capacity) {
    if (hand_encode(host, b.data(), capacity, &written) != codec_encode(host, a.data(), capacity))
      fail("hand_encode answers otherwise than schema_encode on a short buffer", what);
  }
  std::vector<unsigned char> wire(a.begin(), a.begin() + n);
  Decoded d;
  for (int32_t size = 1; size <= n; ++size) decode_both(d, wire.data(), size, what);
  if (!corrupt_bytes) return true;
  for (int32_t at = 0; at < n; ++at) {
    const unsigned char kept = wire[static_cast<size_t>(at)];
    for (const int value : {0x00, 0xFF}) {
      wire[static_cast<size_t>(at)] = static_cast<unsigned char>(value);
      decode_both(d, wire.data(), n, what);
    }
    wire[static_cast<size_t>(at)] = kept;
  }
  return true;
}

// The sample packets, and changes of them that take every other path: other
// bodies and appendices, counts past the capacities or negative, texts
// without a NUL.
void check_paths(const QOSCSPkg& request, const QOSCSPkg& response, const QOSCSPkg& report) {
  check_results_agree(request, true, "request");
  check_results_agree(response, true, "response");
  check_results_agree(report, true, "report");
  struct Change {
    const char* what;
    const QOSCSPkg* base;
    void (*apply)(QOSCSPkg*);
    bool encodes;
  };
  const Change changes[] = {
      {"speed data", &request, [](QOSCSPkg* p) { p->Body.QOSGetReq.SpdFlag = 1; }, true},
      {"speed flag 2", &request, [](QOSCSPkg* p) { p->Body.QOSGetReq.SpdFlag = 2; }, false},
      {"speed-test request", &request, [](QOSCSPkg* p) { p->Head.Cmd = QOS_SPDTST_REQ; }, true},
      {"speed-test response", &request, [](QOSCSPkg* p) { p->Head.Cmd = QOS_SPDTST_RES; }, true},
      {"unknown command", &request, [](QOSCSPkg* p) { p->Head.Cmd = 99; }, true},
      {"33 quality items", &response, [](QOSCSPkg* p) { p->Body.QOSGetRes.QosNum = 33; }, false},
      {"33 nodes", &response, [](QOSCSPkg* p) { p->Body.QOSGetRes.ConndIPPortNum = 33; }, false},
      {"negative node count", &response,
       [](QOSCSPkg* p) { p->Body.QOSGetRes.ConndIPPortNum = 0x80000000u; }, true},
      {"65 game servers", &response,
       [](QOSCSPkg* p) { p->Body.QOSGetRes.GameSvrList.GameSvrNum = 65; }, false},
      {"address without NUL", &response,
       [](QOSCSPkg* p) { memset(p->Body.QOSGetRes.ConndIPPortList[3].ConndIP, 'x', 32); }, false},
      {"server name without NUL", &response,
       [](QOSCSPkg* p) { memset(p->Body.QOSGetRes.GameSvrList.GameSvrIPList[9], 'x', 32); }, false},
      {"short and empty names", &response,
       [](QOSCSPkg* p) {
         QosCSGameSvrList& g = p->Body.QOSGetRes.GameSvrList;
         for (int i = 0; i < QOS_CS_MAX_GAMESVR; ++i) g.GameSvrIPList[i][i % 20] = '\0';
         g.Mask[0] = '\0';
       },
       true},
      {"no appendix", &report,
       [](QOSCSPkg* p) { p->Body.QOSRep.QosList[0].AppendDescFlag = QOS_APPEND_DESC_NO; }, true},
      {"Lumora appendix", &report,
       [](QOSCSPkg* p) {
         QOSCSQosRep& q = p->Body.QOSRep.QosList[0];
         memset(&q.AppendDesc, 0, sizeof q.AppendDesc);
         q.AppendDescFlag = QOS_APPEND_DESC_LUMORA;
         QosAdInfo& a = q.AppendDesc.Lumora.AdInfo;
         memcpy(a.IP, "10.0.0.1", 9);
         a.IntNum = 3;
         a.StrNum = 2;
         memset(a.StrList[1], 'y', 127);
         a.Resvlen = 5;
         a.Bloblen = 512;
       },
       true},
      {"unknown appendix", &report,
       [](QOSCSPkg* p) { p->Body.QOSRep.QosList[0].AppendDescFlag = 7; }, true},
      {"eight items", &report,
       [](QOSCSPkg* p) {
         QOSRep& r = p->Body.QOSRep;
         r.QosNum = QOS_CS_MAX_REP;
         for (int i = 1; i < QOS_CS_MAX_REP; ++i) r.QosList[i] = r.QosList[0];
       },
       true},
      {"nine items", &report, [](QOSCSPkg* p) { p->Body.QOSRep.QosNum = 9; }, false},
      {"31 integers", &report,
       [](QOSCSPkg* p) { p->Body.QOSRep.QosList[0].AppendDesc.Comm.IntNum = 31; }, false},
      {"negative integer count", &report,
       [](QOSCSPkg* p) { p->Body.QOSRep.QosList[0].AppendDesc.Comm.IntNum = -4; }, true},
      {"long text without NUL", &report,
       [](QOSCSPkg* p) { memset(p->Body.QOSRep.QosList[0].AppendDesc.Comm.StrList[4], 'z', 128); },
       false},
      {"client id without NUL", &report, [](QOSCSPkg* p) { memset(p->Body.QOSRep.CltID, 'c', 32); },
       false},
  };
  auto changed = std::make_unique<QOSCSPkg>();
  for (const Change& c : changes) {
    *changed = *c.base;
    c.apply(changed.get());
    if (check_results_agree(*changed, false, c.what) != c.encodes)
      fail(c.encodes ? "a changed packet no longer encodes" : "a changed packet still encodes",
           c.what);
  }
}

// The message joins the list only after check has returned, so whatever messages() holds has its
// encodings and peers ready. A failed check ends the process before the push.
void add_message(const char* name, void (*fill)(QOSCSPkg*)) {
  // make_unique value-initializes the Message, so host is all zeros before fill writes to it. The
  // memcmp calls in check need those defined bytes.
  auto m = std::make_unique<Message>();
  m->name = name;
  fill(&m->host);
  check(*m);
  messages().push_back(std::move(m));
}

// Reports the message size and the heap calls made since `before`, per message.
void label(benchmark::State& state, int32_t bytes, const AllocCounts& before) {
  // Taken first, so that the allocations made below for the counter names are not charged to the
  // benchmark.
  const AllocCounts after = alloc_counts_thread();
  state.counters["wire_bytes"] = bytes;
  // Counts successful allocations and leaves frees out, so destroying a peer before this call does
  // not change the figure. For example, 2000 allocations over 1000 iterations are reported as 2.
  state.counters["heap_calls"] = static_cast<double>(after.allocations - before.allocations) /
                                 static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// ---- encode ------------------------------------------------------------------------
void encode_schema(benchmark::State& state, Message* m) {
  // Allocated before the counts are read, so the output buffer does not appear in heap_calls. The
  // other benchmarks follow the same order: set up, read the counts, loop, label.
  std::vector<unsigned char> out(kWireCapacity);
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t n = codec_encode(m->host, out.data(), kWireCapacity);
    // Nobody reads the result or the buffer. DoNotOptimize keeps the returned value alive, and
    // ClobberMemory makes the compiler assume the written bytes are observed, so the encoding
    // cannot be removed as dead code.
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  label(state, static_cast<int32_t>(m->wire.size()), before);
}

void encode_interpreted(benchmark::State& state, Message* m) {
  std::vector<unsigned char> out(kWireCapacity);
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t n = interpreted_encode(m->host, out.data(), kWireCapacity);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  label(state, static_cast<int32_t>(m->wire.size()), before);
}

void encode_hand(benchmark::State& state, Message* m) {
  std::vector<unsigned char> out(kWireCapacity);
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t n = 0;
    // hand_encode returns a status and gives the length through n, so both values have to be kept
    // alive.
    int32_t r = hand_encode(m->host, out.data(), kWireCapacity, &n);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  label(state, static_cast<int32_t>(m->wire.size()), before);
}

// Copies as many bytes as the codec's encoding has, but takes them from the host struct. It gives
// the cost of merely moving that amount of memory and is registered under both encode and decode.
void copy_memcpy(benchmark::State& state, Message* m) {
  std::vector<unsigned char> out(kWireCapacity);
  const size_t n = m->wire.size();
  const void* src = &m->host;
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    benchmark::DoNotOptimize(src);
    memcpy(out.data(), src, n);
    benchmark::ClobberMemory();
  }
  label(state, static_cast<int32_t>(n), before);
}

// The size reported is protobuf's own encoding, not the codec's, so bytes per second of different
// formats are not directly comparable. Time per iteration is, as each pass handles the same
// content.
void encode_protobuf(benchmark::State& state, Message* m) {
  std::vector<unsigned char> out(kWireCapacity);
  // A message of its own, filled from the host packet and never parsed into.
  ProtobufPeer* peer = protobuf_peer_create(m->host);
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t n = protobuf_peer_encode(peer, out.data(), kWireCapacity);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  protobuf_peer_destroy(peer);
  label(state, static_cast<int32_t>(m->protobuf_wire.size()), before);
}

// Filling the protobuf message from the host packet: what a sender pays
// before protobuf can encode, timed on its own.
void fill_protobuf(benchmark::State& state, Message* m) {
  // Creating the peer already fills it once, so the loop measures refilling an existing message.
  // Nothing is encoded here; the protobuf size is passed to label just to give the result a scale.
  ProtobufPeer* peer = protobuf_peer_create(m->host);
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    bool ok = protobuf_peer_fill(peer);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  label(state, static_cast<int32_t>(m->protobuf_wire.size()), before);
  protobuf_peer_destroy(peer);
}

void encode_nanopb(benchmark::State& state, Message* m) {
  std::vector<unsigned char> out(kWireCapacity);
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t n = nanopb_peer_encode(m->nanopb, out.data(), kWireCapacity);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  label(state, static_cast<int32_t>(m->nanopb_wire.size()), before);
}

// ---- decode ------------------------------------------------------------------------
void decode_schema(benchmark::State& state, Message* m) {
  auto pkg = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof *pkg);
  const int32_t n = static_cast<int32_t>(m->wire.size());
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t r = codec_decode(pkg.get(), m->wire.data(), n);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  label(state, n, before);
}

void decode_interpreted(benchmark::State& state, Message* m) {
  auto pkg = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof *pkg);
  const int32_t n = static_cast<int32_t>(m->wire.size());
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t r = interpreted_decode(pkg.get(), m->wire.data(), n);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  label(state, n, before);
}

void decode_hand(benchmark::State& state, Message* m) {
  auto pkg = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof *pkg);
  const int32_t n = static_cast<int32_t>(m->wire.size());
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    int32_t r = hand_decode(pkg.get(), m->wire.data(), n);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  label(state, n, before);
}

// Parses into the message's shared peer again and again, so the figure is for a reused protobuf
// object and not for a fresh one per packet. This shared parsing is why encode_protobuf builds its
// own peer.
void decode_protobuf(benchmark::State& state, Message* m) {
  const int32_t n = static_cast<int32_t>(m->protobuf_wire.size());
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    bool ok = protobuf_peer_decode(m->protobuf, m->protobuf_wire.data(), n);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  label(state, n, before);
}

// Stops at nanopb's own structure, as decode_protobuf stops at protobuf's: the conversion back to
// a QOSCSPkg is checked earlier but not timed.
void decode_nanopb(benchmark::State& state, Message* m) {
  const int32_t n = static_cast<int32_t>(m->nanopb_wire.size());
  const AllocCounts before = alloc_counts_thread();
  for (auto _ : state) {
    bool ok = nanopb_peer_decode(m->nanopb, m->nanopb_wire.data(), n);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  label(state, n, before);
}

// Registers every case for every message under names such as codec/request/encode/schema. With
// three messages and 13 cases that makes 39 benchmarks. It must run after the add_message calls,
// since it walks the finished list.
void register_all() {
  struct Case {
    const char* op;
    const char* impl;
    void (*fn)(benchmark::State&, Message*);
  };
  const Case cases[] = {
      {"encode", "schema", encode_schema},
      {"encode", "interpreted", encode_interpreted},
      {"encode", "hand", encode_hand},
      {"encode", "memcpy", copy_memcpy},
      {"encode", "protobuf", encode_protobuf},
      {"encode", "protobuf_fill", fill_protobuf},
      {"encode", "nanopb", encode_nanopb},
      {"decode", "schema", decode_schema},
      {"decode", "interpreted", decode_interpreted},
      {"decode", "hand", decode_hand},
      {"decode", "memcpy", copy_memcpy},
      {"decode", "protobuf", decode_protobuf},
      {"decode", "nanopb", decode_nanopb},
  };
  for (auto& m : messages()) {
    for (const Case& c : cases) {
      std::string name = std::string("codec/") + m->name + "/" + c.op + "/" + c.impl;
      benchmark::RegisterBenchmark(name.c_str(), c.fn, m.get());
    }
  }
}

// The implementations --profile can run, in the order codec_profile_loop
// switches on.
const char* const kProfiled[] = {
    "encode/schema",   "decode/schema", "encode/hand",   "decode/hand",          "encode/protobuf",
    "decode/protobuf", "encode/nanopb", "decode/nanopb", "encode/protobuf_fill",
};

// Kept out of line so that the function exists as a symbol of its own, which callgrind's toggle
// needs to start and stop counting. The caller passes in the buffers, so their allocation stays
// outside the counted part.
__attribute__((noinline)) void codec_profile_loop(int which, Message* m, long count,
                                                  unsigned char* out, QOSCSPkg* pkg) {
  const int32_t n = static_cast<int32_t>(m->wire.size());
  const int32_t pn = static_cast<int32_t>(m->protobuf_wire.size());
  const int32_t nn = static_cast<int32_t>(m->nanopb_wire.size());
  for (long i = 0; i < count; ++i) {
    int32_t r = 0;
    int32_t written = 0;
    // The numbers are indexes into kProfiled, so a change to one list needs the same change in the
    // other. For example, decode/hand is entry 3 and runs case 3; the last entry, 8, takes the
    // default branch.
    switch (which) {
      case 0:
        r = codec_encode(m->host, out, kWireCapacity);
        break;
      case 1:
        r = codec_decode(pkg, m->wire.data(), n);
        break;
      case 2:
        r = hand_encode(m->host, out, kWireCapacity, &written);
        break;
      case 3:
        r = hand_decode(pkg, m->wire.data(), n);
        break;
      case 4:
        r = protobuf_peer_encode(m->protobuf, out, kWireCapacity);
        break;
      case 5:
        r = protobuf_peer_decode(m->protobuf, m->protobuf_wire.data(), pn);
        break;
      case 6:
        r = nanopb_peer_encode(m->nanopb, out, kWireCapacity);
        break;
      case 7:
        r = nanopb_peer_decode(m->nanopb, m->nanopb_wire.data(), nn);
        break;
      default:
        r = protobuf_peer_fill(m->protobuf);
        break;
    }
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}

// Runs one implementation `count` times; answers 0 when the name is known.
int profile(const char* name, long count) {
  for (auto& m : messages()) {
    for (int which = 0; which < static_cast<int>(sizeof kProfiled / sizeof kProfiled[0]); ++which) {
      if (std::string(m->name) + "/" + kProfiled[which] != name) continue;
      std::vector<unsigned char> out(kWireCapacity);
      auto pkg = std::make_unique<QOSCSPkg>();
      memset(pkg.get(), 0, sizeof *pkg);
      codec_profile_loop(which, m.get(), count, out.data(), pkg.get());
      return 0;
    }
  }
  fprintf(stderr,
          "codec_bench: --profile takes MESSAGE/encode|decode/schema|hand|protobuf|nanopb or "
          "MESSAGE/encode/protobuf_fill\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_packet = schema_find_struct(qos_cs_library(), "QOSCSPkg");
  static const RuntimeCopy copy(*qos_cs_library());
  g_packet_copy = &copy.structs[static_cast<size_t>(g_packet->position)];
  add_message("request", fill_get_request);
  add_message("response", fill_get_response);
  add_message("report", fill_report);
  check_paths(messages()[0]->host, messages()[1]->host, messages()[2]->host);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--check") == 0) {
      for (auto& m : messages()) {
        printf("%-8s codec %5zu bytes, protobuf %5zu bytes, nanopb %5zu bytes: all agree\n",
               m->name, m->wire.size(), m->protobuf_wire.size(), m->nanopb_wire.size());
      }
      return 0;
    }
    if (strcmp(argv[i], "--profile") == 0 && i + 2 < argc) {
      return profile(argv[i + 1], atol(argv[i + 2]));
    }
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

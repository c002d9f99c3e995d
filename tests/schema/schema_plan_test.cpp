// Plans: what the walk of qos_cs does, derived from its tables; and the
// codec's two ways of running a plan (compiled code, the interpreter)
// against the plain walk, on qos_cs and on the test schema that reaches
// every kind of operation.
#include "schema/schema_plan.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec_helpers.h"
#include "codec_oracle.h"
#include "codec_test_schema.h"
#include "oracle_runs.h"
#include "random_fill.h"
#include "schema/qos_cs.h"

namespace {

using schema_codec::op;

std::vector<op> plan(const char* name) {
  const schema_struct* d = qos(name);
  std::vector<op> ops(static_cast<size_t>(schema_codec::plan_of(*d, nullptr)));
  schema_codec::plan_of(*d, ops.data());
  return ops;
}

// A shape test: it pins how the plans group the packet's fields into
// operations (runs of fixed fields, strings, counted arrays, nested structs,
// the union), not what the walk answers; the plain-walk tests below hold the
// answers. The grouping is what the compiled code's speed rests on (one
// bounds check per run, one dispatch for the body), so a change to it fails
// here on purpose, even one that keeps every byte: look at the new shape and
// measure the codec benchmarks again before changing what this expects.
TEST(QosCsPlans, ShapeOfThePlans) {
  // The head: one run of six integers, 16 bytes with one bounds check.
  const std::vector<op> head = plan("QOSCSPkgHead");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].kind, schema_codec::OP_FIXED);
  EXPECT_EQ(head[0].fields, 6);
  EXPECT_EQ(head[0].size, 16);

  // The packet: the head with its own size field, then the body union,
  // chosen by Head.Cmd from the consecutive cases 1 to 5 and measured into
  // BodyLen.
  const std::vector<op> pkg = plan("QOSCSPkg");
  ASSERT_EQ(pkg.size(), 2u);
  EXPECT_EQ(pkg[0].kind, schema_codec::OP_STRUCT);
  EXPECT_TRUE(pkg[0].own_size);
  EXPECT_EQ(pkg[0].size_width, 2);
  EXPECT_EQ(pkg[0].size_offset, 2);
  EXPECT_EQ(pkg[1].kind, schema_codec::OP_UNION);
  EXPECT_TRUE(pkg[1].dense);
  EXPECT_EQ(pkg[1].first_case, 1);
  EXPECT_FALSE(pkg[1].own_size);
  EXPECT_EQ(pkg[1].size_offset, 4);

  // The request body: a run of three fields, then the counted speed data.
  const std::vector<op> request = plan("QOSGetReq");
  ASSERT_EQ(request.size(), 2u);
  EXPECT_EQ(request[0].kind, schema_codec::OP_FIXED);
  EXPECT_EQ(request[0].size, 8);
  EXPECT_EQ(request[1].kind, schema_codec::OP_STRUCT);
  EXPECT_EQ(request[1].count_width, 2);

  // The response body: runs, strings and counted arrays as the tables say.
  const std::vector<op> response = plan("QOSGetRes");
  std::string kinds;
  for (const op& o : response) kinds += "FSAsUC"[o.kind];
  EXPECT_EQ(kinds, "FsFss");
  const std::vector<op> ad = plan("QosAdInfo");
  kinds.clear();
  for (const op& o : ad) kinds += "FSAsUC"[o.kind];
  EXPECT_EQ(kinds, "FSFAFSFAFA");
}

// Compiled code only for the walks the engine starts: whole packets, and
// heads decoded alone first. Every other struct of the library is walked
// inside the packet's code or, started from directly, by the interpreter.
TEST(QosCsPlans, CompiledCodeOnlyForThePacketAndItsHead) {
  for (int32_t i = 0; i < qos_cs.struct_count; ++i) {
    const schema_struct& s = qos_cs.structs[i];
    SCOPED_TRACE(s.name);
    const bool started = strcmp(s.name, "QOSCSPkg") == 0 || strcmp(s.name, "QOSCSPkgHead") == 0;
    ASSERT_EQ(s.plan != nullptr, started);
    if (!started) continue;
    EXPECT_EQ(s.plan->owner, &s);
    EXPECT_NE(s.plan->encode, nullptr);
    EXPECT_NE(s.plan->decode, nullptr);
  }
}

// The codec answers as the plain walk does, except where it refuses a
// nested instance that does not lie whole in a host buffer cut short: there
// it fails with SCHEMA_ERR_HOST_SPACE exactly as the plain walk with that
// rule added.
void expect_as_plain_walk(const answer& codec, const answer& plain, const answer& whole,
                          bool host_cut_short) {
  EXPECT_TRUE(codec.input_kept) << "the codec changed its input";
  EXPECT_TRUE(plain.input_kept && whole.input_kept) << "the plain walk changed its input";
  if (codec == plain) return;
  SCOPED_TRACE("differs from the plain walk");
  EXPECT_TRUE(host_cut_short);
  EXPECT_EQ(codec.rc, SCHEMA_ERR_HOST_SPACE);
  ASSERT_EQ(codec.rc, whole.rc);
  ASSERT_EQ(codec.size, whole.size);
  ASSERT_EQ(codec.bytes, whole.bytes);
}

void expect_same_encoding(const schema_struct* d, const std::vector<uint8_t>& host,
                          int32_t capacity, int32_t cut_off) {
  expect_as_plain_walk(encoding(CODEC, d, host, capacity, cut_off),
                       encoding(PLAIN_WALK, d, host, capacity, cut_off),
                       encoding(PLAIN_WALK_WHOLE_INSTANCES, d, host, capacity, cut_off),
                       static_cast<int32_t>(host.size()) < d->host_size);
}

void expect_same_decoding(const schema_struct* d, const std::vector<uint8_t>& wire,
                          int32_t host_size, int32_t cut_off) {
  expect_as_plain_walk(decoding(CODEC, d, wire, host_size, cut_off),
                       decoding(PLAIN_WALK, d, wire, host_size, cut_off),
                       decoding(PLAIN_WALK_WHOLE_INSTANCES, d, wire, host_size, cut_off),
                       host_size < d->host_size);
}

// Random fills of every struct, through compiled code and (copied at run
// time) the interpreter, at every cut-off that matters: the encodings, every
// truncation of them, and host buffers cut short, all as the plain walk.
void expect_plain_walk(const schema_struct* list, int32_t count, uint32_t seeds) {
  const runtime_copy copy(list, count);
  for (int32_t i = 0; i < count; ++i) {
    if (list[i].kind == SCHEMA_KIND_UNION) continue;
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
      for (const schema_struct* d : {&list[i], &copy.structs[static_cast<size_t>(i)]}) {
        SCOPED_TRACE(std::string(d->name) + (d == &list[i] ? " compiled" : " copied at run time") +
                     " seed " + std::to_string(seed));
        lcg r{seed * 2654435761u};
        std::vector<uint8_t> host(static_cast<size_t>(d->host_size), 0);
        fill(d, host.data(), r);
        for (int32_t cut_off : {0, 10, 11, 12}) {
          SCOPED_TRACE(cut_off);
          const encoded e = encode_as(d, host.data(), d->host_size, 65536, cut_off);
          expect_same_encoding(d, host, 65536, cut_off);
          for (int32_t n = 1; n < e.size; n += 1 + e.size / 64) {
            expect_same_encoding(d, host, n, cut_off);
            expect_same_decoding(d, std::vector<uint8_t>(e.bytes.begin(), e.bytes.begin() + n),
                                 d->host_size, cut_off);
          }
          if (e.size > 0) expect_same_decoding(d, e.bytes, d->host_size, cut_off);
          for (int32_t h = 1; h < d->host_size && e.size > 0; h += 1 + d->host_size / 16) {
            expect_same_decoding(d, e.bytes, h, cut_off);
            expect_same_encoding(d, std::vector<uint8_t>(host.begin(), host.begin() + h), 65536,
                                 cut_off);
          }
        }
      }
    }
  }
}

// A copy of a library description keeps the original's plan pointer; what
// the copy says, not the original's code, decides the encoding, down to the
// nested structs the code was compiled with.
TEST(SchemaPlans, ChangedCopyIsWalkedAsItSays) {
  runtime_copy copy(qos_cs.structs, qos_cs.struct_count);
  const schema_struct* pkg = qos("QOSCSPkg");
  const schema_struct* rep = qos("QOSRep");
  schema_entry& list = copy.entries[static_cast<size_t>(rep->position)][4];
  ASSERT_STREQ(list.name, "QosList");
  list.capacity = 2;
  QOSCSPkg host{};
  host.Head.Cmd = QOS_REP;
  host.Body.QOSRep.QosNum = 3;
  const schema_struct* changed = &copy.structs[static_cast<size_t>(pkg->position)];
  ASSERT_NE(pkg->plan, nullptr);
  ASSERT_EQ(changed->plan, pkg->plan);
  EXPECT_EQ(encode_as(pkg, &host, sizeof host).rc, 0);
  EXPECT_EQ(encode_as(changed, &host, sizeof host).rc, SCHEMA_ERR_COUNT);
}

// Where the codec and the plain walk part: a response body whose host
// buffer ends inside its game-server group, after the fields in use (the
// mask, the count, one address) or inside them. The plain walk converts
// what fits; the codec refuses the group as it reaches it.
TEST(SchemaPlans, HostBufferEndingInsideANestedStruct) {
  const schema_struct* d = qos("QOSGetRes");
  QOSGetRes res{};
  memcpy(res.GameSvrList.Mask, "255.255.255.0", sizeof "255.255.255.0");
  res.GameSvrList.GameSvrNum = 1;
  memcpy(res.GameSvrList.GameSvrIPList[0], "10.0.0.1", sizeof "10.0.0.1");
  std::vector<uint8_t> host(sizeof res);
  memcpy(host.data(), &res, sizeof res);
  const encoded whole = encode_as(d, &res, sizeof res);
  ASSERT_EQ(whole.rc, 0);
  const int32_t group = static_cast<int32_t>(offsetof(QOSGetRes, GameSvrList));
  const int32_t in_use = group + 32 + 4 + 32;  // Mask, GameSvrNum, one address
  const int32_t before_group = 8 + 4;          // the fields before the group
  struct row {
    int32_t host_size;
    int32_t plain_rc;
    int32_t plain_bytes;  // written when encoding, read when decoding
    int32_t codec_rc;
    int32_t codec_bytes;
  };
  const row rows[] = {
      {static_cast<int32_t>(sizeof res), 0, whole.size, 0, whole.size},
      {in_use, 0, whole.size, SCHEMA_ERR_HOST_SPACE, before_group},
      {in_use - 1, SCHEMA_ERR_HOST_SPACE, whole.size - 4 - 9, SCHEMA_ERR_HOST_SPACE, before_group},
      {group + 16, SCHEMA_ERR_HOST_SPACE, before_group, SCHEMA_ERR_HOST_SPACE, before_group},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.host_size);
    const std::vector<uint8_t> cut(host.begin(), host.begin() + r.host_size);
    const answer plain_out = encoding(PLAIN_WALK, d, cut, 65536, 0);
    const answer codec_out = encoding(CODEC, d, cut, 65536, 0);
    EXPECT_EQ(plain_out.rc, r.plain_rc);
    EXPECT_EQ(plain_out.size, r.plain_bytes);
    EXPECT_EQ(codec_out.rc, r.codec_rc);
    EXPECT_EQ(codec_out.size, r.codec_bytes);
    const answer plain_in = decoding(PLAIN_WALK, d, whole.bytes, r.host_size, 0);
    const answer codec_in = decoding(CODEC, d, whole.bytes, r.host_size, 0);
    EXPECT_EQ(plain_in.rc, r.plain_rc);
    EXPECT_EQ(plain_in.size, r.plain_bytes);
    EXPECT_EQ(codec_in.rc, r.codec_rc);
    EXPECT_EQ(codec_in.size, r.codec_bytes);
  }
}

TEST(SchemaPlans, QosCsAsThePlainWalk) {
  expect_plain_walk(qos_cs.structs, qos_cs.struct_count, 6);
}

TEST(SchemaPlans, TestSchemaAsThePlainWalk) {
  expect_plain_walk(codec_test_structs, codec_test_struct_count, 12);
}

const schema_struct* test_struct(const char* name) {
  for (int32_t i = 0; i < codec_test_struct_count; ++i) {
    if (strcmp(codec_test_structs[i].name, name) == 0) return &codec_test_structs[i];
  }
  ADD_FAILURE() << name;
  return nullptr;
}

// Entries above the cut-off are left out at the cut-off points, and a struct
// whose base version is above it fails as it is reached.
TEST(SchemaPlans, CutOffPoints) {
  const schema_struct* d = test_struct("TVersioned");
  ASSERT_NE(d, nullptr);
  // A; a cut-off point for B and C (one run), another for S; D; E.
  std::vector<op> ops(static_cast<size_t>(schema_codec::plan_of(*d, nullptr)));
  schema_codec::plan_of(*d, ops.data());
  std::string kinds;
  for (const op& o : ops) kinds += "FSAsUC"[o.kind];
  EXPECT_EQ(kinds, "FCFCSFs");
  EXPECT_EQ(ops[1].version, 11);
  EXPECT_EQ(ops[1].skip, 1);
  EXPECT_EQ(ops[2].entries, 2);
  EXPECT_EQ(ops[3].version, 12);

  // A, B, C, S "x", D, E.A
  std::vector<int32_t> host = {1, 2, 3, 0, 0, 4, 5};
  memcpy(&host[3], "x", 2);
  const encoded newest = encode_as(d, host.data(), d->host_size, 64, 0);
  EXPECT_EQ(newest.rc, 0);
  EXPECT_EQ(newest.bytes, (std::vector<uint8_t>{0, 0, 0, 1,   0, 0, 0, 2, 0, 0, 0, 3, 0,
                                                0, 0, 2, 'x', 0, 0, 0, 0, 4, 0, 0, 0, 5}));
  const encoded eleven = encode_as(d, host.data(), d->host_size, 64, 11);
  EXPECT_EQ(eleven.rc, 0);
  EXPECT_EQ(eleven.bytes,
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}));
  const encoded ten = encode_as(d, host.data(), d->host_size, 64, 10);
  EXPECT_EQ(ten.rc, SCHEMA_ERR_VERSION);
  EXPECT_EQ(ten.bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 4}));
}

// The root of the test schema reaches the 32-frame limit through its chain
// and has compiled code; a struct one level above it would need a 33rd
// frame, so it has none and the interpreter stops where the frame is needed.
TEST(SchemaPlans, DepthLimitDecidesWhatIsCompiled) {
  const schema_struct* root = test_struct("TRoot");
  const schema_struct* deeper = test_struct("TTooDeep");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(deeper, nullptr);
  EXPECT_NE(root->plan->encode, nullptr);
  EXPECT_EQ(deeper->plan->encode, nullptr);
  EXPECT_EQ(deeper->plan->decode, nullptr);
  const std::vector<uint8_t> host(static_cast<size_t>(deeper->host_size), 0);
  const encoded e = encode_as(root, host.data(), root->host_size);
  ASSERT_EQ(e.rc, 0);
  const encoded too_deep = encode_as(deeper, host.data(), deeper->host_size);
  EXPECT_EQ(too_deep.rc, SCHEMA_ERR_DEPTH);
  EXPECT_EQ(too_deep.size, e.size - 4);  // all but the chain's int
}

}  // namespace

// The qos_cs library: constants, the 19 struct and union descriptions, the
// name index, and the plans derived from the descriptions, compiled into code
// for the packet and its head. Everything is
// constant data finished at compile time; host offsets come from the declared
// host structs, so table and layout cannot drift apart.
#include "schema/qos_cs.h"

#include <stddef.h>

#include <array>

#include "schema/schema_exec.h"
#include "schema/schema_table.h"

using schema_table::entries;
using schema_table::field;
using schema_table::find_constant;

namespace {

// The structs in library order: name, kind, own size field (the field that
// receives the struct's encoded size), whether walks start from it,
// description.
// Walks start from the packet (every datagram encoded or decoded whole) and
// from its head (decoded alone first): only these two get compiled code. The
// others are compiled inside them as nested code; a walk that a tool or a
// test starts from one of them takes the interpreter.
#define QOS_CS_STRUCTS(X)                                                                     \
  X(QOSCSPkg, SCHEMA_KIND_STRUCT, nullptr, true, "the datagram: head and body")               \
  X(QOSCSPkgHead, SCHEMA_KIND_STRUCT, "HeadLen", true, "the 16-byte packet head")             \
  X(QOSCSPkgBody, SCHEMA_KIND_UNION, nullptr, false, "the body, chosen by Head.Cmd")          \
  X(QOSCSTime, SCHEMA_KIND_STRUCT, nullptr, false, "a point in time: seconds, microseconds")  \
  X(QOSSpdTstReq, SCHEMA_KIND_STRUCT, nullptr, false, "speed-test request")                   \
  X(QOSSpdTstRes, SCHEMA_KIND_STRUCT, nullptr, false, "speed-test response")                  \
  X(QOSSpdData, SCHEMA_KIND_STRUCT, nullptr, false, "speed-test results")                     \
  X(QOSGetReq, SCHEMA_KIND_STRUCT, nullptr, false, "body of QOS_GET_REQ")                     \
  X(QOSCSQos, SCHEMA_KIND_STRUCT, nullptr, false, "one quality item")                         \
  X(QOSGetRes, SCHEMA_KIND_STRUCT, nullptr, false, "body of QOS_GET_RES")                     \
  X(QOSConndIPPortList, SCHEMA_KIND_STRUCT, nullptr, false, "one relay-node address")         \
  X(QosCSGameSvrList, SCHEMA_KIND_STRUCT, nullptr, false, "a game-server group")              \
  X(QOSRep, SCHEMA_KIND_STRUCT, nullptr, false, "body of QOS_REP")                            \
  X(QOSCSQosRep, SCHEMA_KIND_STRUCT, nullptr, false, "one report item")                       \
  X(QOSAppendDesc, SCHEMA_KIND_UNION, nullptr, false, "appendix of a report item")            \
  X(QOSAppendDescNo, SCHEMA_KIND_STRUCT, nullptr, false, "no appendix")                       \
  X(QOSAppendDescLumora, SCHEMA_KIND_STRUCT, nullptr, false, "appendix in the Lumora format") \
  X(QOSAppendDescComm, SCHEMA_KIND_STRUCT, nullptr, false, "appendix in the general format")  \
  X(QosAdInfo, SCHEMA_KIND_STRUCT, nullptr, false, "Lumora statistics record")

// Positions in the library's struct list.
#define POSITION(S, ...) P_##S,
// Each row of QOS_CS_STRUCTS becomes one P_ value, counted from 0: P_QOSCSPkg is 0, P_QOSCSPkgHead
// is 1, and P_COUNT ends up as 19. The description list and the plan list expand the same macro,
// so one position picks the matching row in both. Reordering the rows moves all of them together.
enum : int32_t { QOS_CS_STRUCTS(POSITION) P_COUNT };
#undef POSITION

// K looks a record up by the spelling of the macro it is given, so the string in a row must stay
// equal to the constant's name. A constant used through K in an entry table below needs its row
// here.
constexpr schema_constant qos_cs_constants[] = {
    {"QOS_CS_MAGIC", QOS_CS_MAGIC, "value of QOSCSPkgHead.Magic in every packet"},
    {"QOS_CS_MAX_QOSLIST", QOS_CS_MAX_QOSLIST, "capacity of QOSGetRes.QosList"},
    {"QOS_CS_MAX_GAMESVR", QOS_CS_MAX_GAMESVR, "capacity of QosCSGameSvrList.GameSvrIPList"},
    {"QOS_CS_MAX_CONNDIP", QOS_CS_MAX_CONNDIP, "capacity of QOSGetRes.ConndIPPortList"},
    {"XQOS_CS_STRING_LEN", XQOS_CS_STRING_LEN,
     "size of address and identifier strings, NUL included"},
    {"QOS_CS_MAX_REP", QOS_CS_MAX_REP, "capacity of QOSRep.QosList"},
    {"QOS_CS_ADINFO_STR_LEN", QOS_CS_ADINFO_STR_LEN,
     "size of each string in a StrList, NUL included"},
    {"QOS_CS_ADINFO_BLOB_LEN", QOS_CS_ADINFO_BLOB_LEN,
     "capacity of QosAdInfo.Resv and QosAdInfo.Blob"},
    {"QOS_CS_ADINFO_MAX_INT", QOS_CS_ADINFO_MAX_INT, "capacity of an IntList"},
    {"QOS_CS_ADINFO_MAX_STR", QOS_CS_ADINFO_MAX_STR, "capacity of a StrList"},
    {"QOS_MAX_RTT", QOS_MAX_RTT, "upper limit for a round-trip time in milliseconds"},
    {"QOS_MAX_STDDEV", QOS_MAX_STDDEV, "upper limit for a round-trip-time standard deviation"},
    {"QOS_RESFLAG_SCORE", QOS_RESFLAG_SCORE, "result flag: the node's score"},
    {"QOS_RESFLAG_QOSLIST", QOS_RESFLAG_QOSLIST, "result flag: the list of quality items"},
    {"QOS_RESFLAG_GAMESVR_LIST", QOS_RESFLAG_GAMESVR_LIST, "result flag: the game-server group"},
    {"QOS_RESFLAG_CONNDIP_LIST", QOS_RESFLAG_CONNDIP_LIST,
     "result flag: the list of relay-node addresses"},
    {"QOS_APPEND_DESC_NO", QOS_APPEND_DESC_NO, "report item without an appendix"},
    {"QOS_APPEND_DESC_LUMORA", QOS_APPEND_DESC_LUMORA,
     "report item with an appendix in the Lumora platform's report format"},
    {"QOS_APPEND_DESC_COMM", QOS_APPEND_DESC_COMM,
     "report item with an appendix in the general format"},
    {"QOS_SPDTST_REQ", QOS_SPDTST_REQ, "command: speed-test request, sent by the client"},
    {"QOS_SPDTST_RES", QOS_SPDTST_RES, "command: speed-test response, sent by the server"},
    {"QOS_GET_REQ", QOS_GET_REQ, "command: request for quality information"},
    {"QOS_GET_RES", QOS_GET_RES, "command: response with quality information"},
    {"QOS_REP", QOS_REP, "command: the client's report of abnormal service quality"},
};
constexpr int32_t kConstantCount =
    static_cast<int32_t>(sizeof qos_cs_constants / sizeof qos_cs_constants[0]);

// Entry builders, one per type of the message set.
constexpr field smalluint(const char* name, size_t at) {
  return field(name, SCHEMA_TYPE_SMALLUINT, at);
}
constexpr field int_(const char* name, size_t at) { return field(name, SCHEMA_TYPE_INT, at); }
constexpr field uint_(const char* name, size_t at) { return field(name, SCHEMA_TYPE_UINT, at); }
constexpr field long_(const char* name, size_t at) { return field(name, SCHEMA_TYPE_LONG, at); }
constexpr field char_(const char* name, size_t at) { return field(name, SCHEMA_TYPE_CHAR, at); }
constexpr field string(const char* name, size_t at, int32_t size, const schema_constant* c) {
  return field(name, SCHEMA_TYPE_STRING, at).string(size, c);
}
// A nested struct or union, with the target's entries, so that a later
// field may name a field inside it.
template <size_t N>
constexpr field nested(const char* name, size_t at, const schema_struct* target, size_t size,
                       const std::array<schema_entry, N>& inner) {
  return field(name, SCHEMA_TYPE_STRUCT, at)
      .nested(target, static_cast<int32_t>(size), inner.data(), static_cast<int32_t>(N));
}
template <size_t N>
constexpr field unioned(const char* name, size_t at, const schema_struct* target, size_t size,
                        const std::array<schema_entry, N>& inner) {
  return field(name, SCHEMA_TYPE_UNION, at)
      .nested(target, static_cast<int32_t>(size), inner.data(), static_cast<int32_t>(N));
}
// A union alternative: a struct at the union's start.
template <size_t N>
constexpr field alt(const char* name, const schema_struct* target, size_t size,
                    const std::array<schema_entry, N>& inner) {
  return nested(name, 0, target, size, inner);
}

}  // namespace

// The struct list is referenced by the entry tables, and the compiled plans
// by the struct list, before they are defined.
extern const schema_struct qos_cs_struct_list[P_COUNT];
extern const schema_plan qos_cs_plans[P_COUNT];

// Field name and host offset of a field of a host struct.
#define AT(S, F) #F, offsetof(S, F)
// A constant's value and its record.
#define K(NAME) NAME, find_constant(qos_cs_constants, #NAME)
// A nested description, the host size of its struct and its entries.
#define REF(S) &qos_cs_struct_list[P_##S], sizeof(S), S##_entries

namespace {

// The order of entries is the order in the encoding: Magic at 0, HeadLen at 2, BodyLen at 4, Cmd
// at 6, ProtoVer at 8 and Seq at 12, which makes the 16 bytes. The size field of the head (width
// 2, offset 2) in QOS_CS_STRUCTS and the size link in QOSCSPkg_entries rest on these positions, so
// moving or resizing an entry means changing them too.
constexpr auto QOSCSPkgHead_entries = entries(
    smalluint(AT(QOSCSPkgHead, Magic)).about("QOS_CS_MAGIC"),
    smalluint(AT(QOSCSPkgHead, HeadLen)).about("encoded size of the head, set by the encoder"),
    smalluint(AT(QOSCSPkgHead, BodyLen)).about("encoded size of the body, set by the encoder"),
    smalluint(AT(QOSCSPkgHead, Cmd)).about("command code; chooses the body"),
    int_(AT(QOSCSPkgHead, ProtoVer)).about("client-server protocol version"),
    uint_(AT(QOSCSPkgHead, Seq)).about("sequence number, returned unchanged by the server"));

constexpr auto QOSCSTime_entries =
    entries(long_(AT(QOSCSTime, tv_sec)), long_(AT(QOSCSTime, tv_usec)));

constexpr auto QOSSpdTstReq_entries = entries(nested(AT(QOSSpdTstReq, CSendTime), REF(QOSCSTime)));

constexpr auto QOSSpdTstRes_entries = entries(nested(AT(QOSSpdTstRes, CSendTime), REF(QOSCSTime)),
                                              nested(AT(QOSSpdTstRes, SRecvTime), REF(QOSCSTime)),
                                              nested(AT(QOSSpdTstRes, SSendTime), REF(QOSCSTime)));

constexpr auto QOSSpdData_entries =
    entries(smalluint(AT(QOSSpdData, Rtt)), smalluint(AT(QOSSpdData, StdDev)),
            smalluint(AT(QOSSpdData, LostRate)), smalluint(AT(QOSSpdData, Res)));

// SpdData is an optional field written as an array of capacity 1 with SpdFlag as its count: 0
// means absent, 1 means present. The capacity is a plain number here, so there is no constant
// record to pass.
constexpr auto QOSGetReq_entries = entries(
    int_(AT(QOSGetReq, BusinessID)), smalluint(AT(QOSGetReq, QosResFlag)),
    smalluint(AT(QOSGetReq, SpdFlag)),
    nested(AT(QOSGetReq, SpdData), REF(QOSSpdData)).array(1, nullptr).counted_by("SpdFlag"));

constexpr auto QOSCSQos_entries = entries(int_(AT(QOSCSQos, QosID)), int_(AT(QOSCSQos, QosVal)),
                                          int_(AT(QOSCSQos, DurationTime)));

constexpr auto QOSConndIPPortList_entries =
    entries(string(AT(QOSConndIPPortList, ConndIP), K(XQOS_CS_STRING_LEN)),
            uint_(AT(QOSConndIPPortList, ConndPort)));

// GameSvrIPList has two limits: XQOS_CS_STRING_LEN for each string and QOS_CS_MAX_GAMESVR for the
// number of strings. counted_by takes the counter's name as text, so renaming GameSvrNum in the
// host struct means changing this string as well.
constexpr auto QosCSGameSvrList_entries =
    entries(string(AT(QosCSGameSvrList, Mask), K(XQOS_CS_STRING_LEN)),
            int_(AT(QosCSGameSvrList, GameSvrNum)),
            string(AT(QosCSGameSvrList, GameSvrIPList), K(XQOS_CS_STRING_LEN))
                .array(K(QOS_CS_MAX_GAMESVR))
                .counted_by("GameSvrNum"));

// Each list is tied to its own counter, placed ahead of it. QosResFlag is a plain value in this
// table: no entry refers to it, so it does not decide which lists are present. GameSvrList has no
// counter and is a single nested struct, whose own GameSvrNum may be 0.
constexpr auto QOSGetRes_entries = entries(
    smalluint(AT(QOSGetRes, Score)), smalluint(AT(QOSGetRes, QosNum)),
    smalluint(AT(QOSGetRes, GroupID)), smalluint(AT(QOSGetRes, QosResFlag)),
    nested(AT(QOSGetRes, QosList), REF(QOSCSQos)).array(K(QOS_CS_MAX_QOSLIST)).counted_by("QosNum"),
    uint_(AT(QOSGetRes, ConndIPPortNum)),
    nested(AT(QOSGetRes, ConndIPPortList), REF(QOSConndIPPortList))
        .array(K(QOS_CS_MAX_CONNDIP))
        .counted_by("ConndIPPortNum"),
    nested(AT(QOSGetRes, GameSvrList), REF(QosCSGameSvrList)));

// Four arrays, each directly after its counter. Resv and Blob share the capacity
// QOS_CS_ADINFO_BLOB_LEN but are counted apart, by Resvlen and Bloblen.
constexpr auto QosAdInfo_entries =
    entries(int_(AT(QosAdInfo, StatType)), int_(AT(QosAdInfo, StatID)),
            int_(AT(QosAdInfo, Reserved1)), int_(AT(QosAdInfo, Reserved2)),
            string(AT(QosAdInfo, IP), K(XQOS_CS_STRING_LEN)), int_(AT(QosAdInfo, IntNum)),
            int_(AT(QosAdInfo, IntList)).array(K(QOS_CS_ADINFO_MAX_INT)).counted_by("IntNum"),
            int_(AT(QosAdInfo, StrNum)),
            string(AT(QosAdInfo, StrList), K(QOS_CS_ADINFO_STR_LEN))
                .array(K(QOS_CS_ADINFO_MAX_STR))
                .counted_by("StrNum"),
            int_(AT(QosAdInfo, Resvlen)),
            char_(AT(QosAdInfo, Resv)).array(K(QOS_CS_ADINFO_BLOB_LEN)).counted_by("Resvlen"),
            int_(AT(QosAdInfo, Bloblen)),
            char_(AT(QosAdInfo, Blob)).array(K(QOS_CS_ADINFO_BLOB_LEN)).counted_by("Bloblen"));

// Even the alternative for "no appendix" holds one int, so choosing it does not make the union
// empty.
constexpr auto QOSAppendDescNo_entries = entries(int_(AT(QOSAppendDescNo, Res)));

constexpr auto QOSAppendDescLumora_entries =
    entries(int_(AT(QOSAppendDescLumora, Uin)), int_(AT(QOSAppendDescLumora, Time)),
            nested(AT(QOSAppendDescLumora, AdInfo), REF(QosAdInfo)));

// The two lists use the same capacity constants as those in QosAdInfo, so changing one of these
// constants changes both formats.
constexpr auto QOSAppendDescComm_entries = entries(
    int_(AT(QOSAppendDescComm, IntNum)),
    int_(AT(QOSAppendDescComm, IntList)).array(K(QOS_CS_ADINFO_MAX_INT)).counted_by("IntNum"),
    int_(AT(QOSAppendDescComm, StrNum)),
    string(AT(QOSAppendDescComm, StrList), K(QOS_CS_ADINFO_STR_LEN))
        .array(K(QOS_CS_ADINFO_MAX_STR))
        .counted_by("StrNum"));

// The names of the alternatives are written by hand, not taken from the host struct through AT, so
// the compiler does not compare them with the members of the union.
constexpr auto QOSAppendDesc_entries =
    entries(alt("No", REF(QOSAppendDescNo)).when(K(QOS_APPEND_DESC_NO)),
            alt("Lumora", REF(QOSAppendDescLumora)).when(K(QOS_APPEND_DESC_LUMORA)),
            alt("Comm", REF(QOSAppendDescComm)).when(K(QOS_APPEND_DESC_COMM)));

constexpr auto QOSCSQosRep_entries =
    entries(int_(AT(QOSCSQosRep, QosID)), int_(AT(QOSCSQosRep, QosVal)),
            int_(AT(QOSCSQosRep, AppendDescFlag)),
            unioned(AT(QOSCSQosRep, AppendDesc), REF(QOSAppendDesc)).selected_by("AppendDescFlag"));

// Each item of QosList carries its own AppendDescFlag, so one report can mix items with different
// appendices.
constexpr auto QOSRep_entries = entries(
    int_(AT(QOSRep, BusinessID)), string(AT(QOSRep, CltID), K(XQOS_CS_STRING_LEN)),
    string(AT(QOSRep, ServerID), K(XQOS_CS_STRING_LEN)), int_(AT(QOSRep, QosNum)),
    nested(AT(QOSRep, QosList), REF(QOSCSQosRep)).array(K(QOS_CS_MAX_REP)).counted_by("QosNum"));

// Ties each command to its body. A further command takes a row in qos_cs_constants, a row in
// QOS_CS_STRUCTS with its entry table and its name in qos_cs_names, and a line here.
constexpr auto QOSCSPkgBody_entries =
    entries(alt("TestReq", REF(QOSSpdTstReq)).when(K(QOS_SPDTST_REQ)),
            alt("TestRes", REF(QOSSpdTstRes)).when(K(QOS_SPDTST_RES)),
            alt("QOSGetReq", REF(QOSGetReq)).when(K(QOS_GET_REQ)),
            alt("QOSGetRes", REF(QOSGetRes)).when(K(QOS_GET_RES)),
            alt("QOSRep", REF(QOSRep)).when(K(QOS_REP)));

constexpr auto QOSCSPkg_entries = entries(nested(AT(QOSCSPkg, Head), REF(QOSCSPkgHead)),
                                          unioned(AT(QOSCSPkg, Body), REF(QOSCSPkgBody))
                                              .selected_by("Head.Cmd")
                                              .size_link("Head.BodyLen"));

}  // namespace

// name, kind, base version, host size, entries, own size field (width,
// offset), position, description, compiled code, own size field (entry)
#define STRUCT(S, KIND, SIZE_FIELD, STARTED, TEXT)                                          \
  {#S,                                                                                      \
   KIND,                                                                                    \
   QOS_CS_VERSION,                                                                          \
   static_cast<int32_t>(sizeof(S)),                                                         \
   S##_entries.data(),                                                                      \
   static_cast<int32_t>(S##_entries.size()),                                                \
   schema_table::own_size_field(S##_entries, SIZE_FIELD).width,                             \
   static_cast<int32_t>(schema_table::own_size_field(S##_entries, SIZE_FIELD).wire_offset), \
   P_##S,                                                                                   \
   TEXT,                                                                                    \
   STARTED ? &qos_cs_plans[P_##S] : nullptr,                                                \
   schema_table::own_size_field(S##_entries, SIZE_FIELD).field},
// STRUCT pastes S##_entries, so a row in QOS_CS_STRUCTS without an entry table of exactly that
// name does not compile. The macros are dropped right after this line because their short names
// could clash with later code.
constexpr schema_struct qos_cs_struct_list[P_COUNT] = {QOS_CS_STRUCTS(STRUCT)};
#undef STRUCT
#undef REF
#undef K
#undef AT

namespace {

// The plans of all structs, laid out and checked at compile time.
constexpr auto qos_cs_plan_table =
    schema_codec::build<schema_codec::op_count(qos_cs_struct_list, P_COUNT), P_COUNT>(
        qos_cs_struct_list);

}  // namespace

#define PLAN(S, KIND, SIZE_FIELD, STARTED, ...) \
  schema_codec::compile<qos_cs_plan_table, P_##S, STARTED>(),
// The plans come out in the order of QOS_CS_STRUCTS, so the address &qos_cs_plans[P_##S] stored in
// a description leads to the plan of that same struct.
const schema_plan qos_cs_plans[P_COUNT] = {QOS_CS_STRUCTS(PLAN)};
#undef PLAN

namespace {

// Sorted by unsigned byte order of the names.
constexpr schema_name_index qos_cs_names[P_COUNT] = {
    {"QOSAppendDesc", P_QOSAppendDesc},
    {"QOSAppendDescComm", P_QOSAppendDescComm},
    {"QOSAppendDescLumora", P_QOSAppendDescLumora},
    {"QOSAppendDescNo", P_QOSAppendDescNo},
    {"QOSCSPkg", P_QOSCSPkg},
    {"QOSCSPkgBody", P_QOSCSPkgBody},
    {"QOSCSPkgHead", P_QOSCSPkgHead},
    {"QOSCSQos", P_QOSCSQos},
    {"QOSCSQosRep", P_QOSCSQosRep},
    {"QOSCSTime", P_QOSCSTime},
    {"QOSConndIPPortList", P_QOSConndIPPortList},
    {"QOSGetReq", P_QOSGetReq},
    {"QOSGetRes", P_QOSGetRes},
    {"QOSRep", P_QOSRep},
    {"QOSSpdData", P_QOSSpdData},
    {"QOSSpdTstReq", P_QOSSpdTstReq},
    {"QOSSpdTstRes", P_QOSSpdTstRes},
    {"QosAdInfo", P_QosAdInfo},
    {"QosCSGameSvrList", P_QosCSGameSvrList},
};

// Compares each name with the one before it, from the second on. Capitals come before small
// letters in byte order, so QOSCSTime precedes QOSConndIPPortList ('S' is 0x53, 'o' is 0x6F) and
// QOSSpdTstRes precedes QosAdInfo. A name that is the start of another comes first, as
// QOSAppendDesc before QOSAppendDescComm.
constexpr bool names_sorted() {
  for (int32_t i = 1; i < P_COUNT; ++i) {
    if (!schema_table::name_before(qos_cs_names[i - 1].name, qos_cs_names[i].name)) return false;
  }
  return true;
}
// A name added in the wrong place stops the build here instead of spoiling lookups at run time.
static_assert(names_sorted(), "the name index must be sorted by byte value");

constexpr bool names_point_at_their_structs() {
  for (const schema_name_index& n : qos_cs_names) {
    if (n.position < 0 || n.position >= P_COUNT) return false;
    if (!schema_table::same_name(qos_cs_struct_list[n.position].name, n.name)) return false;
  }
  return true;
}
static_assert(names_point_at_their_structs(), "each index name must give its own struct");

}  // namespace

// P_COUNT stands for the struct list and for the name index alike, so each struct needs exactly
// one row in the index.
const schema_library qos_cs = {
    "qos_cs",           QOS_CS_VERSION, qos_cs_constants, kConstantCount,
    qos_cs_struct_list, P_COUNT,        qos_cs_names,
};

// Hands out the same static object on each call; the caller must not free it.
const schema_library* qos_cs_library() { return &qos_cs; }

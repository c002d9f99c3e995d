// The test schema's host structs, tables and compiled plans.
#include "codec_test_schema.h"

#include <stddef.h>

#include "schema/schema_exec.h"
#include "schema/schema_table.h"

namespace {

struct TFlat {
  int32_t X;
  int32_t Y;
  uint16_t Z;
  uint16_t W;
};

// Mixes runs of 2-byte, 4-byte and single-byte fields without padding: the host offsets run on
// from A at 0 through D at 16 and G at 24 to K at 36, 40 bytes in all.
struct TWide {
  uint16_t A;
  uint16_t B[6];
  uint16_t C;
  int32_t D;
  char E[3];
  char F;
  uint32_t G;
  int32_t H;
  uint16_t I;
  uint16_t J;
  int32_t K;
};

// Len is an ordinary entry that is overwritten on the wire when the instance is done. With Name
// "ab" the size is 2 + 2 + 4 + 4 + 3 = 15.
struct TSized {
  uint16_t Tag;
  uint16_t Len;  // its own encoded size
  int32_t Value;
  char Name[16];
};

struct TArrays {
  int32_t N;
  uint16_t Shorts[40];
  int32_t M;
  char Bytes[70];
  int32_t K;
  char Texts[3][12];
  char Pair[2][8];
};

struct TNewer {
  int32_t A;
};

// With cut-off 11, B and C are kept and S is skipped, so the fields on either side of S follow
// each other on the wire though not in the host struct.
struct TVersioned {
  int32_t A;
  int32_t B;  // version 11
  int32_t C;  // version 11
  char S[8];  // version 12
  int32_t D;
  TNewer E;  // a struct of base version 11
};

struct TShort {
  uint16_t N;
  char B[8];  // N in use; its own size field lies at wire offset 6, which
              // fewer than 6 bytes of B leave unwritten
};

union TUnion {
  TWide Wide;
  TSized Sized;
  int32_t Count;
  int32_t Ints[4];  // counted by Count, which shares its first element
  char Text[10];
  TNewer Newer;  // an alternative of version 11
  TShort Short;
};

// The case values have holes: 2 to 4, 8 and 9 select nothing, and the union then takes no wire
// bytes.
union TGap {
  TFlat Flat;      // case 1
  uint16_t Word;   // cases 5 to 7
  TArrays Arrays;  // case 10
};

struct TLinked {
  int32_t Len;  // the encoded size of Inner, in a 4-byte size field
  TFlat Inner;
};

struct TRoot {
  uint16_t Len;  // the encoded size of G
  uint16_t Count;
  int32_t Sel;
  TUnion U[3];
  int32_t Sel2;
  TGap G;
  TSized S;
  int32_t NS;
  TSized SS[2];
  TVersioned V;
  TFlat F[4];
  int32_t NF;
  TFlat FC[5];
  TLinked L;
  int32_t C;  // the chain: each level holds the next at its start, the last an int
};

// One frame more than TRoot needs: this struct, TRoot and 31 chain levels make 33, so the push of
// the innermost level is refused.
struct TTooDeep {
  TRoot R;
};

// TRoot and the 31 levels of the chain take 32 frames: the most a walk holds.
constexpr int32_t kChain = 31;

// Positions in codec_test_list and codec_test_plans, whose rows must keep this order. T_Chain
// stands last because it takes kChain places: 12 + 31 gives a T_COUNT of 43.
enum : int32_t {
  T_Root,
  T_TooDeep,
  T_Union,
  T_Gap,
  T_Wide,
  T_Sized,
  T_Arrays,
  T_Flat,
  T_Newer,
  T_Versioned,
  T_Linked,
  T_Short,
  T_Chain,
  T_COUNT = T_Chain + kChain
};

using schema_table::entries;
using schema_table::field;

constexpr field u16(const char* name, size_t at) { return field(name, SCHEMA_TYPE_SMALLUINT, at); }
constexpr field i32(const char* name, size_t at) { return field(name, SCHEMA_TYPE_INT, at); }
constexpr field u32(const char* name, size_t at) { return field(name, SCHEMA_TYPE_UINT, at); }
constexpr field chr(const char* name, size_t at) { return field(name, SCHEMA_TYPE_CHAR, at); }
constexpr field str(const char* name, size_t at, int32_t size) {
  return field(name, SCHEMA_TYPE_STRING, at).string(size, nullptr);
}

}  // namespace

// Declared ahead of their definitions because the tables refer to each other in a circle: entries
// point at list items, and list items at entries and plans. The extern also gives the constexpr
// list below external linkage.
extern const schema_struct codec_test_list[T_COUNT];
extern const schema_plan codec_test_plans[T_COUNT];

// Each of these two macros expands to two arguments: AT(TFlat, X) gives "X" and its offset,
// REF(Flat) the list item T_Flat and sizeof(TFlat).
#define AT(S, F) #F, offsetof(S, F)
#define REF(S) &codec_test_list[T_##S], static_cast<int32_t>(sizeof(T##S))

namespace {

// The size is passed in by the caller, since the target's list item isn't defined yet and its
// host_size can't be read in a constant expression here.
constexpr field nested(const char* name, size_t at, const schema_struct* t, int32_t size) {
  return field(name, SCHEMA_TYPE_STRUCT, at).nested(t, size);
}
constexpr field unioned(const char* name, size_t at, const schema_struct* t, int32_t size) {
  return field(name, SCHEMA_TYPE_UNION, at).nested(t, size);
}
// Alternatives of a union share its start, hence offset 0; value is the selector value that picks
// this one.
constexpr field alt(const char* name, const schema_struct* t, int32_t size, int32_t value) {
  return nested(name, 0, t, size).when(value, nullptr);
}

// The tables are named after their struct plus _entries, which ONE relies on when it pastes the
// name together.
constexpr auto TFlat_entries =
    entries(i32(AT(TFlat, X)), i32(AT(TFlat, Y)), u16(AT(TFlat, Z)), u16(AT(TFlat, W)));

constexpr auto TWide_entries = entries(
    u16(AT(TWide, A)), u16(AT(TWide, B)).array(6, nullptr), u16(AT(TWide, C)), i32(AT(TWide, D)),
    chr(AT(TWide, E)).array(3, nullptr), chr(AT(TWide, F)), u32(AT(TWide, G)), i32(AT(TWide, H)),
    u16(AT(TWide, I)), u16(AT(TWide, J)), i32(AT(TWide, K)));

constexpr auto TSized_entries = entries(u16(AT(TSized, Tag)), u16(AT(TSized, Len)),
                                        i32(AT(TSized, Value)), str(AT(TSized, Name), 16));

// N, M and K each stand before the array they count, so that decoding finds the count in the host
// struct. Pair has no count and is walked as two strings each time.
constexpr auto TArrays_entries =
    entries(i32(AT(TArrays, N)), u16(AT(TArrays, Shorts)).array(40, nullptr).counted_by("N"),
            i32(AT(TArrays, M)), chr(AT(TArrays, Bytes)).array(70, nullptr).counted_by("M"),
            i32(AT(TArrays, K)), str(AT(TArrays, Texts), 12).array(3, nullptr).counted_by("K"),
            str(AT(TArrays, Pair), 8).array(2, nullptr));

constexpr auto TNewer_entries = entries(i32(AT(TNewer, A)).version(11));

constexpr auto TVersioned_entries =
    entries(i32(AT(TVersioned, A)), i32(AT(TVersioned, B)).version(11),
            i32(AT(TVersioned, C)).version(11), str(AT(TVersioned, S), 8).version(12),
            i32(AT(TVersioned, D)), nested(AT(TVersioned, E), REF(Newer)));

// For case 3, Count itself isn't walked: the number of Ints is read from the union's first four
// host bytes. Encoding with Ints[0] = 3 writes three integers, whereas decoding takes the count
// from what the host buffer held beforehand.
constexpr auto TUnion_entries = entries(
    alt("Wide", REF(Wide), 0), alt("Sized", REF(Sized), 1), i32("Count", 0).when(2, nullptr),
    i32("Ints", 0).array(4, nullptr).counted_by("Count").when(3, nullptr),
    str("Text", 0, 10).when(4, nullptr), alt("Newer", REF(Newer), 5).version(11),
    alt("Short", REF(Short), 6));

constexpr auto TGap_entries = entries(alt("Flat", REF(Flat), 1), u16("Word", 0).when_range(5, 7),
                                      alt("Arrays", REF(Arrays), 10));

constexpr auto TLinked_entries =
    entries(i32(AT(TLinked, Len)), nested(AT(TLinked, Inner), REF(Flat)).size_link("Len"));

// With N = 3 the instance has 5 wire bytes and encoding fails, as the size field at offset 6 isn't
// reached. With N = 6 it has 8, and the size is written over B[4] and B[5].
constexpr auto TShort_entries =
    entries(u16(AT(TShort, N)), chr(AT(TShort, B)).array(8, nullptr).counted_by("N"));

// The elements of U share one selector, Sel. Len goes out early with its host value and is
// overwritten once G is done; if Sel2 selects nothing, no frame is opened for G and the host value
// stays on the wire.
constexpr auto TRoot_entries = entries(
    u16(AT(TRoot, Len)), u16(AT(TRoot, Count)), i32(AT(TRoot, Sel)),
    unioned(AT(TRoot, U), REF(Union)).array(3, nullptr).counted_by("Count").selected_by("Sel"),
    i32(AT(TRoot, Sel2)), unioned(AT(TRoot, G), REF(Gap)).selected_by("Sel2").size_link("Len"),
    nested(AT(TRoot, S), REF(Sized)), i32(AT(TRoot, NS)),
    nested(AT(TRoot, SS), REF(Sized)).array(2, nullptr).counted_by("NS"),
    nested(AT(TRoot, V), REF(Versioned)), nested(AT(TRoot, F), REF(Flat)).array(4, nullptr),
    i32(AT(TRoot, NF)), nested(AT(TRoot, FC), REF(Flat)).array(5, nullptr).counted_by("NF"),
    nested(AT(TRoot, L), REF(Linked)), nested(AT(TRoot, C), &codec_test_list[T_Chain], 4));

constexpr auto TTooDeep_entries = entries(nested(AT(TTooDeep, R), REF(Root)));

// Level i points at list item T_Chain + i + 1, so level 0 leads to item 13 and level 29 to item
// 42; level 30 holds the integer. With all offsets 0 the whole chain covers the same 4 host bytes.
constexpr std::array<schema_entry, kChain> chain_entries() {
  std::array<schema_entry, kChain> out{};
  for (int32_t i = 0; i < kChain; ++i) {
    out[i] = i + 1 < kChain ? field("Next", SCHEMA_TYPE_STRUCT, 0)
                                  .nested(&codec_test_list[T_Chain + i + 1], 4)
                                  .entry()
                            : field("Value", SCHEMA_TYPE_INT, 0).entry();
  }
  return out;
}
constexpr std::array<schema_entry, kChain> TChain_entries = chain_entries();

}  // namespace

#define LEVEL(I)                                                                              \
  {                                                                                           \
    "TChain", SCHEMA_KIND_STRUCT, 10, 4, &TChain_entries[I], 1, 0, 0, T_Chain + (I), nullptr, \
        &codec_test_plans[T_Chain + (I)]                                                      \
  }
#define LEVELS4(I) LEVEL(I), LEVEL(I + 1), LEVEL(I + 2), LEVEL(I + 3)
#define LEVELS16(I) LEVELS4(I), LEVELS4(I + 4), LEVELS4(I + 8), LEVELS4(I + 12)
// name, kind, base version, own size field (width, offset), position
#define ONE(S, KIND, BASE, SIZE_WIDTH, SIZE_OFFSET, POS)                                   \
  {                                                                                        \
#S, KIND, BASE, static_cast < int32_t>(sizeof(S)), S##_entries.data(),                 \
        static_cast < int32_t>(S##_entries.size()), SIZE_WIDTH, SIZE_OFFSET, POS, nullptr, \
        &codec_test_plans[POS]                                                             \
  }

// Each row must stand at the index it names as its position: 12 named rows, then 16 + 4 + 4 + 4 +
// 3 = 31 chain levels. A row too few would still be a valid initializer and leave a zeroed item at
// the end.
constexpr schema_struct codec_test_list[T_COUNT] = {
    ONE(TRoot, SCHEMA_KIND_STRUCT, 10, 0, 0, T_Root),
    ONE(TTooDeep, SCHEMA_KIND_STRUCT, 10, 0, 0, T_TooDeep),
    ONE(TUnion, SCHEMA_KIND_UNION, 10, 0, 0, T_Union),
    ONE(TGap, SCHEMA_KIND_UNION, 10, 0, 0, T_Gap),
    ONE(TWide, SCHEMA_KIND_STRUCT, 10, 0, 0, T_Wide),
    ONE(TSized, SCHEMA_KIND_STRUCT, 10, 2, 2, T_Sized),
    ONE(TArrays, SCHEMA_KIND_STRUCT, 10, 0, 0, T_Arrays),
    ONE(TFlat, SCHEMA_KIND_STRUCT, 10, 0, 0, T_Flat),
    ONE(TNewer, SCHEMA_KIND_STRUCT, 11, 0, 0, T_Newer),
    ONE(TVersioned, SCHEMA_KIND_STRUCT, 10, 0, 0, T_Versioned),
    ONE(TLinked, SCHEMA_KIND_STRUCT, 10, 0, 0, T_Linked),
    ONE(TShort, SCHEMA_KIND_STRUCT, 10, 2, 6, T_Short),
    LEVELS16(0),
    LEVELS4(16),
    LEVELS4(20),
    LEVELS4(24),
    LEVEL(28),
    LEVEL(29),
    LEVEL(30),
};

namespace {

// The operation count is a template argument, so it is worked out from the list first and fixes
// the table's size at compile time. This needs the constexpr list to be defined above.
constexpr auto codec_test_plan_table =
    schema_codec::build<schema_codec::op_count(codec_test_list, T_COUNT), T_COUNT>(codec_test_list);

// compile takes the position as a template argument, so a run-time loop can't do this; the pack
// expands to one call for each position, in order.
template <int32_t... P>
constexpr std::array<schema_plan, T_COUNT> compile_all(std::integer_sequence<int32_t, P...>) {
  return {schema_codec::compile<codec_test_plan_table, P>()...};
}
constexpr std::array<schema_plan, T_COUNT> kPlans =
    compile_all(std::make_integer_sequence<int32_t, T_COUNT>{});

}  // namespace

#define PLAN1(I) kPlans[I]
#define PLANS4(I) PLAN1(I), PLAN1(I + 1), PLAN1(I + 2), PLAN1(I + 3)
#define PLANS16(I) PLANS4(I), PLANS4(I + 4), PLANS4(I + 8), PLANS4(I + 12)
// Written out by position: 0 to 15, 16 to 31, 32 to 35, 36 to 39, then 40, 41 and 42. A change of
// T_COUNT has to be followed here, since missing trailing plans would be zeroed.
const schema_plan codec_test_plans[T_COUNT] = {PLANS16(0), PLANS16(16), PLANS4(32), PLANS4(36),
                                               PLAN1(40),  PLAN1(41),   PLAN1(42)};

const schema_struct* const codec_test_structs = codec_test_list;
const int32_t codec_test_struct_count = T_COUNT;

// Deep copy of the descriptions and their entries; other pointers in an item, such as the one to
// its plan, are copied as they are. Both vectors get their full length here, so the addresses
// taken in the loop stay valid.
runtime_copy::runtime_copy(const schema_struct* list, int32_t count)
    : structs(list, list + count), entries(static_cast<size_t>(count)) {
  for (size_t i = 0; i < structs.size(); ++i) {
    entries[i].assign(list[i].entries, list[i].entries + list[i].entry_count);
    for (schema_entry& e : entries[i]) {
      // Targets are moved over by distance: one that pointed at list + 7 now points at structs[7].
      // Each target that isn't null must therefore lie in the given list.
      if (e.target != nullptr) e.target = &structs[static_cast<size_t>(e.target - list)];
    }
    structs[i].entries = entries[i].data();
  }
}

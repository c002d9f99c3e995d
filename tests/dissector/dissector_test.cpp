// The Wireshark dissector that `qos-codec dissector` writes, run by tshark
// over a capture of datagrams the codec encoded: every field it shows equals
// what `qos-codec decode` reads from the same bytes, datagrams on other ports
// are found by their head and nothing else is, and every fault the codec
// refuses a datagram for shows as a malformed packet named as the codec names
// it, never as a Lua error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_mapping.h"
#include "pcap_file.h"
#include "schema/qos_cs.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<unsigned char>;

// Written to tshark's options as the dissector's UDP port. The other cases take ports from 52000
// upward, so there can be at most 100 of them before one lands here.
constexpr uint16_t kPreferencePort = 52100;
constexpr uint16_t kClientPort = 51000;
constexpr uint32_t kClient = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kNode = 0x7F000002;    // 127.0.0.2

// One datagram and what tshark and the codec must make of it. A case with a fault still has
// is_qos_cs set, because its layer must be present to show the error.
struct Case {
  const char* name;
  const char* packet;                  // JSON of a QOSCSPkg, encoded by the codec
  std::function<void(Bytes*)> change;  // then applied to the bytes, or empty
  bool on_preference_port;             // else a port of its own
  bool is_qos_cs;                      // whether tshark must take it for qos_cs
  const char* fault;                   // the codec's error name, or null
};

void SetByte(Bytes* b, size_t at, unsigned char value) { (*b)[at] = value; }
void SetBig16(Bytes* b, size_t at, unsigned v) {
  (*b)[at] = static_cast<unsigned char>(v >> 8);
  (*b)[at + 1] = static_cast<unsigned char>(v);
}

const char kGetReq[] = R"({"Head":{"Magic":30066,"Cmd":3,"ProtoVer":10,"Seq":2},)"
                       R"("Body":{"QOSGetReq":{"BusinessID":115,"QosResFlag":14}}})";
const char kGetRes[] =
    R"({"Head":{"Magic":30066,"Cmd":4,"ProtoVer":10,"Seq":2},"Body":{"QOSGetRes":{)"
    R"("Score":60,"GroupID":1,"QosResFlag":14,)"
    R"("QosList":[{"QosID":1,"QosVal":30,"DurationTime":60},{"QosID":2,"QosVal":-12,"DurationTime":0}],)"
    R"("ConndIPPortList":[{"ConndIP":"127.0.0.2","ConndPort":4000},{"ConndIP":"127.0.0.3","ConndPort":65535}],)"
    R"("GameSvrList":{"Mask":"255.255.255.0","GameSvrIPList":["10.0.0.1","10.0.0.2","10.0.0.3"]}}}})";
const char kRepNo[] =
    R"({"Head":{"Magic":30066,"Cmd":5,"ProtoVer":10,"Seq":3},"Body":{"QOSRep":{)"
    R"("BusinessID":115,"QosList":[{"QosID":3,"QosVal":7,"AppendDesc":{"No":{"Res":-1}}}]}}})";
// Covers escaped quotes, a backslash, an empty string, negative numbers and the largest signed
// 32-bit integer. Resv and Blob are bytes written as hex.
const char kRepLumora[] =
    R"({"Head":{"Magic":30066,"Cmd":5,"ProtoVer":10,"Seq":4},"Body":{"QOSRep":{)"
    R"("BusinessID":7,"CltID":"client 7","ServerID":"server \"9\"",)"
    R"("QosList":[{"QosID":3,"QosVal":1,"AppendDesc":{"Lumora":{"Uin":123456,"Time":1700000000,)"
    R"("AdInfo":{"StatType":1,"StatID":2,"Reserved1":-3,"Reserved2":4,"IP":"10.1.2.3",)"
    R"("IntList":[1,-2,2147483647],"StrList":["a","b\\c",""],"Resv":"00ff10","Blob":"c0ffee"}}}}]}}})";
// The two list items use different alternatives of AppendDesc, so the choice has to be made anew
// for each item.
const char kRepComm[] =
    R"({"Head":{"Magic":30066,"Cmd":5,"ProtoVer":10,"Seq":5},"Body":{"QOSRep":{)"
    R"("BusinessID":115,"QosList":[)"
    R"({"QosID":3,"AppendDesc":{"Comm":{"IntList":[250,9,3],"StrList":["minimal-host","arena"]}}},)"
    R"({"QosID":4,"AppendDesc":{"No":{"Res":0}}}]}}})";

// Head, then a body 4 bytes further on, as a newer sender's longer head.
void LongerHead(Bytes* b) {
  b->insert(b->begin() + 16, {0xde, 0xad, 0xbe, 0xef});
  // The head length at offset 2 must grow too, 16 + 4 = 20, or a reader would take the inserted
  // bytes for the start of the body.
  SetBig16(b, 2, 20);
}

// A magic the heuristic would not take, on the port every datagram is taken
// on, with a flag bit no constant names.
const char kOtherMagic[] = R"({"Head":{"Magic":30067,"Cmd":3,"ProtoVer":10,"Seq":8},)"
                           R"("Body":{"QOSGetReq":{"BusinessID":115,"QosResFlag":9}}})";

const Case kCases[] = {
    {"speed-test request",
     R"({"Head":{"Magic":30066,"Cmd":1,"ProtoVer":10,"Seq":1},)"
     R"("Body":{"TestReq":{"CSendTime":{"tv_sec":1700000000,"tv_usec":250000}}}})",
     nullptr, false, true, nullptr},
    {"speed-test response",
     R"({"Head":{"Magic":30066,"Cmd":2,"ProtoVer":10,"Seq":1},"Body":{"TestRes":{)"
     R"("CSendTime":{"tv_sec":1,"tv_usec":-1},"SRecvTime":{"tv_sec":2,"tv_usec":0},)"
     R"("SSendTime":{"tv_sec":-2147483648,"tv_usec":999999}}}})",
     nullptr, false, true, nullptr},
    {"node query", kGetReq, nullptr, true, true, nullptr},
    {"node query with speed data",
     R"({"Head":{"Magic":30066,"Cmd":3,"ProtoVer":10,"Seq":2},"Body":{"QOSGetReq":{)"
     R"("BusinessID":-5,"QosResFlag":2,"SpdData":[{"Rtt":30,"StdDev":4,"LostRate":1,"Res":65535}]}}})",
     nullptr, false, true, nullptr},
    {"node list", kGetRes, nullptr, false, true, nullptr},
    {"report without appendix", kRepNo, nullptr, false, true, nullptr},
    {"report with a Lumora appendix", kRepLumora, nullptr, false, true, nullptr},
    {"report with a general appendix", kRepComm, nullptr, false, true, nullptr},
    {"head only", R"({"Head":{"Magic":30066,"Cmd":7,"ProtoVer":10,"Seq":6}})", nullptr, false, true,
     nullptr},
    {"longer head on the preference port", kGetReq, LongerHead, true, true, nullptr},
    {"another magic on the preference port", kOtherMagic, nullptr, true, true, nullptr},
    {"longer head elsewhere", kGetReq, LongerHead, false, false, nullptr},
    {"no qos_cs datagram", kGetReq, [](Bytes* b) { SetByte(b, 0, 0x76); }, false, false, nullptr},
    {"truncated report", kRepComm, [](Bytes* b) { b->resize(60); }, false, true,
     "SCHEMA_ERR_NET_SPACE"},
    {"head cut short", kGetReq, [](Bytes* b) { b->resize(10); }, false, true,
     "SCHEMA_ERR_NET_SPACE"},
    {"body shorter than BodyLen", kRepNo, [](Bytes* b) { SetBig16(b, 4, 200); }, false, true,
     "SCHEMA_ERR_NET_SPACE"},
    {"count above capacity", kGetRes, [](Bytes* b) { SetBig16(b, 18, 33); }, false, true,
     "SCHEMA_ERR_COUNT"},
    {"string without its NUL", kRepNo, [](Bytes* b) { SetByte(b, 24, 'x'); }, false, true,
     "SCHEMA_ERR_STRING"},
    {"older protocol version", kRepNo, [](Bytes* b) { SetByte(b, 11, 9); }, false, true,
     "SCHEMA_ERR_VERSION"},
};

// Turns the JSON into the host struct, encodes that and applies the case's change. ASSERT macros
// cannot stand in a function that returns a value, so EXPECT records a failure and the function
// goes on.
Bytes Encode(const Case& c) {
  const schema_struct* pkg = schema_find_struct(qos_cs_library(), "QOSCSPkg");
  std::unique_ptr<QOSCSPkg> host(new QOSCSPkg());
  std::string error;
  EXPECT_TRUE(json_to_host(pkg, json::parse(c.packet), reinterpret_cast<unsigned char*>(host.get()),
                           &error))
      << c.name << ": " << error;
  Bytes bytes(sizeof(QOSCSPkg));
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  const schema_buffer in = {host.get(), static_cast<int32_t>(sizeof(QOSCSPkg))};
  EXPECT_EQ(schema_encode(pkg, &wire, &in, 0), 0) << c.name;
  // The buffer began at the size of the host struct, and wire.size now holds the length written.
  // Trimming comes before the change, so that the change works on the datagram alone.
  bytes.resize(static_cast<size_t>(wire.size));
  if (c.change) c.change(&bytes);
  return bytes;
}

// Gives two lower-case digits for each byte, high half first, so 0x75 becomes "75"; Decode feeds
// this text to qos-codec.
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// ---- tshark's tree as qos-codec's JSON ---------------------------------------

json List(const json& value) { return value.is_array() ? value : json::array({value}); }

// The items of one struct's subtree keyed "qos_cs.<Struct>.<Field>", with the
// array containers (Lua text items, all under "_ws.lua.text") opened up. An
// item with children holds them as its value.
json Items(const json& tree) {
  json items = json::object();
  if (!tree.is_object()) return items;
  for (const auto& item : tree.items()) {
    if (item.key().rfind("qos_cs.", 0) == 0) {
      items[item.key()] = item.value();
    } else if (item.key() == "_ws.lua.text") {
      // There may be one container or an array of them, and they can nest, so each is opened by
      // the same function. For equal keys the last container wins.
      for (const json& container : List(item.value())) {
        const json inner = Items(container);
        for (const auto& field : inner.items()) items[field.key()] = field.value();
      }
    }
  }
  return items;
}

json FromTree(const schema_struct& s, const json& tree);

// Converts a single value into the form the codec's JSON has for that entry type. FromTree has
// already split arrays, and nested structs go back to it from here.
json Element(const schema_entry& e, const json& value) {
  switch (e.type) {
    case SCHEMA_TYPE_STRING:
      return value;
    case SCHEMA_TYPE_STRUCT:
      return FromTree(*e.target, value);
    case SCHEMA_TYPE_UNION: {
      const json items = Items(value);
      // The chosen alternative is known only by its key in the tree, so they are looked up in
      // schema order and the first found is returned under its own name, as {"No":{"Res":-1}}.
      // None found gives an empty object.
      for (int32_t k = 0; k < e.target->entry_count; ++k) {
        const schema_entry& alternative = e.target->entries[k];
        const std::string key = std::string("qos_cs.") + e.target->name + "." + alternative.name;
        if (items.contains(key)) {
          return json{{alternative.name, FromTree(*alternative.target, items[key])}};
        }
      }
      return json::object();
    }
    default:
      // tshark writes numbers as strings, so "-12" becomes -12. A value that is no string becomes
      // null and then differs from the codec's number.
      return value.is_string() ? json(std::stoll(value.get<std::string>())) : json();
  }
}

// Walks the schema, not the tree, so that each declared field is in the result even when tshark
// shows nothing for it. A number the dissector lost thus appears as null and fails the comparison,
// while an item the schema does not name is left out.
json FromTree(const schema_struct& s, const json& tree) {
  const json items = Items(tree);
  json out = json::object();
  for (int32_t k = 0; k < s.entry_count; ++k) {
    const schema_entry& e = s.entries[k];
    const std::string key = std::string("qos_cs.") + s.name + "." + e.name;
    const bool shown = items.contains(key);
    if (e.type == SCHEMA_TYPE_CHAR) {
      // Char data is handled before arrays because its capacity can also exceed 1, yet it is one
      // hex string. tshark puts colons between the bytes, so "00:ff:10" becomes "00ff10".
      std::string hex = shown ? items[key].get<std::string>() : "";
      hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
      out[e.name] = hex;
    } else if (e.capacity > 1 || e.count_width > 0) {
      json elements = json::array();
      if (shown) {
        for (const json& value : List(items[key])) elements.push_back(Element(e, value));
      }
      out[e.name] = elements;
    } else if (e.type == SCHEMA_TYPE_UNION) {
      // A union that is not shown is an empty object, as for the head-only case, whose Cmd 7
      // selects no body.
      out[e.name] = shown ? Element(e, items[key]) : json::object();
    } else {
      out[e.name] = shown ? Element(e, items[key]) : json();
    }
  }
  return out;
}

// The expert items anywhere in the tree.
void Experts(const json& tree, std::vector<json>* out) {
  // Searches all levels, because an expert item can hang below the field it concerns.
  if (tree.is_array()) {
    for (const json& t : tree) Experts(t, out);
  } else if (tree.is_object()) {
    for (const auto& item : tree.items()) {
      if (item.key() == "_ws.expert") {
        for (const json& e : List(item.value())) out->push_back(e);
      } else {
        Experts(item.value(), out);
      }
    }
  }
}

// The files both runs of this program share, in the folder beside it: the
// dissector, the capture, and what tshark made of them.
struct Files {
  std::string work = tool_run::Join(tool_run::BinDirectory(), "dissector_work");
  std::string lua = tool_run::Join(work, "qos_cs.lua");
  std::string capture = tool_run::Join(work, "datagrams.pcap");
  std::string options = tool_run::Join(work, "tshark.options");
  std::string tshark_json = tool_run::Join(work, "tshark.json");
  std::string tshark_text = tool_run::Join(work, "tshark.txt");  // the tree as text (-V)
  std::string tshark_err = tool_run::Join(work, "tshark.err");
  std::string tshark_rc = tool_run::Join(work, "tshark.rc");
};

// The first run writes the dissector with qos-codec and the capture of every
// case; the test's driver then runs tshark over them (tshark is a program of
// the build machine, which the Windows build's tests under wine cannot start),
// and the second run reads what tshark made of them.
TEST(DissectorCapture, WritesTheDissectorAndTheCapture) {
  const Files files;
  // The folder is emptied so that results of an earlier tshark run cannot be read as those of this
  // capture.
  ASSERT_TRUE(test_support::MakeEmptyFolder(files.work));
  ASSERT_EQ(tool_run::Shell(tool_run::Quote(tool_run::Program("qos-codec")) + " dissector > " +
                            tool_run::Quote(files.lua)),
            0);
  lptool::PcapFile pcap;
  std::string error;
  ASSERT_TRUE(pcap.Open(files.capture, &error)) << error;
  uint16_t port = 52000;
  int64_t time_us = 1700000000000000;
  for (const Case& c : kCases) {
    const Bytes bytes = Encode(c);
    // port++ is evaluated only for cases off the preference port, so the first four cases go to
    // 52000, 52001, 52100 and 52002.
    const uint16_t to = c.on_preference_port ? kPreferencePort : port++;
    time_us += 1000;
    ASSERT_TRUE(pcap.Write({kClient, kClientPort, kNode, to, bytes.data(), bytes.size(), time_us}));
  }
  ASSERT_TRUE(pcap.Close(&error)) << error;
  ASSERT_TRUE(
      test_support::WriteFile(files.options, "qos_cs.udp_port:" + std::to_string(kPreferencePort)));
}

class DissectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const Files files;
    work_ = files.work;
    errors_ = files.tshark_err;
    for (const Case& c : kCases) datagrams_.push_back(Encode(c));
    const std::string rc = test_support::ReadFile(files.tshark_rc);
    status_ = rc.empty() ? -1 : std::atoi(rc.c_str());
    text_ = test_support::ReadFile(files.tshark_json);
    tree_text_ = test_support::ReadFile(files.tshark_text);
    frames_ = json::parse(text_, nullptr, false);
  }

  // What qos-codec decode makes of the bytes: its JSON, or its complaint.
  static bool Decode(const Bytes& bytes, json* decoded, std::string* complaint) {
    // The files have fixed names and are overwritten by each call, so calls must not overlap.
    // complaint is filled on success too, while decoded is left alone on failure.
    const std::string in = tool_run::Join(work_, "datagram.hex");
    const std::string out = tool_run::Join(work_, "decoded.json");
    const std::string err = tool_run::Join(work_, "decoded.err");
    EXPECT_TRUE(test_support::WriteFile(in, Hex(bytes)));
    const int status = tool_run::Shell(tool_run::Quote(tool_run::Program("qos-codec")) +
                                       " decode < " + tool_run::Quote(in) + " > " +
                                       tool_run::Quote(out) + " 2> " + tool_run::Quote(err));
    *complaint = test_support::ReadFile(err);
    if (status != 0) return false;
    *decoded = json::parse(test_support::ReadFile(out));
    return true;
  }

  // Does not check the index, so callers first assert that frames_ is an array with one entry per
  // case.
  static json Layers(size_t frame) { return frames_[frame]["_source"]["layers"]; }

  static std::string work_;
  static std::string errors_;
  static std::string text_;
  static std::string tree_text_;
  static int status_;
  static json frames_;
  static std::vector<Bytes> datagrams_;
};

std::string DissectorTest::work_;
std::string DissectorTest::errors_;
std::string DissectorTest::text_;
std::string DissectorTest::tree_text_;
int DissectorTest::status_ = -1;
json DissectorTest::frames_;
std::vector<Bytes> DissectorTest::datagrams_;

TEST_F(DissectorTest, TsharkReadsTheCaptureWithTheDissectorAndNoLuaError) {
  ASSERT_NE(status_, -1) << "tshark has not run: the test's driver runs it between this "
                            "program's two runs (ctest -R dissector_test)";
  ASSERT_EQ(status_, 0) << test_support::ReadFile(errors_);
  ASSERT_TRUE(frames_.is_array()) << text_.substr(0, 2000);
  ASSERT_EQ(frames_.size(), std::size(kCases));
  // tshark can show a Lua error in a frame's tree and still exit with 0, so the output and stderr
  // are searched as well.
  EXPECT_EQ(text_.find("Lua Error"), std::string::npos);
  EXPECT_EQ(text_.find("_ws.lua.error"), std::string::npos);
  const std::string errors = test_support::ReadFile(errors_);
  EXPECT_EQ(errors.find("Lua"), std::string::npos) << errors;
}

TEST_F(DissectorTest, EveryFieldIsWhatTheCodecDecodes) {
  ASSERT_TRUE(frames_.is_array() && frames_.size() == std::size(kCases));
  const schema_struct& pkg = *schema_find_struct(qos_cs_library(), "QOSCSPkg");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    if (!c.is_qos_cs || c.fault != nullptr) continue;
    SCOPED_TRACE(c.name);
    json decoded;
    std::string complaint;
    ASSERT_TRUE(Decode(datagrams_[i], &decoded, &complaint)) << complaint;
    const json layers = Layers(i);
    ASSERT_TRUE(layers.contains("qos_cs")) << layers.dump(1);
    EXPECT_EQ(FromTree(pkg, layers["qos_cs"]), decoded) << layers["qos_cs"].dump(1);
    std::vector<json> experts;
    Experts(layers["qos_cs"], &experts);
    // 117440512 is 0x07000000, the malformed group, which tshark writes as a decimal string.
    // Expert items of other groups are allowed.
    for (const json& e : experts) EXPECT_NE(e.value("_ws.expert.group", ""), "117440512") << e;
  }
}

TEST_F(DissectorTest, OnlyQosCsDatagramsAreTakenOnOtherPorts) {
  ASSERT_TRUE(frames_.is_array() && frames_.size() == std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    // Checks both directions: a foreign datagram taken for qos_cs fails just as a missed one does,
    // and faulty datagrams must still be recognised.
    EXPECT_EQ(Layers(i).contains("qos_cs"), kCases[i].is_qos_cs);
  }
}

TEST_F(DissectorTest, FaultsShowAsMalformedWithTheCodecsErrorName) {
  ASSERT_TRUE(frames_.is_array() && frames_.size() == std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    if (c.fault == nullptr) continue;
    SCOPED_TRACE(c.name);
    json decoded;
    std::string complaint;
    ASSERT_FALSE(Decode(datagrams_[i], &decoded, &complaint));
    EXPECT_NE(complaint.find(c.fault), std::string::npos) << complaint;
    const json layers = Layers(i);
    ASSERT_TRUE(layers.contains("qos_cs"));
    std::vector<json> experts;
    Experts(layers["qos_cs"], &experts);
    int malformed = 0;
    for (const json& e : experts) {
      if (e.value("_ws.expert.group", "") != "117440512") continue;  // PI_MALFORMED
      ++malformed;
      // rfind with position 0 tests for a prefix, so the message may carry more text after the
      // error name.
      EXPECT_EQ(e.value("_ws.expert.message", "").rfind(c.fault, 0), 0u) << e;
    }
    // Exactly one, so a fault neither goes unmarked nor sets off further malformed items.
    EXPECT_EQ(malformed, 1) << layers["qos_cs"].dump(1);
    // The head is shown as far as the datagram holds it.
    EXPECT_TRUE(Items(layers["qos_cs"]).contains("qos_cs.QOSCSPkg.Head"))
        << layers["qos_cs"].dump(1);
  }
}

// The tree says what the numbers mean: the magic by its constant (and a
// warning for another value), the flag field's bits by their constants, and
// every item of an integer or string array by its index, as struct arrays.
TEST_F(DissectorTest, ConstantsBitsAndArrayIndexesAreNamed) {
  ASSERT_TRUE(frames_.is_array() && frames_.size() == std::size(kCases));
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = tree_text_.find('\n', from)) != std::string::npos;
       from = end + 1) {
    std::string line = tree_text_.substr(from, end - from);
    line.erase(0, line.find_first_not_of(' '));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::vector<std::string> wanted = {
      "Magic: 30066 (QOS_CS_MAGIC)",
      "Magic: 30067 (not QOS_CS_MAGIC)",
      "QosResFlag: 14 (QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST)",
      "QosResFlag: 2 (QOS_RESFLAG_SCORE)",
      "QosResFlag: 9 (QOS_RESFLAG_GAMESVR_LIST | 0x1)",
  };
  const json comm = json::parse(kRepComm)["Body"]["QOSRep"]["QosList"][0]["AppendDesc"]["Comm"];
  for (size_t i = 0; i < comm["IntList"].size(); ++i) {
    wanted.push_back("IntList: " + std::to_string(comm["IntList"][i].get<int>()) + " [" +
                     std::to_string(i) + "]");
  }
  for (size_t i = 0; i < comm["StrList"].size(); ++i) {
    wanted.push_back("StrList: " + comm["StrList"][i].get<std::string>() + " [" +
                     std::to_string(i) + "]");
  }
  for (const std::string& line : wanted) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << "no line \"" << line << "\" in tshark's tree";
  }
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    if (!Layers(i).contains("qos_cs")) continue;
    std::vector<json> experts;
    Experts(Layers(i)["qos_cs"], &experts);
    int warned = 0;
    for (const json& e : experts) {
      if (e.value("_ws.expert.message", "").rfind("Magic is ", 0) != 0) continue;
      ++warned;
      EXPECT_EQ(e.value("_ws.expert.message", ""), "Magic is 30067, not QOS_CS_MAGIC (30066)");
    }
    EXPECT_EQ(warned, kCases[i].packet == kOtherMagic ? 1 : 0);
  }
}

}  // namespace

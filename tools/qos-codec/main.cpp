// qos-codec: turns qos_cs datagrams into JSON and back with the project's own
// codec, for people who debug the protocol.
//
//   qos-codec decode [STRUCT]   hex on standard input -> one JSON object
//   qos-codec encode [STRUCT]   one JSON object on standard input -> hex
//   qos-codec list              constants and structs with their host sizes
//   qos-codec list --markdown   the wire format as docs/wire.md holds it
//   qos-codec dissector         a Wireshark dissector in Lua
//
// Exit codes: 0 done, 1 the codec refused the bytes or the struct, 2 bad
// usage or bad input (hex, JSON, an unknown field, a value out of range).
// Each command parses its own arguments, so a new command is one function
// and one row of kCommands.
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "json_mapping.h"
#include "lua_dissector.h"
#include "schema/qos_cs.h"
#include "schema_facts.h"
#include "wire_doc.h"

namespace {

const char kUsage[] =
    "usage: qos-codec decode [STRUCT]   read hex from standard input, print JSON\n"
    "       qos-codec encode [STRUCT]   read JSON from standard input, print hex\n"
    "       qos-codec list              print the constants and the structs\n"
    "       qos-codec list --markdown   print the wire format (docs/wire.md)\n"
    "       qos-codec dissector         print a Wireshark dissector in Lua\n"
    "       qos-codec COMMAND --help    the usage of one command\n"
    "       qos-codec --help | --version\n"
    "STRUCT defaults to QOSCSPkg.\n"
    "exit: 0 done; 1 the codec refused the bytes or the struct; 2 bad usage or bad input.\n";

std::string read_all_input() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex(const std::string& text, std::vector<unsigned char>* bytes) {
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    const int d = hex_digit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes->push_back(static_cast<unsigned char>((high << 4) | d));
      high = -1;
    }
  }
  return high < 0;
}

std::string code_text(int32_t code) {
  const char* name = schema_error_name(code);
  char value[16];
  snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(code));
  return std::string(name != nullptr ? name : "unknown code") + " (" + value + ")";
}

// The STRUCT argument: a struct of qos_cs (a union is decoded inside the
// struct that selects it).
lptool::ValueHandler struct_argument(const schema_struct** out) {
  return [out](const std::string& name) -> lptool::Verdict {
    const schema_struct* d = schema_find_struct(&qos_cs, name.c_str());
    if (d == nullptr)
      return "no struct named " + lptool::Quoted(name) + " in qos_cs (see qos-codec list)";
    if (d->kind != SCHEMA_KIND_STRUCT) return name + " is a union; give the struct that holds it";
    *out = d;
    return {};
  };
}

int decode(const schema_struct* d) {
  std::vector<unsigned char> bytes;
  const std::string input = read_all_input();
  if (input.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
    std::cerr << "qos-codec: no input: give the bytes as hex on standard input\n";
    return 2;
  }
  if (!parse_hex(input, &bytes)) {
    std::cerr << "qos-codec: the input is not hex (pairs of hex digits, white space ignored)\n";
    return 2;
  }
  std::vector<unsigned char> host(static_cast<size_t>(d->host_size), 0);
  schema_buffer out = {host.data(), d->host_size};
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  int32_t read = 0;
  int32_t cut_off = 0;
  int32_t r = 0;
  if (strcmp(d->name, "QOSCSPkg") == 0) {
    // As the probe engine does: the head alone first, to learn the sender's
    // protocol version, then the whole packet with that version as cut-off.
    r = schema_decode_ex(schema_find_struct(&qos_cs, "QOSCSPkgHead"), &out, &wire, 0, &read);
    if (r == 0) {
      QOSCSPkgHead head;
      memcpy(&head, host.data(), sizeof head);
      cut_off = head.ProtoVer;
    }
  }
  if (r == 0) r = schema_decode_ex(d, &out, &wire, cut_off, &read);
  if (r != 0) {
    std::cerr << "qos-codec: decoding " << d->name << " failed: " << code_text(r) << " after "
              << read << " of " << bytes.size() << " bytes read\n";
    return 1;
  }
  std::cout << host_to_json(d, host.data());
  return 0;
}

int encode(const schema_struct* d) {
  nlohmann::ordered_json input = nlohmann::ordered_json::parse(read_all_input(), nullptr, false);
  if (input.is_discarded()) {
    std::cerr << "qos-codec: the input is not valid JSON\n";
    return 2;
  }
  std::vector<unsigned char> host(static_cast<size_t>(d->host_size), 0);
  std::string error;
  if (!json_to_host(d, input, host.data(), &error)) {
    std::cerr << "qos-codec: " << error << "\n";
    return 2;
  }
  std::vector<unsigned char> bytes(65536);
  schema_buffer wire = {bytes.data(), static_cast<int32_t>(bytes.size())};
  schema_buffer in = {host.data(), d->host_size};
  const int32_t r = schema_encode(d, &wire, &in, 0);
  if (r != 0) {
    std::cerr << "qos-codec: encoding " << d->name << " failed: " << code_text(r) << " after "
              << wire.size << " bytes written\n";
    return 1;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int32_t i = 0; i < wire.size; ++i) {
    text += kHex[bytes[static_cast<size_t>(i)] >> 4];
    text += kHex[bytes[static_cast<size_t>(i)] & 15];
    text += (i % 16 == 15 || i + 1 == wire.size) ? '\n' : ' ';
  }
  std::cout << text;
  return 0;
}

int list() {
  std::cout << "library " << qos_cs.name << ", version " << qos_cs.version << "\n\nconstants:\n";
  for (int32_t i = 0; i < qos_cs.constant_count; ++i) {
    const schema_constant& c = qos_cs.constants[i];
    std::cout << "  " << c.name << " = " << c.value;
    if (c.description != nullptr) std::cout << "  (" << c.description << ")";
    std::cout << "\n";
  }
  std::cout << "\nstructs:\n";
  for (int32_t i = 0; i < qos_cs.struct_count; ++i) {
    const schema_struct& s = qos_cs.structs[i];
    std::cout << "  " << (s.kind == SCHEMA_KIND_UNION ? "union " : "struct ") << s.name << ", "
              << s.host_size << " bytes\n";
    for (int32_t k = 0; k < s.entry_count; ++k) {
      const schema_entry& e = s.entries[k];
      std::cout << "    " << e.name << ": " << schema_facts::type_name(e);
      if (e.type == SCHEMA_TYPE_STRING) std::cout << "[" << e.string_size << "]";
      if (e.capacity > 1 || e.count_width > 0) std::cout << " x " << e.capacity;
      if (e.count_field >= 0) std::cout << " counted by " << s.entries[e.count_field].name;
      if (s.kind == SCHEMA_KIND_UNION) std::cout << " when " << e.case_low;
      std::cout << ", at " << e.host_offset << "\n";
    }
  }
  return 0;
}

int list_markdown() {
  std::string text;
  std::string error;
  if (!wire_markdown(qos_cs, "QOSCSPkg", "QOSCSPkgHead", &text, &error)) {
    std::cerr << "qos-codec: " << error << "\n";
    return 1;
  }
  std::cout << text;
  return 0;
}

int dissector() {
  // The client's default QoS server port; relay nodes use ports of their own,
  // which the heuristic finds.
  const dissector_layout layout = {"QOSCSPkg",     "QOSCSPkgHead", "ProtoVer",     "Magic",
                                   "QOS_CS_MAGIC", "QosResFlag",   "QOS_RESFLAG_", 8000};
  std::string text;
  std::string error;
  if (!lua_dissector(qos_cs, layout, &text, &error)) {
    std::cerr << "qos-codec: " << error << "\n";
    return 1;
  }
  std::cout << text;
  return 0;
}

// decode and encode: [STRUCT], then the input on standard input.
int run_codec(int argc, char** argv, const char* usage, int (*work)(const schema_struct*)) {
  const schema_struct* d = schema_find_struct(&qos_cs, "QOSCSPkg");
  lptool::CommandLine line(std::string("qos-codec ") + argv[0], usage);
  line.Argument("STRUCT", false, struct_argument(&d));
  int exit_code = 0;
  if (!line.Parse(argc, argv, &exit_code)) return exit_code;
  return work(d);
}

int run_decode(int argc, char** argv) {
  return run_codec(argc, argv,
                   "usage: qos-codec decode [STRUCT]\n"
                   "Reads a datagram as hex digits from standard input (white space ignored),\n"
                   "decodes it as STRUCT (default QOSCSPkg) and prints it as one JSON object.\n",
                   decode);
}

int run_encode(int argc, char** argv) {
  return run_codec(argc, argv,
                   "usage: qos-codec encode [STRUCT]\n"
                   "Reads one JSON object from standard input, encodes it as STRUCT (default\n"
                   "QOSCSPkg) and prints the bytes as hex.\n",
                   encode);
}

int run_list(int argc, char** argv) {
  bool markdown = false;
  lptool::CommandLine line(
      "qos-codec list",
      "usage: qos-codec list [--markdown]\n"
      "Prints the constants and the structs of qos_cs with their host sizes; with\n"
      "--markdown, the wire format as docs/wire.md holds it.\n");
  line.Flag("--markdown", &markdown);
  int exit_code = 0;
  if (!line.Parse(argc, argv, &exit_code)) return exit_code;
  return markdown ? list_markdown() : list();
}

// The commands; each gets the arguments from its own name on.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

int run_dissector(int argc, char** argv) {
  lptool::CommandLine line(
      "qos-codec dissector",
      "usage: qos-codec dissector\n"
      "Prints a Wireshark dissector in Lua for qos_cs datagrams, written from the\n"
      "codec's tables: tshark -X lua_script:FILE, or Wireshark's Lua plugins folder.\n");
  int exit_code = 0;
  if (!line.Parse(argc, argv, &exit_code)) return exit_code;
  return dissector();
}

const Command kCommands[] = {
    {"decode", run_decode},
    {"encode", run_encode},
    {"list", run_list},
    {"dissector", run_dissector},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (const Command& command : kCommands) {
      if (strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
    }
  }
  // No command: --help, --version, or what is wrong.
  lptool::CommandLine line("qos-codec", kUsage);
  line.Argument("COMMAND", true, [](const std::string& name) -> lptool::Verdict {
    return "unknown command " + lptool::Quoted(name) + " (decode, encode, list or dissector)";
  });
  int exit_code = 0;
  line.Parse(argc, argv, &exit_code);
  return exit_code;
}

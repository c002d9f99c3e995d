// A report's rows read back into its plain form, for a store that sends
// reports on in a form of its own (the stream's batches). The rows' texts
// and arrays are what report_text.h writes, so this reads that narrow JSON
// only: integers, strings with \" \\ and \u00XX escapes, runs of hex digits.
#include <string>
#include <string_view>
#include <vector>

#include "report/report_rows.h"

namespace service {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 as AppendUtf8 made it of Latin-1 bytes, as those bytes.
std::string Latin1Of(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xC0 && i + 1 < utf8.size()) {
      c = static_cast<unsigned char>(((c & 0x1F) << 6) | (utf8[++i] & 0x3F));
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The elements of a JSON array of integers.
std::vector<int32_t> IntsOf(std::string_view json) {
  std::vector<int32_t> out;
  size_t i = 1;  // past '['
  while (i < json.size() && json[i] != ']') {
    bool negative = json[i] == '-';
    if (negative) ++i;
    int64_t value = 0;
    while (i < json.size() && json[i] >= '0' && json[i] <= '9')
      value = value * 10 + (json[i++] - '0');
    out.push_back(static_cast<int32_t>(negative ? -value : value));
    if (i < json.size() && json[i] == ',') ++i;
  }
  return out;
}

// The elements of a JSON array of strings, as the bytes they stand for.
std::vector<std::string> StringsOf(std::string_view json) {
  std::vector<std::string> out;
  size_t i = 1;  // past '['
  while (i < json.size() && json[i] == '"') {
    std::string text;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
      if (json[i] != '\\' || i + 1 >= json.size()) {
        text.push_back(json[i]);
      } else if (json[i + 1] == 'u' && i + 5 < json.size()) {
        text.push_back(static_cast<char>(HexDigit(json[i + 4]) * 16 + HexDigit(json[i + 5])));
        i += 5;
      } else {
        text.push_back(json[++i]);
      }
    }
    out.push_back(std::move(text));
    i += 1;  // past the closing quote
    if (i < json.size() && json[i] == ',') ++i;
  }
  return out;
}

std::vector<std::string> BytesOf(std::string_view json) {
  std::vector<std::string> runs = StringsOf(json);
  for (std::string& run : runs) {
    std::string bytes;
    for (size_t i = 0; i + 1 < run.size(); i += 2) {
      bytes.push_back(static_cast<char>(HexDigit(run[i]) * 16 + HexDigit(run[i + 1])));
    }
    run = std::move(bytes);
  }
  return runs;
}

}  // namespace

void RecordOfRow(const ReportRow& row, ReportRecord* out) {
  out->received_us = row.received_us;
  out->run_id = row.run_id;
  out->report_no = row.report_no;
  out->node = std::string(row.text(row.node));
  out->sender_address = row.sender_address;
  out->sender_port = row.sender_port;
  out->seq = row.seq;
  out->business_id = row.business_id;
  out->clt_id = Latin1Of(row.text(row.clt_id));
  out->server_id = Latin1Of(row.text(row.server_id));
  out->qos_num = row.qos_num;
  out->items.resize(row.item_count);
  const ItemRow* items = row.items();
  for (uint32_t i = 0; i < row.item_count; ++i) {
    ReportItem& item = out->items[i];
    item.qos_id = items[i].qos_id;
    item.qos_val = items[i].qos_val;
    item.append_flag = items[i].append_flag;
    item.ints = IntsOf(row.text(items[i].ints));
    item.texts = StringsOf(row.text(items[i].texts));
    item.bytes = BytesOf(row.text(items[i].bytes));
  }
}

}  // namespace service

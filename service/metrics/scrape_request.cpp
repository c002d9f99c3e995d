#include "metrics/scrape_request.h"

#include <ctype.h>

#include <vector>

namespace service {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(start, end - start);
}

// The lines of the head up to its blank line (without their line ends), and
// the head's length; 0 while the blank line has not come. Empty lines before
// the request line are skipped, as HTTP asks of a server.
size_t SplitHead(const std::string& in, std::vector<std::string>* lines) {
  size_t pos = 0;
  for (;;) {
    const size_t end = in.find('\n', pos);
    if (end == std::string::npos) return 0;
    std::string line = in.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (line.empty()) {
      if (lines->empty()) continue;
      return pos;
    }
    lines->push_back(std::move(line));
  }
}

// Whether a Connection header's comma-separated tokens hold `token`.
bool HasToken(const std::string& value, const std::string& token) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    if (Lower(Trimmed(value.substr(start, end - start))) == token) return true;
    start = end + 1;
  }
  return false;
}

// The status of a request line, and whether its version keeps connections.
int ReadRequestLine(const std::string& line, const std::string& path, RequestHead* head) {
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return 400;
  const std::string method = line.substr(0, first);
  std::string target = line.substr(first + 1, second - first - 1);
  const std::string version = line.substr(second + 1);
  if (version.compare(0, 5, "HTTP/") != 0) return 400;
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return 505;
  head->keep_alive = version == "HTTP/1.1";
  if (method != "GET" && method != "HEAD") return 405;
  head->head_only = method == "HEAD";
  const size_t query = target.find('?');
  if (query != std::string::npos) target.resize(query);
  return target == path ? 200 : 404;
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Bad Request";
  }
}

}  // namespace

RequestHead ReadRequestHead(const std::string& in, const std::string& path, size_t most) {
  RequestHead head;
  std::vector<std::string> lines;
  head.length = SplitHead(in, &lines);
  if (head.length == 0 || head.length > most) {
    if (head.length == 0 && in.size() <= most) return head;
    head.length = in.size();
    head.status = 431;
    return head;
  }
  head.status = ReadRequestLine(lines[0], path, &head);
  bool body = false;
  for (size_t i = 1; i < lines.size() && head.status != 400; ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos || colon == 0) {
      head.status = 400;
      break;
    }
    const std::string name = Lower(lines[i].substr(0, colon));
    const std::string value = Trimmed(lines[i].substr(colon + 1));
    if (name == "connection") {
      if (HasToken(value, "close")) head.keep_alive = false;
      if (HasToken(value, "keep-alive")) head.keep_alive = true;
    } else if (name == "transfer-encoding" || (name == "content-length" && value != "0")) {
      body = true;
    }
  }
  // A body is never read: where the next request would start is unknown, so
  // the connection ends after the answer, as it does after any fault.
  if (body || (head.status != 200 && head.status != 404)) head.keep_alive = false;
  return head;
}

std::string MakeAnswer(const RequestHead& head, const std::string& body) {
  const std::string text = head.status == 200 ? body : std::string(StatusText(head.status)) + "\n";
  std::string out = "HTTP/1.1 " + std::to_string(head.status) + " " + StatusText(head.status) +
                    "\r\nContent-Type: " +
                    (head.status == 200 ? "text/plain; version=0.0.4; charset=utf-8"
                                        : "text/plain; charset=utf-8") +
                    "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  if (head.status == 405) out += "Allow: GET, HEAD\r\n";
  out += head.keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head.head_only) out += text;
  return out;
}

}  // namespace service

// One HTTP/1.x request head as the scrape server reads it, and the head of
// its answer. The server serves one path with GET and HEAD and nothing else,
// so a request is read no further than its head.
#ifndef LINKPROBE_SERVICE_METRICS_SCRAPE_REQUEST_H
#define LINKPROBE_SERVICE_METRICS_SCRAPE_REQUEST_H

#include <stddef.h>

#include <string>

namespace service {

struct RequestHead {
  size_t length = 0;        // bytes of the head with its blank line; 0 while incomplete
  int status = 0;           // the answer's status: 200, 400, 404, 405, 431, 500 or 505
  bool head_only = false;   // HEAD: the answer without its body
  bool keep_alive = false;  // the connection stays open for the next request
};

// The first request head in `in`, looking for `path`. A head longer than
// `most` bytes is answered 431, and the connection closed.
RequestHead ReadRequestHead(const std::string& in, const std::string& path, size_t most);

// The whole answer to `head`: status line, headers and (unless HEAD) `body`
// for a 200, or a short text of the status for the others (500 when the
// page could not be made).
std::string MakeAnswer(const RequestHead& head, const std::string& body);

}  // namespace service

#endif

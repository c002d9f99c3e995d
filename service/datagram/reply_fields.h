// Filling the fields of a reply from settings: wire texts cut to their
// buffers and the game-server group.
#ifndef LINKPROBE_SERVICE_DATAGRAM_REPLY_FIELDS_H
#define LINKPROBE_SERVICE_DATAGRAM_REPLY_FIELDS_H

#include <stddef.h>

#include <string>
#include <vector>

#include "schema/qos_cs.h"

namespace service {

// Copies text into a wire string buffer of `size` bytes, cut to size - 1.
void CopyWireText(const std::string& text, char* out, size_t size);
// The game-server group of a reply from settings.
void FillGameServers(const std::string& mask, const std::vector<std::string>& servers,
                     QosCSGameSvrList* out);

}  // namespace service

#endif

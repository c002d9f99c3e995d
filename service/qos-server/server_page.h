// What qos-server says of itself: --help and its man page.
#ifndef LINKPROBE_SERVICE_QOS_SERVER_SERVER_PAGE_H
#define LINKPROBE_SERVICE_QOS_SERVER_SERVER_PAGE_H

#include "base/program_page.h"

namespace qos_server {

service::ProgramPage ServerPage();

}  // namespace qos_server

#endif

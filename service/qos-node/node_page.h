// What qos-node says of itself: --help and its man page.
#ifndef LINKPROBE_SERVICE_QOS_NODE_NODE_PAGE_H
#define LINKPROBE_SERVICE_QOS_NODE_NODE_PAGE_H

#include "base/program_page.h"

namespace qos_node {

service::ProgramPage NodePage();

}  // namespace qos_node

#endif

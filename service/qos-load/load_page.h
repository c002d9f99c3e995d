// What qos-load says of itself: --help and its man page.
#ifndef LINKPROBE_SERVICE_QOS_LOAD_LOAD_PAGE_H
#define LINKPROBE_SERVICE_QOS_LOAD_LOAD_PAGE_H

#include "base/program_page.h"

namespace qos_load {

service::ProgramPage LoadPage();

}  // namespace qos_load

#endif

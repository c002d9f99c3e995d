// What qos-sink says of itself: --help and its man page.
#ifndef LINKPROBE_SERVICE_QOS_SINK_SINK_PAGE_H
#define LINKPROBE_SERVICE_QOS_SINK_SINK_PAGE_H

#include "base/program_page.h"

namespace qos_sink {

service::ProgramPage SinkPage();

}  // namespace qos_sink

#endif

// The qos_cs library (placeholder until the tables land).
#include "schema/qos_cs.h"

const schema_library qos_cs = {"qos_cs", QOS_CS_VERSION, nullptr, 0, nullptr, 0, nullptr};

const schema_library* qos_cs_library() { return &qos_cs; }

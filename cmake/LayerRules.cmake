# The layers of the module and what each may include besides its own headers.
# A header is named by its layer folder ("os/os.h"); the public interfaces
# under include/ count as folders of their own (varno, linkprobe). The build
# gives each layer only its own folder as include path (cmake/Layers.cmake) and
# the layering test (tests/layering) reads every include against this table;
# docs/architecture.md explains it.
#
# Data only: read by the build and by the test script alike.
set(LINKPROBE_LAYERS os util net schema xqos module component)
set(LINKPROBE_INTERFACES varno linkprobe)

set(LINKPROBE_USES_os "")
set(LINKPROBE_USES_util os varno)
set(LINKPROBE_USES_net os)
set(LINKPROBE_USES_schema "")
set(LINKPROBE_USES_xqos schema net)
set(LINKPROBE_USES_module util os varno)
set(LINKPROBE_USES_component module util xqos schema varno linkprobe)
set(LINKPROBE_USES_varno "")
set(LINKPROBE_USES_linkprobe varno)

# The OS layer has two doors. The module's door is what every layer above may
# include; the host door holds the calls only programs around the module make
# (hosts, the framework stand-in, tools, tests) and the INI text the INI fuzz
# target parses in memory. No file of the module outside src/os includes the
# host door: the module's libraries do not link it.
set(LINKPROBE_DOOR_os os.h)
set(LINKPROBE_HOST_DOOR_os os_host.h ini_text.h)

# The QoS service (service/, Linux programs) is no layer of the module: its
# parts speak the wire through the schema layer and use nothing else of
# src/, and the module links nothing of them. Inside it the parts stack up:
# base (log, settings, limits, signals, clocks) and metrics at the bottom,
# datagrams and sockets on them, the report path and stores above, the
# stream (the fleet path: batches as stream messages, the connection to the
# stream's servers, the node's publishing store) on the report path, the
# programs' start on base and metrics, the programs on top, and the manual
# written from the programs' pages above them. A part's files include its own
# headers, those of the parts it uses, the schema layer's, and of the tools'
# shared pieces only the command line (by its bare name, as the tools do).
# System headers are theirs to use: they run on Linux only.
set(LINKPROBE_SERVICE_PARTS base metrics datagram report stream program qos-node qos-server
    qos-sink qos-load manual)
set(LINKPROBE_SERVICE_USES_base "")
set(LINKPROBE_SERVICE_USES_metrics "")
set(LINKPROBE_SERVICE_USES_datagram base metrics schema)
set(LINKPROBE_SERVICE_USES_report datagram base metrics schema)
set(LINKPROBE_SERVICE_USES_stream report base metrics schema)
set(LINKPROBE_SERVICE_USES_program base metrics)
set(LINKPROBE_SERVICE_USES_qos-node program stream report datagram base metrics schema)
set(LINKPROBE_SERVICE_USES_qos-server program datagram base metrics schema)
set(LINKPROBE_SERVICE_USES_qos-sink program stream report base metrics schema)
set(LINKPROBE_SERVICE_USES_qos-load datagram base schema)
set(LINKPROBE_SERVICE_USES_manual qos-node qos-server qos-sink qos-load base)
set(LINKPROBE_SERVICE_TOOL_HEADERS command_line.h)

/*
 * Turns the status of a failed handle creation into one message for the user, naming the server
 * and port asked, with a general message for a status that has no text of its own.
 */
#include "probe_failure.h"

namespace xqos_probe {

std::string DescribeFailure(xqos_status status, const std::string& server, uint16_t port) {
  const std::string at = "the QoS server " + server + ":" + std::to_string(port);
  switch (status) {
    case XQOS_ERR_SERVER_ADDRESS:
      return "the QoS server's address \"" + server +
             "\" cannot be opened: give a dotted IPv4 address or a name that resolves";
    case XQOS_ERR_SERVER_SILENT:
      // The attempts and seconds are fixed text, not read from the engine, so they must be kept in
      // step with its retry settings.
      return "no answer from " + at + " after 3 attempts, 2 s each";
    case XQOS_ERR_SERVER_REFUSED:
      return at + " refused the request: nothing listens on that port";
    case XQOS_ERR_SEND:
      return "the requests to " + at + " could not be sent";
    case XQOS_ERR_SERVER_GARBLED:
      return at + " answered with a datagram that does not decode as a QoS reply";
    case XQOS_ERR_NODE_ADDRESS:
      return "a node in the list of " + at +
             " cannot be opened: its address is neither a dotted IPv4 address nor a name that "
             "resolves";
    // These three statuses share one message, so the text alone does not tell them apart.
    case XQOS_ERR_HANDLE_MEMORY:
    case XQOS_ERR_PROTOCOL:
    case XQOS_ERR_NODE_MEMORY:
      return "out of memory while asking " + at + " for its nodes";
    case XQOS_ERR_SERVER_EMPTY:
      return at + " answered with an empty datagram, which is no QoS reply";
    case XQOS_ERR_SERVER_OVERSIZE:
      return at + " answered with a datagram longer than any QoS reply";
    case XQOS_ERR_CANCELLED:
      return "cancelled while asking " + at + " for its nodes";
    // Leaves the switch for the general message below, as does a value without a case.
    case XQOS_OK:
      break;
  }
  return "no node list from " + at;
}

}  // namespace xqos_probe

// What a node's publishing has in the air: the message being filled, the
// messages sent and not yet acknowledged (each with the id of every send
// and when it goes again), and those acknowledged lately, kept for a while
// in case the stream loses them. It knows nothing of the connection and
// reads no clock: the store calls it under its own lock with the time, and
// does the sending.
#ifndef LINKPROBE_SERVICE_STREAM_FLIGHTS_H
#define LINKPROBE_SERVICE_STREAM_FLIGHTS_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/report_record.h"
#include "stream/report_batch.h"

namespace stream {

struct FlightRules {
  size_t message_bytes = 1 << 20;  // a message's most bytes
  size_t in_flight = 64;           // messages waiting for their acknowledgement, at most
  double ack_wait_s = 5;           // the client's wait for an answer
  double retry_pause_s = 1;        // after a refusal or a failed send
  double linger_s = 0.05;          // a message not full goes after this
  double keep_s = 10;              // an acknowledged message is kept this long
};

// What the stream answered to one send.
enum class Answer {
  kStored,     // acknowledged
  kDuplicate,  // acknowledged as a duplicate: proves no copy stored
  kNoAnswer,   // none within the wait
  kNoStream,   // no server stores the subject
  kRefused,    // an error (a limit reached, ...)
};

class Flights {
 public:
  Flights(const std::string& node, const FlightRules& rules) : node_(node), rules_(rules) {}

  void SetMessageBytes(size_t bytes) { rules_.message_bytes = bytes; }
  // Room for another message in the air.
  bool Room() const { return flights_.size() < rules_.in_flight; }
  size_t waiting() const { return flights_.size(); }

  // Adds a report to the open message, sealing it first when the report
  // would take it past its size or belongs to another run (a message holds
  // one run's reports). Sealed messages' keys (1, 2, 3 ... in the order
  // sealed) go into *sealed: the caller sends them.
  void Add(const service::ReportRecord& report, double now, std::vector<int64_t>* sealed);
  // Seals the open message, if any.
  void Seal(std::vector<int64_t>* sealed);

  // What to send now: the open message once it has lingered, sealed; and,
  // when `connected`, every message due again. *next is when to look again.
  void Due(double now, bool connected, std::vector<int64_t>* send, double* next);

  // The next send of message `key`: its id (new for every send) and bytes;
  // false when the message is gone. *again says it is not the first.
  bool NextSend(int64_t key, double now, std::string* id, std::string* bytes, bool* again);
  // The client took nothing of that send: it goes again after a pause.
  void NotSent(int64_t key, const std::string& id, double now);

  struct Outcome {
    bool known = false;                // the id was one of a message still in the air
    uint64_t stored = 0;               // reports counted as stored by this answer (once a message)
    std::vector<int64_t> received_us;  // their receipts, for the commit delay
  };
  // Takes the answer to the send with `id`.
  Outcome Answered(const std::string& id, Answer answer, double now);

  // The stream was disturbed (its leader or servers changed): every message
  // acknowledged within keep_s goes again under a new id, its reports not
  // counted again. Answers how many.
  size_t Disrupted(double now);

  // At a stop: gives up on every message in the air; answers their reports.
  uint64_t GiveUp(size_t* messages);

 private:
  struct Flight {
    int64_t key = 0;  // in the order sealed
    int64_t run_id = 0;
    int64_t first_no = 0;  // the first report's number, for its ids
    std::string bytes;
    uint64_t reports = 0;
    std::vector<int64_t> received_us;
    int attempt = -1;              // sends so far, less one
    double due = 0;                // when it goes (again) unless acknowledged first
    std::vector<std::string> ids;  // every send not yet answered
    bool confirmed = false;        // acknowledged once: its reports are counted
    double acked_at = 0;
  };

  void Keep(Flight&& flight, double now);
  void Forget(double now);

  const std::string node_;
  FlightRules rules_;
  BatchWriter open_;  // the message being filled
  Flight open_meta_;
  double open_since_ = 0;
  int64_t next_key_ = 1;
  std::map<int64_t, Flight> flights_;             // in the air, by key
  std::unordered_map<std::string, int64_t> ids_;  // every unanswered send to its message
  std::deque<Flight> kept_;                       // acknowledged lately, in that order
};

}  // namespace stream

#endif

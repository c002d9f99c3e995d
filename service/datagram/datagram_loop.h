// The receive loop of one socket: waits for datagrams, a stop or the
// handler's timer, takes the datagrams in batches (recvmmsg), hands each to a
// handler, and sends the replies the handler wrote in one batch (sendmmsg).
// The loop knows nothing of what the datagrams mean.
#ifndef LINKPROBE_SERVICE_DATAGRAM_DATAGRAM_LOOP_H
#define LINKPROBE_SERVICE_DATAGRAM_DATAGRAM_LOOP_H

#include <stdint.h>

#include <atomic>

#include "datagram/udp_socket.h"

namespace service {

// Largest datagram taken whole: a client's whole packet buffer. A longer one
// reaches the handler marked as cut.
constexpr int kDatagramRoom = 20152;
// Datagrams taken and replies sent per system call.
constexpr int kDatagramBatch = 32;

struct Datagram {
  const uint8_t* bytes;
  int32_t length;  // bytes in `bytes`
  bool cut;        // the datagram was longer than kDatagramRoom
  UdpPeer from;
};

class DatagramHandler {
 public:
  virtual ~DatagramHandler() = default;
  // Called once before each batch, so a handler reads its settings and the
  // clock once a batch.
  virtual void BeginBatch() {}
  // Handles one datagram; writes a reply of at most `room` bytes into
  // `reply` and answers its length, or 0 for no reply.
  virtual int32_t Handle(const Datagram& datagram, uint8_t* reply, int32_t room) = 0;
  // After each batch's replies went out: how many the kernel took and how
  // many it refused.
  virtual void RepliesSent(int /*sent*/, int /*refused*/) {}
  // After each batch, replies or none: what the handler gathered from it
  // can be passed on.
  virtual void EndBatch() {}
  // Datagrams the kernel dropped because the socket's receive buffer was
  // full, since the last call (as the kernel counts them, SO_RXQ_OVFL).
  virtual void ReceiveBufferDrops(uint64_t /*count*/) {}
  // A timer beside the datagrams: when the loop is to call Tick next, in
  // seconds of SteadySeconds(); below 0 for none. Asked before every wait.
  virtual double NextTick() { return -1; }
  // Called once the time NextTick named has come, on the loop's thread.
  virtual void Tick(double /*now*/) {}
};

// An event a stop is signalled through; every loop waits on it beside its
// socket.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void Raise();
  bool raised() const { return raised_.load(); }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> raised_{false};
};

// Runs until `stop` is raised, waking for it at once. The buffers are the
// loop's own.
void RunDatagramLoop(int socket, const StopSignal& stop, DatagramHandler* handler);

}  // namespace service

#endif

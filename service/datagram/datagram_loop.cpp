#include "datagram/datagram_loop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/clock.h"

namespace service {
namespace {

// How long one wait may last before the loop looks at the stop flag again,
// in case an event was missed.
constexpr int kWaitMs = 500;

struct Batch {
  std::vector<uint8_t> in =
      std::vector<uint8_t>(static_cast<size_t>(kDatagramRoom) * kDatagramBatch);
  std::vector<uint8_t> out =
      std::vector<uint8_t>(static_cast<size_t>(kDatagramRoom) * kDatagramBatch);
  mmsghdr received[kDatagramBatch]{};
  // Room for the kernel's drop count (SO_RXQ_OVFL) beside each datagram.
  alignas(cmsghdr) char control[kDatagramBatch][CMSG_SPACE(sizeof(uint32_t))]{};
  iovec received_io[kDatagramBatch]{};
  sockaddr_in sources[kDatagramBatch]{};
  mmsghdr replies[kDatagramBatch]{};
  iovec reply_io[kDatagramBatch]{};
  sockaddr_in targets[kDatagramBatch]{};
};

// Takes up to a batch of waiting datagrams; the count taken.
int ReceiveBatch(int socket, Batch* batch) {
  for (int i = 0; i < kDatagramBatch; ++i) {
    batch->received_io[i].iov_base = batch->in.data() + static_cast<size_t>(i) * kDatagramRoom;
    batch->received_io[i].iov_len = kDatagramRoom;
    msghdr& header = batch->received[i].msg_hdr;
    header = msghdr{};
    header.msg_iov = &batch->received_io[i];
    header.msg_iovlen = 1;
    header.msg_name = &batch->sources[i];
    header.msg_namelen = sizeof(batch->sources[i]);
    header.msg_control = batch->control[i];
    header.msg_controllen = sizeof(batch->control[i]);
  }
  for (;;) {
    const int got = recvmmsg(socket, batch->received, kDatagramBatch, MSG_DONTWAIT, nullptr);
    if (got >= 0) return got;
    if (errno != EINTR) return 0;
  }
}

// What ended a wait.
enum class Wake { kStop, kDatagrams, kTime };

// Waits up to `timeout_ms` for the socket or the stop.
Wake WaitForWork(int socket, const StopSignal& stop, int timeout_ms) {
  pollfd entries[2]{};
  entries[0].fd = socket;
  entries[0].events = POLLIN;
  entries[1].fd = stop.fd();
  entries[1].events = POLLIN;
  if (stop.raised()) return Wake::kStop;
  const int ready = poll(entries, 2, timeout_ms);
  if (stop.raised()) return Wake::kStop;
  return ready > 0 && entries[0].revents != 0 ? Wake::kDatagrams : Wake::kTime;
}

// Calls the handler's timer when it is due; how long the next wait may last,
// in milliseconds: up to the timer's next time, kWaitMs at the most.
int RunDueTick(DatagramHandler* handler) {
  double next = handler->NextTick();
  if (next < 0) return kWaitMs;
  double now = SteadySeconds();
  if (now >= next) {
    handler->Tick(now);
    next = handler->NextTick();
    if (next < 0) return kWaitMs;
    now = SteadySeconds();
  }
  const double left_ms = (next - now) * 1000;
  if (left_ms >= kWaitMs) return kWaitMs;
  // Rounded up, so the wait does not end just before the time.
  return left_ms > 0 ? static_cast<int>(left_ms) + 1 : 1;
}

// Sends the replies gathered; the number the kernel did not take (a reply
// it refuses, say with a full buffer, is skipped and the rest go on).
int SendBatch(int socket, Batch* batch, int count) {
  int done = 0;
  int refused = 0;
  while (done < count) {
    const int sent =
        sendmmsg(socket, batch->replies + done, static_cast<unsigned>(count - done), 0);
    if (sent > 0) {
      done += sent;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      ++refused;
      ++done;
    }
  }
  return refused;
}

// The kernel's count of datagrams dropped on the socket so far, if the
// message carries it.
bool DropCount(msghdr* header, uint32_t* count) {
  for (cmsghdr* c = CMSG_FIRSTHDR(header); c != nullptr; c = CMSG_NXTHDR(header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
      memcpy(count, CMSG_DATA(c), sizeof(*count));
      return true;
    }
  }
  return false;
}

// Takes one batch of waiting datagrams, hands each to the handler and sends
// its replies; the number taken.
int TakeBatch(int socket, Batch* batch, DatagramHandler* handler, uint32_t* kernel_drops) {
  const int got = ReceiveBatch(socket, batch);
  if (got <= 0) return 0;
  handler->BeginBatch();
  uint32_t count = 0;
  if (DropCount(&batch->received[got - 1].msg_hdr, &count) && count != *kernel_drops) {
    // The count wraps at 32 bits; the difference does too.
    handler->ReceiveBufferDrops(static_cast<uint32_t>(count - *kernel_drops));
    *kernel_drops = count;
  }
  int replies = 0;
  for (int i = 0; i < got; ++i) {
    const mmsghdr& message = batch->received[i];
    Datagram datagram{};
    datagram.bytes = static_cast<const uint8_t*>(batch->received_io[i].iov_base);
    datagram.cut = (message.msg_hdr.msg_flags & MSG_TRUNC) != 0;
    datagram.length = static_cast<int32_t>(message.msg_len);
    datagram.from.address = ntohl(batch->sources[i].sin_addr.s_addr);
    datagram.from.port = ntohs(batch->sources[i].sin_port);
    uint8_t* room = batch->out.data() + static_cast<size_t>(replies) * kDatagramRoom;
    const int32_t length = handler->Handle(datagram, room, kDatagramRoom);
    if (length <= 0) continue;
    batch->reply_io[replies].iov_base = room;
    batch->reply_io[replies].iov_len = static_cast<size_t>(length);
    batch->targets[replies] = batch->sources[i];
    msghdr& header = batch->replies[replies].msg_hdr;
    header = msghdr{};
    header.msg_iov = &batch->reply_io[replies];
    header.msg_iovlen = 1;
    header.msg_name = &batch->targets[replies];
    header.msg_namelen = sizeof(batch->targets[replies]);
    ++replies;
  }
  if (replies > 0) {
    const int refused = SendBatch(socket, batch, replies);
    handler->RepliesSent(replies - refused, refused);
  }
  handler->EndBatch();
  return got;
}

}  // namespace

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}

void StopSignal::Raise() {
  raised_.store(true);
  const uint64_t one = 1;
  ssize_t written = write(fd_, &one, sizeof(one));
  (void)written;
}

void RunDatagramLoop(int socket, const StopSignal& stop, DatagramHandler* handler) {
  auto batch = std::make_unique<Batch>();
  // Ask the kernel to say how many datagrams it dropped for a full buffer.
  const int one = 1;
  (void)setsockopt(socket, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof(one));
  uint32_t kernel_drops = 0;
  // A full batch leaves more waiting: the next is taken without a wait, the
  // stop and the timer looked at in between.
  bool more = false;
  for (;;) {
    const int wait_ms = RunDueTick(handler);
    const Wake wake = WaitForWork(socket, stop, more ? 0 : wait_ms);
    if (wake == Wake::kStop) return;
    more = wake == Wake::kDatagrams &&
           TakeBatch(socket, batch.get(), handler, &kernel_drops) == kDatagramBatch;
  }
}

}  // namespace service

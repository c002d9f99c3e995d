#include "metrics/scrape_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "metrics/scrape_request.h"

namespace service {
namespace {

// After its last answer a connection is ended gently: the server's side is
// shut and what the client still sends is read and dropped for at most this
// long, so that the answer is not lost to a reset.
constexpr double kLingerSeconds = 1;
// Out of file descriptors with nothing to push out: accepting waits this long.
constexpr double kFullPauseSeconds = 0.1;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Connection {
  std::string in;   // received bytes not yet answered
  std::string out;  // the answer being written
  size_t sent = 0;
  bool ended = false;        // the client sent its end; answer what came, then close
  bool close_after = false;  // close once `out` is written
  bool lingering = false;    // answered for the last time; waiting for the client's end
  bool answered = false;     // has had a whole answer
  double since = 0;          // accepted, or its last answer written
  double deadline = 0;       // closed when this passes

  // Which connection goes first when one must: the finished, then those
  // that never had an answer, then the idle; one being answered goes last.
  int Rank() const { return lingering ? 0 : !out.empty() ? 3 : answered ? 2 : 1; }
};

// The endpoint's share of the process's file descriptors.
size_t MostConnections(size_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
  return std::max<size_t>(1, std::min<size_t>(wanted, files.rlim_cur / 4));
}

}  // namespace

class ScrapeLoop {
 public:
  ScrapeLoop(int listener, std::string path, ScrapeServer::Render render,
             const ScrapeLimits& limits)
      : listener_(listener), path_(std::move(path)), render_(std::move(render)), limits_(limits) {
    limits_.most_connections = MostConnections(limits.most_connections);
  }
  ~ScrapeLoop();
  [[nodiscard]] bool Begin(int* error);

 private:
  void Run();
  void Accept();
  // Closes the connection that has done least; false when there is none.
  bool PushOut();
  void PauseAccepting();
  void ResumeAccepting();
  void Serve(int fd, uint32_t events);
  void Receive(int fd, Connection* c);
  // Answers the requests that came whole, one at a time.
  void Answer(int fd, Connection* c);
  // An answer is written whole; the connection waits for the next request.
  void Answered(Connection* c);
  // Writes what the socket takes; false when the connection failed.
  bool Flush(int fd, Connection* c);
  void Watch(int fd, const Connection& c, int op);
  // Ends a connection after its last answer, gently.
  void Linger(int fd, Connection* c);
  void Drain(int fd);
  void Close(int fd);
  void CloseExpired();
  int WaitMillis() const;

  int listener_;
  int epoll_ = -1;
  int wake_ = -1;
  double paused_until_ = 0;  // accepting stopped until then (0: accepting)
  std::string path_;
  ScrapeServer::Render render_;
  ScrapeLimits limits_;
  std::unordered_map<int, Connection> connections_;
  std::thread thread_;
};

bool ScrapeLoop::Begin(int* error) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  bool ok = epoll_ >= 0 && wake_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) == 0;
  event.data.fd = listener_;
  ok = ok && epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) == 0;
  if (!ok) {
    *error = errno;
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

ScrapeLoop::~ScrapeLoop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // The loop wakes on the event and leaves; nothing it holds is waited for.
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (auto& entry : connections_) close(entry.first);
  if (wake_ >= 0) close(wake_);
  if (epoll_ >= 0) close(epoll_);
  close(listener_);
}

void ScrapeLoop::Run() {
  epoll_event events[64];
  for (;;) {
    const int n = epoll_wait(epoll_, events, 64, WaitMillis());
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) return;
      if (fd == listener_) {
        Accept();
      } else {
        Serve(fd, events[i].events);
      }
    }
    CloseExpired();
    if (paused_until_ != 0 && Now() >= paused_until_) ResumeAccepting();
  }
}

void ScrapeLoop::Accept() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      // Out of descriptors or memory, the connection waits in the kernel's
      // queue: make room and try again, or stop accepting for a moment
      // rather than be woken for it again at once.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        if (PushOut()) continue;
        PauseAccepting();
      }
      return;
    }
    if (connections_.size() >= limits_.most_connections) PushOut();
    // Each answer goes out in one write: nothing is gained by holding its
    // last segment back for an acknowledgement.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection& c = connections_[fd];
    c.since = Now();
    c.deadline = c.since + limits_.request_s;
    Watch(fd, c, EPOLL_CTL_ADD);
  }
}

bool ScrapeLoop::PushOut() {
  auto victim = connections_.end();
  for (auto entry = connections_.begin(); entry != connections_.end(); ++entry) {
    if (victim == connections_.end() || entry->second.Rank() < victim->second.Rank() ||
        (entry->second.Rank() == victim->second.Rank() &&
         entry->second.since < victim->second.since)) {
      victim = entry;
    }
  }
  if (victim == connections_.end()) return false;
  Close(victim->first);
  return true;
}

void ScrapeLoop::PauseAccepting() {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
  paused_until_ = Now() + kFullPauseSeconds;
}

void ScrapeLoop::ResumeAccepting() {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener_;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) == 0) paused_until_ = 0;
}

void ScrapeLoop::Serve(int fd, uint32_t events) {
  auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  Connection* c = &found->second;
  if (events & EPOLLERR) return Close(fd);
  if (c->lingering) return Drain(fd);
  if (!c->out.empty()) {
    if (!Flush(fd, c)) return Close(fd);
    if (!c->out.empty()) return;
    if (c->close_after) return Linger(fd, c);
    Answered(c);
  } else {
    Receive(fd, c);
  }
  Answer(fd, c);
}

void ScrapeLoop::Receive(int fd, Connection* c) {
  const bool was_empty = c->in.empty();
  char buffer[4096];
  // No more than a head's worth is taken in: what lies beyond waits in the
  // kernel until the answer before it is written.
  while (c->in.size() <= limits_.most_head) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c->in.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c->ended = true;
    break;
  }
  if (was_empty && !c->in.empty()) c->deadline = std::min(c->deadline, Now() + limits_.request_s);
}

void ScrapeLoop::Answer(int fd, Connection* c) {
  while (c->out.empty()) {
    RequestHead head = ReadRequestHead(c->in, path_, limits_.most_head);
    if (head.length == 0) {
      if (c->ended) return Close(fd);
      return Watch(fd, *c, EPOLL_CTL_MOD);
    }
    std::string body;
    if (head.status == 200 && !render_(&body)) {
      head.status = 500;
      head.keep_alive = false;
    }
    c->out = MakeAnswer(head, body);
    c->sent = 0;
    c->in.erase(0, head.length);
    c->close_after = !head.keep_alive || c->ended;
    c->deadline = Now() + limits_.answer_s;
    if (!Flush(fd, c)) return Close(fd);
    if (!c->out.empty()) return Watch(fd, *c, EPOLL_CTL_MOD);
    if (c->close_after) return Linger(fd, c);
    Answered(c);
  }
}

void ScrapeLoop::Answered(Connection* c) {
  c->answered = true;
  c->since = Now();
  c->deadline = c->since + (c->in.empty() ? limits_.idle_s : limits_.request_s);
}

bool ScrapeLoop::Flush(int fd, Connection* c) {
  while (c->sent < c->out.size()) {
    const ssize_t n = send(fd, c->out.data() + c->sent, c->out.size() - c->sent, MSG_NOSIGNAL);
    if (n > 0) {
      c->sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  c->out.clear();
  c->sent = 0;
  return true;
}

// Reading while no answer is pending, writing while one is.
void ScrapeLoop::Watch(int fd, const Connection& c, int op) {
  epoll_event event{};
  event.events = c.out.empty() ? (EPOLLIN | EPOLLRDHUP) : EPOLLOUT;
  event.data.fd = fd;
  if (epoll_ctl(epoll_, op, fd, &event) != 0) Close(fd);
}

void ScrapeLoop::Linger(int fd, Connection* c) {
  shutdown(fd, SHUT_WR);
  c->lingering = true;
  c->in.clear();
  c->deadline = Now() + kLingerSeconds;
  Watch(fd, *c, EPOLL_CTL_MOD);
}

void ScrapeLoop::Drain(int fd) {
  char buffer[4096];
  // A bounded read a wake, so a client that keeps sending cannot hold the loop.
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return Close(fd);
  }
}

void ScrapeLoop::Close(int fd) {
  connections_.erase(fd);
  close(fd);
}

void ScrapeLoop::CloseExpired() {
  const double now = Now();
  for (auto entry = connections_.begin(); entry != connections_.end();) {
    if (entry->second.deadline > now) {
      ++entry;
      continue;
    }
    close(entry->first);
    entry = connections_.erase(entry);
  }
}

// Until the nearest deadline; without connections, until woken.
int ScrapeLoop::WaitMillis() const {
  if (connections_.empty() && paused_until_ == 0) return -1;
  double nearest = paused_until_ != 0 ? paused_until_ : connections_.begin()->second.deadline;
  for (const auto& entry : connections_) nearest = std::min(nearest, entry.second.deadline);
  const double millis = (nearest - Now()) * 1000 + 1;
  return millis <= 0 ? 0 : millis > 60000 ? 60000 : static_cast<int>(millis);
}

ScrapeServer::ScrapeServer(std::unique_ptr<ScrapeLoop> loop, uint16_t port)
    : loop_(std::move(loop)), port_(port) {}

ScrapeServer::~ScrapeServer() = default;

std::unique_ptr<ScrapeServer> ScrapeServer::Start(const std::string& address, uint16_t port,
                                                  const std::string& path, Render render,
                                                  const ScrapeLimits& limits, int* error) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    *error = EINVAL;
    return nullptr;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    *error = errno;
    return nullptr;
  }
  // A restart binds again while the last run's connections linger in
  // TIME_WAIT; a port another socket listens on is still refused.
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof where;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    *error = errno;
    close(listener);
    return nullptr;
  }
  auto loop = std::make_unique<ScrapeLoop>(listener, path, std::move(render), limits);
  if (!loop->Begin(error)) return nullptr;
  return std::unique_ptr<ScrapeServer>(new ScrapeServer(std::move(loop), ntohs(where.sin_port)));
}

}  // namespace service

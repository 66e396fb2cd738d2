#include "shell/server/connection_gate.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace talmosk::shell {

// A named namespace, not an anonymous one: ConnectionGate::Impl holds lanes,
// and a member of a class with linkage must not have a type without it.
namespace gate_lanes {

// A queue of connections and the workers that serve them. Workers are
// started as connections need them, up to the lane's limit: starting every
// thread before the server answers its first request cost start-up more than
// anything else it does.
class Lane {
 public:
  Lane(std::size_t workers, std::function<void(GateConnection&&)> run)
      : max_workers_(std::max<std::size_t>(workers, 1)), run_(std::move(run)) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_worker_locked();
  }
  ~Lane() { stop(); }

  void push(GateConnection&& connection) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;  // the connection closes here
      queue_.push_back(std::move(connection));
      // A connection that no idle worker will take gets a worker of its own.
      if (queue_.size() > idle_ && threads_.size() < max_workers_) start_worker_locked();
    }
    ready_.notify_one();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    ready_.notify_all();
    // No worker is started once stopping_ is set, so the list is final here.
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void start_worker_locked() { threads_.emplace_back([this] { work(); }); }

  void work() {
    while (true) {
      GateConnection connection;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        connection = std::move(queue_.front());
        queue_.pop_front();
      }
      run_(std::move(connection));
    }
  }

  const std::size_t max_workers_;
  std::function<void(GateConnection&&)> run_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<GateConnection> queue_;
  bool stopping_ = false;
  std::size_t idle_ = 0;  // workers waiting for a connection
  std::vector<std::thread> threads_;
};

}  // namespace gate_lanes

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Waiting {
  GateConnection connection;
  Clock::time_point deadline;
};

bool head_complete(const std::string& pending) { return pending.find(kHeadEnd) != std::string::npos; }

}  // namespace

struct ConnectionGate::Impl {
  ConnectionGateOptions options;
  runtime::UniqueFd listener;
  runtime::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> stopping{false};

  // The listener is closed on the gate thread, which polls it; the closer
  // waits for that (or for the thread's end).
  std::mutex listener_mutex;
  std::condition_variable listener_closed;
  bool close_listener_asked = false;  // guarded by listener_mutex
  bool gate_running = true;           // guarded by listener_mutex

  // On the gate thread: closes the listener once asked to.
  void close_listener_if_asked() {
    std::lock_guard<std::mutex> lock(listener_mutex);
    if (!close_listener_asked || listener.get() < 0) return;
    listener.reset();
    listener_closed.notify_all();
  }

  std::mutex returned_mutex;
  std::vector<GateConnection> returned;  // back from a lane, guarded by returned_mutex

  std::unique_ptr<gate_lanes::Lane> requests;
  std::unique_ptr<gate_lanes::Lane> streams;
  std::thread gate;

  void signal() const {
    const std::uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Runs one request on a lane's worker and sends the connection back to the
  // gate when it may carry another.
  void serve_on_lane(GateConnection&& connection) {
    if (!options.serve(connection) || stopping) return;
    {
      std::lock_guard<std::mutex> lock(returned_mutex);
      returned.push_back(std::move(connection));
    }
    signal();
  }

  void hand_on(GateConnection&& connection) {
    const GateLane lane = options.lane ? options.lane(connection.pending) : GateLane::Requests;
    (lane == GateLane::Streams ? streams : requests)->push(std::move(connection));
  }

  // A connection arriving at (or coming back to) the gate: handed on at once
  // when its next head is already here, else it waits for it.
  void admit(std::vector<Waiting>& waiting, GateConnection&& connection) {
    if (head_complete(connection.pending)) return hand_on(std::move(connection));
    if (waiting.size() >= options.max_waiting_heads) waiting.erase(waiting.begin());
    waiting.push_back({std::move(connection), Clock::now() + options.head_deadline});
  }

  void accept_all(std::vector<Waiting>& waiting) {
    while (true) {
      const int socket = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) return;  // EAGAIN: nothing more now; other errors: try at the next wake-up
      // A reply's head and body go out at once: with Nagle's rule the body of
      // a reply on a reused connection waited for the peer's delayed
      // acknowledgement of the head, about 40 ms per command.
      const int yes = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      admit(waiting, GateConnection{runtime::UniqueFd(socket), {}});
    }
  }

  // Reads what a waiting connection has sent; answers false when it is done
  // waiting (handed on, or closed).
  bool read_head(Waiting& entry) {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::recv(entry.connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) return false;  // closed by the peer, or broken: the connection closes
      entry.connection.pending.append(buffer, static_cast<std::size_t>(got));
      if (head_complete(entry.connection.pending) || entry.connection.pending.size() > options.max_head_bytes) {
        hand_on(std::move(entry.connection));
        return false;
      }
    }
  }

  void run() {
    serve_connections();
    std::lock_guard<std::mutex> lock(listener_mutex);
    gate_running = false;
    listener_closed.notify_all();
  }

  void serve_connections() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> watched;
    while (!stopping) {
      close_listener_if_asked();
      // A closed listener's slot holds -1, which poll passes over.
      watched.assign({{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
      for (const Waiting& entry : waiting) watched.push_back({entry.connection.socket.get(), POLLIN, 0});
      int timeout = -1;
      if (!waiting.empty()) {
        const auto nearest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                               return a.deadline < b.deadline;
                             })->deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
      }
      if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return;
      if (stopping) return;
      // Reading first: the entries' positions still match the polled ones.
      std::vector<Waiting> still;
      still.reserve(waiting.size());
      const auto now = Clock::now();
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        const short events = watched[i + 2].revents;
        if (events != 0 && !read_head(waiting[i])) continue;
        if (now >= waiting[i].deadline) continue;  // too slow: the connection closes
        still.push_back(std::move(waiting[i]));
      }
      waiting = std::move(still);
      if (watched[0].revents != 0) {
        std::uint64_t drained = 0;
        (void)::read(wake.get(), &drained, sizeof drained);
        std::vector<GateConnection> back;
        {
          std::lock_guard<std::mutex> lock(returned_mutex);
          back.swap(returned);
        }
        for (GateConnection& connection : back) admit(waiting, std::move(connection));
      }
      if (watched[1].revents != 0) accept_all(waiting);
    }
  }
};

ConnectionGate::ConnectionGate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConnectionGate::~ConnectionGate() { stop(); }

core::Result<std::unique_ptr<ConnectionGate>> ConnectionGate::start(runtime::UniqueFd listener,
                                                                     ConnectionGateOptions options) {
  if (!options.serve) return core::fail("The connection gate needs a request server.");
  auto impl = std::make_unique<Impl>();
  if (impl->wake.get() < 0) return core::fail("The connection gate cannot create its wake-up descriptor.");
  if (::fcntl(listener.get(), F_SETFL, O_NONBLOCK) != 0) return core::fail("The listening socket cannot be set up.");
  impl->listener = std::move(listener);
  impl->options = std::move(options);
  Impl* raw = impl.get();
  const auto serve = [raw](GateConnection&& connection) { raw->serve_on_lane(std::move(connection)); };
  raw->requests = std::make_unique<gate_lanes::Lane>(raw->options.request_workers, serve);
  raw->streams = std::make_unique<gate_lanes::Lane>(raw->options.stream_workers, serve);
  raw->gate = std::thread([raw] { raw->run(); });
  return std::unique_ptr<ConnectionGate>(new ConnectionGate(std::move(impl)));
}

void ConnectionGate::close_listener() {
  std::unique_lock<std::mutex> lock(impl_->listener_mutex);
  impl_->close_listener_asked = true;
  if (!impl_->gate_running) {
    impl_->listener.reset();
    return;
  }
  impl_->signal();
  impl_->listener_closed.wait(lock, [this] { return impl_->listener.get() < 0 || !impl_->gate_running; });
  if (!impl_->gate_running) impl_->listener.reset();
}

void ConnectionGate::stop() {
  if (impl_->stopping.exchange(true)) return;
  impl_->signal();
  if (impl_->gate.joinable()) impl_->gate.join();
  impl_->listener.reset();
  impl_->requests->stop();
  impl_->streams->stop();
  std::lock_guard<std::mutex> lock(impl_->returned_mutex);
  impl_->returned.clear();
}

}  // namespace talmosk::shell

/*
 * Adapts gate connections to the HTTP library: GateStream presents a GateConnection's already-read
 * bytes and its socket as an httplib::Stream, and serve_gated() runs one process_request() over
 * it. Bytes read past the request stay in connection.pending, trimmed by the stream's destructor,
 * so a pipelined next request is read on the following call. prepare_idle_loop() gives the library
 * a listening socket nobody can reach for run_idle(), and listen_on_loopback() makes the socket
 * the gate accepts on. A thread-local flag lets a handler ask for the connection to close after
 * its response.
 */
#include "shell/server/gated_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace talmosk::shell {
namespace {

// Each socket read asks for at most this many bytes, into a stack buffer.
constexpr std::size_t kReadChunk = 16 * 1024;

// Set by a handler through close_connection_after_response(); a request is
// served start to end on one thread, so the flag belongs to that request.
thread_local bool close_requested = false;

// A connection as the library's Stream: bytes already read come first, then
// the socket, read in chunks whose rest stays in `pending` for the next
// request.
class GateStream final : public httplib::Stream {
 public:
  GateStream(GateConnection& connection, std::chrono::milliseconds timeout, std::chrono::milliseconds read_deadline)
      : connection_(connection),
        timeout_ms_(static_cast<int>(timeout.count())),
        read_deadline_(std::chrono::steady_clock::now() + read_deadline) {}
  // Only the consumed bytes are erased: if 100 bytes were buffered and the request used 60, the
  // remaining 40 begin the next request.
  ~GateStream() override { connection_.pending.erase(0, consumed_); }

  // Buffered bytes make the stream readable at once, without touching the socket.
  bool is_readable() const override { return consumed_ < connection_.pending.size() || wait_to_read(); }
  bool is_writable() const override { return wait_for(POLLOUT, timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    // The socket is read only once every buffered byte has been handed out.
    if (consumed_ == connection_.pending.size()) {
      connection_.pending.clear();
      consumed_ = 0;
      // A timeout or a passed deadline reads as an error to the library.
      if (!wait_to_read()) return -1;
      char chunk[kReadChunk];
      ssize_t got = -1;
      do {
        got = ::recv(fd(), chunk, sizeof chunk, 0);
      } while (got < 0 && errno == EINTR);
      // Zero (the peer closed) and errors are passed to the library as they are.
      if (got <= 0) return got;
      // A chunk may hold more than was asked for, and the rest is served from pending on later
      // reads.
      connection_.pending.assign(chunk, static_cast<std::size_t>(got));
    }
    // For example, asking for 10 bytes with 25 unread returns 10 and leaves 15.
    const std::size_t take = std::min(size, connection_.pending.size() - consumed_);
    std::memcpy(ptr, connection_.pending.data() + consumed_, take);
    consumed_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_for(POLLOUT, timeout_ms_)) return -1;
    ssize_t sent = -1;
    do {
      // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE. A
      // short send returns its count, and the library writes the rest.
      sent = ::send(fd(), ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
  socket_t socket() const override { return fd(); }

 private:
  int fd() const { return connection_.socket.get(); }

  bool wait_for(short events, int timeout_ms) const {
    pollfd watched{fd(), events, 0};
    int ready = 0;
    do {
      ready = ::poll(&watched, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // A timeout, a poll error, or only error flags such as POLLHUP without the asked-for event all
    // answer false.
    return ready > 0 && (watched.revents & events) != 0;
  }

  // Waits for bytes no longer than the I/O timeout and never past the read
  // deadline.
  bool wait_to_read() const {
    // Rounding up turns 0.4 ms left into 1 ms rather than 0, which would make poll return at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(read_deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // With 2000 ms left and a 5000 ms timeout, the wait is 2000 ms.
    return wait_for(POLLIN, static_cast<int>(std::min<std::int64_t>(left.count(), timeout_ms_)));
  }

  template <class Query>
  void address_of(Query query, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Only IPv4 is reported, and any other family leaves ip and port as they were.
    if (query(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET) return;
    const auto* inet = reinterpret_cast<const sockaddr_in*>(&address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(inet->sin_port);
  }

  GateConnection& connection_;
  int timeout_ms_;
  std::chrono::steady_clock::time_point read_deadline_;
  std::size_t consumed_ = 0;
};

}  // namespace

core::Result<void> GatedHttpServer::prepare_idle_loop() {
  // Bound in a private folder, listened on, then unnamed: the socket stays a
  // listening socket that no program can reach.
  std::string folder = (std::filesystem::temp_directory_path() / "tal-mosk-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer.
  if (::mkdtemp(folder.data()) == nullptr) {
    return core::fail("Cannot prepare the HTTP server: " + std::string(std::strerror(errno)));
  }
  const std::string path = folder + "/idle";
  runtime::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL.
  const bool fits = path.size() < sizeof address.sun_path;
  if (fits) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool listening = socket.get() >= 0 && fits &&
                         ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                         ::listen(socket.get(), 1) == 0;
  // errno is taken before unlink and rmdir can change it.
  const int error = errno;
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
  if (!listening) return core::fail("Cannot prepare the HTTP server: " + std::string(std::strerror(error)));
  // Ownership passes to the library's listening-socket member, which listen_after_bind() uses.
  svr_sock_ = socket.release();
  return {};
}

bool GatedHttpServer::serve_gated(GateConnection& connection, std::chrono::milliseconds io_timeout,
                                  std::chrono::milliseconds read_deadline) {
  GateStream stream(connection, io_timeout, read_deadline);
  bool closed = false;
  // The thread-local flag is reset because it still holds the previous request's value on this
  // thread.
  close_requested = false;
  // Passing false leaves closing to the library's own rules (such as a client's Connection:
  // close), which it reports through closed.
  const bool served = process_request(stream, /*close_connection=*/false, closed, nullptr);
  // A connection is kept only when the request was served and neither the library nor a handler
  // asked to close it.
  return served && !closed && !close_requested;
}

void GatedHttpServer::close_connection_after_response() { close_requested = true; }

core::Result<std::pair<runtime::UniqueFd, int>> listen_on_loopback(int port) {
  // Every failure gives the same message, naming the port that was asked for.
  const auto refused = [port] { return core::fail("Cannot listen on 127.0.0.1:" + std::to_string(port) + "."); };
  runtime::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return refused();
  int yes = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return refused();
  if (::listen(socket.get(), SOMAXCONN) != 0) return refused();
  socklen_t length = sizeof address;
  // The bound port is read back: asking for port 0 answers whichever free port the kernel chose.
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return refused();
  return std::pair<runtime::UniqueFd, int>(std::move(socket), ntohs(address.sin_port));
}

}  // namespace talmosk::shell

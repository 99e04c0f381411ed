// A STUN server on [::1] for tests, answering Binding requests with
// responses encoded by hand, so the probe's parser is checked against bytes
// it did not write itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zel::runtime::testing {

// Runs one thread that receives requests and replies according to the current Answer. The fields
// shared with the test thread while it runs are atomic, so a test may call set_answer() or read
// the counters at any time.
class FakeStunServer {
 public:
  // WrongTransaction sends a full IPv6 answer under a changed transaction ID. NoAddress sends a
  // success header with no attributes. SecondRequestOnly ignores the first request and answers
  // from the second on, which makes the client retransmit.
  enum class Answer { Ipv6, Ipv4, NoAddress, WrongTransaction, Silent, SecondRequestOnly };

  explicit FakeStunServer(Answer answer, std::string mapped = "2001:db8::7")
      : answer_(answer), mapped_(std::move(mapped)) {
    fd_ = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The socket was bound to port 0, so the system chose a free port and it has to be read back
    // here.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin6_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeStunServer() {
    // The order matters: the thread sees the flag after at most one poll timeout, about 20 ms, and
    // the socket is closed only once nothing uses it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const {
    return "stun" + std::to_string(port_) + ":" + std::to_string(port_);
  }
  std::string loopback_address() const { return "[::1]:" + std::to_string(port_); }
  int requests() const { return requests_; }
  void set_answer(Answer answer) { answer_ = answer; }
  bool saw_software() const { return saw_software_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t in[1500];
      sockaddr_in6 from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A STUN header is 20 bytes; anything shorter is dropped and not counted as a request.
      if (n < 20) continue;
      ++requests_;
      // SOFTWARE attribute (0x8022) anywhere in the request.
      for (ssize_t i = 20; i + 1 < n; i += 4)
        if (in[i] == 0x80 && in[i + 1] == 0x22) saw_software_ = true;
      if (answer_ == Answer::Silent) continue;
      if (answer_ == Answer::SecondRequestOnly && requests_ < 2) continue;
      std::vector<uint8_t> out = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
      // Bytes 8 to 19 of the request are the transaction ID, which a response must repeat.
      out.insert(out.end(), in + 8, in + 20);
      if (answer_ == Answer::WrongTransaction) out[10] ^= 0xFF;
      const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
      if (answer_ == Answer::Ipv6 || answer_ == Answer::SecondRequestOnly ||
          answer_ == Answer::WrongTransaction) {
        in6_addr mapped{};
        ::inet_pton(AF_INET6, mapped_.c_str(), &mapped);
        out.insert(out.end(), {0x00, 0x20, 0x00, 20, 0x00, 0x02});
        // The port is XORed with the top half of the magic cookie: 4242 is 0x1092, which gives
        // 0x3180, sent as 0x31 0x80.
        const uint16_t port = 4242 ^ 0x2112;
        out.push_back(static_cast<uint8_t>(port >> 8));
        out.push_back(static_cast<uint8_t>(port & 0xFF));
        // The first four address bytes are XORed with the cookie, the other twelve with the
        // transaction ID, so i = 4 uses in[8]. The request's own ID is used even for
        // WrongTransaction.
        for (int i = 0; i < 16; ++i)
          out.push_back(mapped.s6_addr[i] ^ (i < 4 ? cookie[i] : in[8 + i - 4]));
      } else if (answer_ == Answer::Ipv4) {
        out.insert(out.end(), {0x00, 0x20, 0x00, 8, 0x00, 0x01});
        const uint16_t port = 4242 ^ 0x2112;
        out.push_back(static_cast<uint8_t>(port >> 8));
        out.push_back(static_cast<uint8_t>(port & 0xFF));
        const uint8_t v4[4] = {198, 51, 100, 9};
        for (int i = 0; i < 4; ++i) out.push_back(v4[i] ^ cookie[i]);
      }
      // The length field leaves out the 20-byte header: 24 for IPv6, 12 for IPv4 and 0 for
      // NoAddress.
      const std::size_t body = out.size() - 20;
      out[2] = static_cast<uint8_t>(body >> 8);
      out[3] = static_cast<uint8_t>(body & 0xFF);
      ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::atomic<Answer> answer_;
  std::string mapped_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> saw_software_{false};
  std::thread thread_;
};

}  // namespace zel::runtime::testing

// The pod exec stream as the client reads it from a loopback API server over TLS. The input's
// first byte picks how the server answers the upgrade; for the modes that send messages, the
// rest is a list of them (a 16-bit big-endian length, then the message: its channel byte and
// data), sent as binary WebSocket messages in one write; in the raw mode the rest is sent as it
// is after the upgrade, as WebSocket frames. The client must hand over exactly the bytes of
// channels 1 and 2, refuse output beyond its cap, succeed exactly when the channel-3 Status says
// so, and carry the API's message when it refuses the upgrade.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/kube/exec.h"
#include "tests/support/kube/test_pki.h"
#include "tests/support/loopback/listen.h"

namespace {

constexpr size_t kMaxOutput = 4096;
constexpr char kProtocol[] = "v4.channel.k8s.io";

enum class Mode { kAccept, kOtherProtocol, kRefuse, kDrop, kRaw };

struct Script {
  Mode mode = Mode::kAccept;
  unsigned refuse_status = 403;
  std::string rest;  // the refusal's body, or the raw frames
  std::vector<std::string> messages;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

Script Parse(std::string_view in) {
  Script s;
  if (in.empty()) return s;
  s.mode = static_cast<Mode>(static_cast<uint8_t>(in[0]) % 5);
  in.remove_prefix(1);
  if (s.mode == Mode::kRefuse) {
    s.refuse_status = in.empty() ? 403 : 400 + static_cast<uint8_t>(in[0]) % 200;
    s.rest = std::string(in.substr(in.empty() ? 0 : 1));
    return s;
  }
  if (s.mode == Mode::kRaw) {
    s.rest = std::string(in);
    return s;
  }
  while (in.size() >= 2 && s.messages.size() < 64) {
    const size_t n = (size_t{static_cast<uint8_t>(in[0])} << 8) | static_cast<uint8_t>(in[1]);
    in.remove_prefix(2);
    s.messages.emplace_back(in.substr(0, n));
    in.remove_prefix(std::min(n, in.size()));
  }
  return s;
}

// A binary message in one unmasked frame, as a server sends it.
std::string Frame(uint8_t opcode, std::string_view payload) {
  std::string f(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i)
      f += static_cast<char>((uint64_t{payload.size()} >> (8 * i)) & 0xFF);
  }
  f.append(payload);
  return f;
}

std::string AcceptKey(std::string_view request) {
  std::string lower(request);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const size_t at = lower.find("\r\nsec-websocket-key:");
  if (at == std::string::npos) return "";
  size_t begin = request.find_first_not_of(' ', at + 20);
  const size_t end = request.find("\r\n", begin);
  const std::string key =
      std::string(request.substr(begin, end - begin)) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// The API server: one connection at a time on its own task, answered with the script set for it.
class Api {
 public:
  Api() {
    const tests::support::kube::KeyPair pair = pki_.Issue("api", {"127.0.0.1"});
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cert = BIO_new_mem_buf(pair.cert_pem.data(), static_cast<int>(pair.cert_pem.size()));
    BIO* key = BIO_new_mem_buf(pair.key_pem.data(), static_cast<int>(pair.key_pem.size()));
    X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    if (ctx_ == nullptr || x == nullptr || k == nullptr || SSL_CTX_use_certificate(ctx_, x) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, k) != 1) {
      std::abort();
    }
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cert);
    BIO_free(key);
    uint16_t port = 0;
    fd_ = tests::support::loopback::Listen(port);
    if (fd_ < 0) std::abort();
    url_ = "https://127.0.0.1:" + std::to_string(port);
    std::thread([this] { Serve(); }).detach();
  }
  const std::string& url() const { return url_; }
  const std::string& ca() const { return pki_.ca_pem(); }
  void Set(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }

 private:
  void Serve() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      timeval limit{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      Script s;
      {
        std::lock_guard lock(mu_);
        s = script_;
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) Answer(ssl, s);
      SSL_free(ssl);
      ::close(c);
    }
  }

  static bool Write(SSL* ssl, const std::string& bytes) {
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }

  void Answer(SSL* ssl, const Script& s) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    if (s.mode == Mode::kRefuse) {
      Write(ssl, "HTTP/1.1 " + std::to_string(s.refuse_status) +
                     " Refused\r\nContent-Type: application/json\r\nConnection: close\r\n"
                     "Content-Length: " +
                     std::to_string(s.rest.size()) + "\r\n\r\n" + s.rest);
      SSL_shutdown(ssl);
      return;
    }
    std::string out =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AcceptKey(request) + "\r\nSec-WebSocket-Protocol: " +
        (s.mode == Mode::kOtherProtocol ? "v5.channel.k8s.io" : kProtocol) + "\r\n\r\n";
    if (s.mode == Mode::kRaw) {
      Write(ssl, out + s.rest);
      SSL_shutdown(ssl);
      return;
    }
    for (const std::string& m : s.messages) out += Frame(0x2, m);
    if (s.mode == Mode::kDrop) {
      Write(ssl, out);
      return;  // no close frame, no TLS close: the connection just ends
    }
    out += Frame(0x8, std::string("\x03\xe8", 2));
    if (!Write(ssl, out)) return;
    // The client's close frame (or its going) ends the exchange.
    SSL_read(ssl, buf, sizeof buf);
    SSL_shutdown(ssl);
  }

  tests::support::kube::TestPki pki_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::string url_;
  std::mutex mu_;
  Script script_;  // guarded by mu_
};

Api& TheApi() {
  static Api* api = new Api();
  return *api;
}

// Success as the Status text has it: none, or an object whose "status" is "Success".
bool StatusSays(const std::string& status) {
  if (status.empty()) return true;
  nlohmann::json j = nlohmann::json::parse(status, nullptr, false);
  return j.is_object() && j.contains("status") && j["status"] == "Success";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 32768) return 0;
  const Script script = Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  Api& api = TheApi();
  api.Set(script);
  platform::kube::Config config;
  config.host = api.url();
  config.ca_data = api.ca();
  config.bearer_token = "sa-token";
  platform::kube::ExecLimits limits;
  limits.time_limit = std::chrono::seconds(10);
  limits.max_output_bytes = kMaxOutput;
  auto got = platform::kube::Exec(
      config, platform::kube::PodExecUrl(api.url(), "mon", "web-1", "app", {"df"}, true), limits);

  switch (script.mode) {
    case Mode::kRefuse: {
      Check(!got.ok());
      nlohmann::json j = nlohmann::json::parse(script.rest, nullptr, false);
      if (j.is_object() && j.contains("message") && j["message"].is_string()) {
        Check(got.error().Text() == j["message"].get<std::string>());
      }
      return 0;
    }
    case Mode::kOtherProtocol:
      Check(!got.ok());
      return 0;
    case Mode::kRaw:
      if (got.ok()) Check(got->out.size() + got->err.size() <= kMaxOutput);
      return 0;
    case Mode::kAccept:
    case Mode::kDrop:
      break;
  }
  std::string out, err, status;
  bool got_status = false;
  size_t output = 0;
  bool over = false;
  for (const std::string& m : script.messages) {
    if (m.empty()) continue;
    const std::string_view rest = std::string_view(m).substr(1);
    if (m[0] == 3) {
      got_status = true;
      status.append(rest);
    } else if (m[0] == 1 || m[0] == 2) {
      output += rest.size();
      if (output > kMaxOutput) {
        over = true;
        break;
      }
      (m[0] == 1 ? out : err).append(rest);
    }
  }
  if (over) {
    Check(!got.ok() && got.error().Text() == "command output exceeds 4096 bytes");
    return 0;
  }
  // A stream that drops before any Status is a failure; after one, the Status decides.
  const bool closed = script.mode == Mode::kAccept || got_status;
  Check(got.ok() == (closed && StatusSays(status)));
  if (got.ok()) {
    Check(got->out == out && got->err == err);
  } else if (got.error().Text().starts_with("command terminated with exit code ")) {
    const std::string code = got.error().Text().substr(34);
    Check(!code.empty() && code.size() <= 3 && code.find_first_not_of("0123456789") == code.npos &&
          std::stoi(code) <= 255);
  }
  return 0;
}

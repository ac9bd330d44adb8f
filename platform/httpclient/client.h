#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace platform::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Options {
  bool verify_peer = true;  // check the server certificate against the CA pool and the host
  bool min_tls13 = false;   // refuse TLS 1.2 (TLS 1.2 is the floor otherwise)
  // Connect, handshake, request and the whole answer together, for Get.
  std::chrono::milliseconds time_limit{10000};
  size_t max_body_bytes = 64u << 20;
  std::string user_agent;  // not sent when empty
};

struct Response {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  // Set when the body broke off (a read error, the time limit, the size bound); `body` then
  // holds what had arrived.
  std::optional<base::Error> body_error;
  // The body passed Options::max_body_bytes (body_error says so too).
  bool over_limit = false;
};

// An HTTP/1.1 client over TLS (OpenSSL) or plain TCP, one connection per request. The TLS
// settings (client key pair, CA pool, verification, minimum version) are fixed by the setup
// methods, which must all be called before the first request; the system roots are trusted
// only after UseSystemRoots.
// Redirects are not followed and no compression is asked for.
// Const methods may be called concurrently; anything else needs external synchronization.
class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Loads the client certificate (chain) and its private key; fails when either cannot be
  // read or they do not match, leaving the client without a certificate.
  base::Status UseKeyPairFiles(const std::string& cert_path, const std::string& key_path);
  base::Status UseKeyPairPem(std::string_view cert_pem, std::string_view key_pem);
  // Adds every PEM certificate of the file or text to the CA pool. A text without any PEM
  // certificate adds nothing and is no error; a file that cannot be read is.
  base::Status AddCaFile(const std::string& path);
  base::Status AddCaPem(std::string_view pem);
  // Trusts the system's default roots as well (for servers with publicly signed certificates).
  base::Status UseSystemRoots();

  const Options& options() const { return options_; }

  // GET of the URL with the extra headers, within options().time_limit. Fails when no answer
  // head arrived; a body that broke off afterwards is reported in Response::body_error.
  base::Result<Response> Get(std::string_view url, const Headers& headers = {}) const;

  // GET whose body is handed to `on_data` chunk after chunk as it arrives, for answers that
  // do not end (watches). The time limit covers the answer head; afterwards each read may wait up
  // to `idle_limit`. `on_head` gets the status first. Returns when the body ends, `on_data` returns
  // false, `stop` is requested, or a read fails (the error).
  base::Status Stream(std::string_view url, const Headers& headers,
                              std::chrono::milliseconds idle_limit,
                              const std::function<void(unsigned status)>& on_head,
                              const std::function<bool(std::string_view data)>& on_data,
                              std::stop_token stop = {}) const;

 private:
  struct Tls;
  Options options_;
  std::unique_ptr<Tls> tls_;
};

}  // namespace platform::httpclient

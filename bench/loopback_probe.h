#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/result.h"
#include "node/nodeprobe/router/router.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace bench {

// nodeprobe's route table on the real server with the program's own lanes, on 127.0.0.1 and a
// free port, plus whatever routes `extra` adds; serves until destroyed.
// Not thread-safe: made and destroyed on one thread.
class LoopbackProbe {
 public:
  explicit LoopbackProbe(const std::function<void(platform::http::Router&)>& extra = {}) {
    nodeprobe::router::RegisterRoutes(router_, [] { return false; });
    if (extra) extra(router_);
    platform::http::ServerOptions options = nodeprobe::router::ServeOptions("0");
    options.address = "127.0.0.1";
    server_ = std::make_unique<platform::http::Server>(
        options,
        [this](platform::http::Request& q, platform::http::Response& s) { router_.Serve(q, s); });
    listened_ = server_->Listen();
    if (listened_.ok()) serving_ = std::jthread([this] { (void)server_->Serve(); });
  }
  ~LoopbackProbe() {
    server_->Stop();
    if (serving_.joinable()) serving_.join();
  }
  LoopbackProbe(const LoopbackProbe&) = delete;
  LoopbackProbe& operator=(const LoopbackProbe&) = delete;

  const base::Status& listened() const { return listened_; }
  // 0 when the server could not listen.
  uint16_t port() const { return listened_.ok() ? server_->port() : 0; }

 private:
  platform::http::Router router_;
  std::unique_ptr<platform::http::Server> server_;
  base::Status listened_;
  std::jthread serving_;
};

}  // namespace bench

// The containerd route against a gRPC server on a Unix socket. Debian's gRPC is not built with
// ThreadSanitizer, which then reports its internal hand-overs as races: these tests run with the
// integration tests, outside the sanitizer runs.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "node/nodeprobe/pkg/javaenv/javaenv.h"
#include "platform/containerd/proto/containers.grpc.pb.h"
#include "platform/containerd/proto/namespaces.grpc.pb.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::javaenv {
namespace {

// A containerd socket (real gRPC) with one namespace and one container, each of whose answers
// takes `delay`.
class SlowContainerd {
 public:
  // The server listens before the constructor returns, so a client may connect at once.
  // RegisterService keeps plain pointers to the two services, which therefore have to outlive
  // server_.
  SlowContainerd(const std::string& path, std::chrono::milliseconds delay)
      : namespaces_(delay), containers_(delay) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
    builder.RegisterService(&namespaces_);
    builder.RegisterService(&containers_);
    server_ = builder.BuildAndStart();
  }
  // A shutdown deadline of now cancels calls still in progress instead of letting them finish.
  // Wait sees the cancellation and returns early, so a slow case does not hold up the end of the
  // test.
  ~SlowContainerd() { server_->Shutdown(std::chrono::system_clock::now()); }

 private:
  // Sleeps in steps of 5 ms rather than once for the whole delay, so that a call given up by the
  // client or cut off by Shutdown frees its handler thread soon.
  static void Wait(grpc::ServerContext* ctx, std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  struct Namespaces : ::containerd::services::namespaces::v1::Namespaces::Service {
    explicit Namespaces(std::chrono::milliseconds d) : delay(d) {}
    grpc::Status List(grpc::ServerContext* ctx,
                      const ::containerd::services::namespaces::v1::ListNamespacesRequest*,
                      ::containerd::services::namespaces::v1::ListNamespacesResponse* out) override {
      Wait(ctx, delay);
      out->add_namespaces()->set_name("k8s.io");
      return grpc::Status::OK;
    }
    std::chrono::milliseconds delay;
  };
  struct Containers : ::containerd::services::containers::v1::Containers::Service {
    explicit Containers(std::chrono::milliseconds d) : delay(d) {}
    grpc::Status Get(grpc::ServerContext* ctx,
                     const ::containerd::services::containers::v1::GetContainerRequest* req,
                     ::containerd::services::containers::v1::GetContainerResponse* out) override {
      Wait(ctx, delay);
      // The requested ID is echoed, so any ID finds a container.
      out->mutable_container()->set_id(req->id());
      // The spec's value is the runtime spec as plain JSON text, with the variable under
      // process.env where fromSpec looks for it.
      out->mutable_container()->mutable_spec()->set_value(
          R"({"process":{"env":["QUORIX_JAVA_AGENT_PATH=/k.jar"]}})");
      return grpc::Status::OK;
    }
    std::chrono::milliseconds delay;
  };
  Namespaces namespaces_;
  Containers containers_;
  // Declared after the services, so it is destroyed before them and no handler can run on a
  // destroyed service.
  std::unique_ptr<grpc::Server> server_;
};

// The slow case tells one shared deadline from one per call. With 400 ms per answer, each call
// alone fits in 600 ms, but the two together need 800 ms, so Inspect succeeds only if the second
// call gets a fresh deadline.
TEST(JavaEnv, ContainerdRouteEndsWithinOneDeadlineForAllItsCalls) {
  tests::support::TempDir dir;
  InspectOptions options;
  options.containerd_socket = dir.path() + "/containerd.sock";
  options.deadline = std::chrono::milliseconds(600);
  struct Case {
    std::chrono::milliseconds delay;  // of each of the two calls
    bool ok;
  } cases[] = {{std::chrono::milliseconds(0), true}, {std::chrono::milliseconds(400), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay.count());
    // Frees the path, so that each case's server binds a socket file of its own.
    std::filesystem::remove(options.containerd_socket);
    SlowContainerd containerd(options.containerd_socket, c.delay);
    const auto started = std::chrono::steady_clock::now();
    base::Result<std::string> value = Inspect("containerd", "c1", options);
    if (c.ok) {
      ASSERT_TRUE(value.ok()) << value.error().Text();
      EXPECT_EQ(*value, "/k.jar");
    } else {
      EXPECT_FALSE(value.ok()) << "each call had a deadline of its own";
      // The limit lies 400 ms above the deadline, as slack for a loaded machine.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    }
  }
}

}  // namespace
}  // namespace nodeprobe::javaenv

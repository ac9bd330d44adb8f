/*
 * Talks to a containerd daemon over its Unix socket and turns the gRPC replies into plain structs.
 * Connect probes the socket, waits for the channel and builds the service stubs. Each query then
 * takes its own reference to the stubs, prepares a context with deadline and namespace, makes one
 * blocking call and copies the reply out. Close drops the client's reference under the mutex,
 * after which new queries fail with a closed error. Failures come back as error values whose
 * wording IsConnectionError searches.
 */
#include "platform/containerd/client.h"

#include <grpcpp/grpcpp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/containerd/proto/containers.grpc.pb.h"
#include "platform/containerd/proto/namespaces.grpc.pb.h"
#include "platform/containerd/proto/tasks.grpc.pb.h"

namespace platform::containerd {
namespace {

using base::Error;
using base::Result;
namespace cpb = ::containerd::services::containers::v1;
namespace npb = ::containerd::services::namespaces::v1;
namespace tpb = ::containerd::services::tasks::v1;

// The names stand in the numeric order of the gRPC codes, so the code is the index: 0 is "OK", 14
// is "Unavailable". A negative code becomes a huge size_t and falls to "Unknown" like one past the
// end.
const char* CodeName(grpc::StatusCode code) {
  static const char* const kNames[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  auto i = static_cast<size_t>(code);
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

Error RpcError(grpc::StatusCode code, const std::string& message) {
  return Error(std::string("rpc error: code = ") + CodeName(code) + " desc = " + message);
}

Error RpcError(const grpc::Status& s) { return RpcError(s.error_code(), s.error_message()); }

// A plain connect shows at once whether anyone listens, with the system's reason when not.
base::Status Probe(const std::string& path) {
  sockaddr_un addr{};
  // Refusing an equal length keeps one byte for the terminating zero, which comes from the zeroed
  // addr because memcpy copies only the path itself.
  if (path.size() >= sizeof addr.sun_path) return Error("socket path too long: " + path);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::string("socket: ") + strerror(errno));
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  if (rc == 0) return base::Ok();
  return Error("failed to dial \"" + path + "\": connection error: desc = \"transport: " +
               "error while dialing: dial unix " + path + ": connect: " + strerror(err) + "\"");
}

TaskStatus FromProto(tpb::Status s) {
  switch (s) {
    case tpb::CREATED:
      return TaskStatus::kCreated;
    case tpb::RUNNING:
      return TaskStatus::kRunning;
    case tpb::STOPPED:
      return TaskStatus::kStopped;
    case tpb::PAUSED:
      return TaskStatus::kPaused;
    case tpb::PAUSING:
      return TaskStatus::kPausing;
    // Takes in the protocol's own unknown state and values this switch does not list.
    default:
      return TaskStatus::kUnknown;
  }
}

}  // namespace

// Held by shared pointer, so a call in progress keeps its channel and stubs alive after the client
// has let go of them.
struct Client::Stubs {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<npb::Namespaces::Stub> namespaces;
  std::unique_ptr<cpb::Containers::Stub> containers;
  std::unique_ptr<tpb::Tasks::Stub> tasks;
};

std::string_view TaskStatusText(TaskStatus status) {
  switch (status) {
    case TaskStatus::kCreated:
      return "created";
    case TaskStatus::kRunning:
      return "running";
    case TaskStatus::kStopped:
      return "stopped";
    case TaskStatus::kPaused:
      return "paused";
    case TaskStatus::kPausing:
      return "pausing";
    // Listed without a default so that the compiler can warn when a new status is not handled; a
    // value outside the enum also ends at "unknown".
    case TaskStatus::kUnknown:
      break;
  }
  return "unknown";
}

Client::Client(std::string socket_path, ClientOptions options, std::shared_ptr<Stubs> stubs)
    : socket_path_(std::move(socket_path)), options_(options), stubs_(std::move(stubs)) {}

Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::Connect(const std::string& socket_path,
                                                ClientOptions options) {
  // With no listener this fails at once with the system's reason, where the wait below would use
  // up connect_limit and report only a timeout.
  if (base::Status s = Probe(socket_path); !s.ok()) return s.error();
  grpc::ChannelArguments args;
  // The daemon names itself by its socket; gRPC would otherwise send the path as authority.
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, "localhost");
  auto channel =
      grpc::CreateCustomChannel("unix:" + socket_path, grpc::InsecureChannelCredentials(), args);
  // Channels connect lazily, so this wait makes Connect return only after the connection has been
  // up.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + options.connect_limit)) {
    return Error("failed to dial \"" + socket_path + "\": context deadline exceeded");
  }
  auto stubs = std::make_shared<Stubs>();
  stubs->namespaces = npb::Namespaces::NewStub(channel);
  stubs->containers = cpb::Containers::NewStub(channel);
  stubs->tasks = tpb::Tasks::NewStub(channel);
  // Moved last, because the three stubs above are built from the same pointer.
  stubs->channel = std::move(channel);
  return std::shared_ptr<Client>(new Client(socket_path, options, std::move(stubs)));
}

// The lock covers only the pointer copy, not the call that follows. Queries can therefore run side
// by side, and Close does not wait for them.
std::shared_ptr<Client::Stubs> Client::stubs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stubs_;
}

// A second Close finds the pointer already empty and changes nothing.
void Client::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  stubs_.reset();
}

namespace {

// The earlier of two limits wins: call_limit starts anew with each call, while options.deadline is
// a fixed moment shared by them all. With a 5 s call limit and the deadline 2 s away, the call
// gets 2 s. An empty namespace sends no header.
void Prepare(grpc::ClientContext& ctx, const std::string& ns, const ClientOptions& options) {
  ctx.set_deadline(
      std::min(std::chrono::system_clock::now() + options.call_limit, options.deadline));
  if (!ns.empty()) ctx.AddMetadata("containerd-namespace", ns);
}

Error Closed() {
  return RpcError(grpc::StatusCode::CANCELLED, "grpc: the client connection is closing");
}

}  // namespace

Result<std::vector<std::string>> Client::ListNamespaces() const {
  std::shared_ptr<Stubs> s = stubs();
  // The stubs are gone once Close has run, so this test must come before they are used.
  if (!s) return Closed();
  grpc::ClientContext ctx;
  // The list of namespaces belongs to no single namespace, hence the empty name.
  Prepare(ctx, "", options_);
  npb::ListNamespacesRequest req;
  npb::ListNamespacesResponse resp;
  grpc::Status st = s->namespaces->List(&ctx, req, &resp);
  if (!st.ok()) return RpcError(st);
  std::vector<std::string> out;
  for (const auto& n : resp.namespaces()) out.push_back(n.name());
  return out;
}

Result<Container> Client::GetContainer(const std::string& ns, const std::string& id) const {
  std::shared_ptr<Stubs> s = stubs();
  if (!s) return Closed();
  grpc::ClientContext ctx;
  Prepare(ctx, ns, options_);
  cpb::GetContainerRequest req;
  req.set_id(id);
  cpb::GetContainerResponse resp;
  grpc::Status st = s->containers->Get(&ctx, req, &resp);
  if (!st.ok()) return RpcError(st);
  const cpb::Container& c = resp.container();
  Container out;
  out.id = c.id();
  out.image = c.image();
  // Labels, spec and extensions are copied, since resp dies with this call.
  out.labels.insert(c.labels().begin(), c.labels().end());
  out.spec = {c.spec().type_url(), c.spec().value()};
  for (const auto& [name, any] : c.extensions())
    out.extensions[name] = {any.type_url(), any.value()};
  return out;
}

Result<Task> Client::GetTask(const std::string& ns, const std::string& container_id) const {
  std::shared_ptr<Stubs> s = stubs();
  if (!s) return Closed();
  grpc::ClientContext ctx;
  Prepare(ctx, ns, options_);
  tpb::GetRequest req;
  req.set_container_id(container_id);
  tpb::GetResponse resp;
  grpc::Status st = s->tasks->Get(&ctx, req, &resp);
  if (!st.ok()) return RpcError(st);
  // The exit status is passed on in whatever state the task is, so callers should read it together
  // with the status.
  return Task{resp.process().pid(), FromProto(resp.process().status()),
              resp.process().exit_status()};
}

// Classifies by case-sensitive text search, so rewording an error here can change the answer. A
// refused connect in Probe matches through "connection error". The last fragment, with its
// trailing space, fits the "code = Unavailable desc = " that RpcError writes, which lower-case
// "unavailable" would not. The timeout text of Connect contains none of the fragments.
bool IsConnectionError(const base::Error& error) {
  static const char* const kFragments[] = {
      "transport is closing", "connection refused", "connection reset",   "broken pipe", "EOF",
      "unavailable",          "connection error",   "code = Unavailable "};
  const std::string text = error.Text();
  for (const char* f : kFragments) {
    if (text.find(f) != std::string::npos) return true;
  }
  return false;
}

}  // namespace platform::containerd

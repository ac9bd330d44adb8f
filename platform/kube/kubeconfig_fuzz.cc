// A kubeconfig file as an operator might get it wrong, read with and without a master URL.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/kube/config.h"

namespace {

// A writable array, because mkdtemp replaces the X's in place.
char g_dir[] = "/tmp/kubeconfig_fuzz.XXXXXX";

// The file goes first, since rmdir removes only an empty directory.
void RemoveDir() {
  ::unlink((std::string(g_dir) + "/config").c_str());
  ::rmdir(g_dir);
}

const std::string& ConfigPath() {
  // The static initializer makes the directory once per process; later inputs reuse the path.
  static const std::string path = [] {
    if (::mkdtemp(g_dir) == nullptr) std::abort();
    std::atexit(RemoveDir);
    return std::string(g_dir) + "/config";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // The inner scope closes and flushes the file before it is read below.
    std::ofstream out(ConfigPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)platform::kube::ConfigFromFlags("", ConfigPath());
  (void)platform::kube::ConfigFromFlags("https://10.0.0.1:6443", ConfigPath());
  return 0;
}

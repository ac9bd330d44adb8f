/*
 * Keeps one settings record in step with a properties file. Reload, called by Init and then by a
 * background task, stats the file, loads it when its modification time changed and hands the
 * result to Apply, which walks the table in Settings, derives three more values and runs the
 * observers. SetValues works the other way: it edits the file's text and replaces the file, and
 * the new values reach the record only through a later Reload. file_mu_ covers both directions,
 * mu_ guards just the observers and the last loaded set, and where both are needed file_mu_ is
 * taken first.
 */
#include "node/agent/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <variant>

#include "common/util/error.h"
#include "common/util/hash.h"
#include "common/util/stringutil/tokenizer.h"
#include "common/util/stringutil/trim_space.h"
#include "common/value/text_values.h"
#include "node/agent/config/line_edit.h"
#include "node/agentlib/license/license.h"
#include "platform/format/line_writer.h"
#include "platform/format/strconv.h"

namespace agent::config {

namespace {


// The operands on one plain log line, separated by blanks.
template <typename... A>
void Log(const A&... a) {
  platform::format::LineWriter::Std().Println(a...);
}
using common::util::stringutil::TrimSpace;
using platform::properties::Properties;

// Handed to the loader with the path: Load logs the text of a parse error, and the access key must
// not show up in it.
const std::set<std::string> kSecretKeys = {"license"};
// SetValues drops these without a log line, unlike a key it refuses.
const std::set<std::string> kProtectedKeys = {"createdtime", "oid"};

// An unset variable and an empty one look the same to the callers: both give an empty text.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::optional<int32_t> ParseInt32(const std::string& text) {
  auto v = platform::format::ParseInt(text, 32);
  if (!v.has_value()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<bool> ParseBool(const std::string& text) { return platform::format::ParseBool(text); }

// Joins one lambda per variant alternative into a single visitor for std::visit, so a field type
// that Apply does not handle fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The typed readers over one loaded properties set.
class Reader {
 public:
  // Keeps only a reference: the properties set must outlive the reader.
  explicit Reader(const Properties& p) : p_(p) {}

  // The file's trimmed value when it has the key (even when empty), otherwise the fallback.
  std::string Text(const char* key, const std::string& fallback) const {
    auto v = p_.Get(key);
    return v.has_value() ? std::string(TrimSpace(*v)) : fallback;
  }
  // The fallback stands in for a missing key only. A value that is present but does not parse goes
  // straight to def: with an empty cypher_level in the file and 0 in the environment the result is
  // 128, not 0.
  int32_t Number(const char* key, const std::string& fallback, int32_t def) const {
    std::optional<int32_t> v = ParseInt32(Text(key, fallback));
    return v.value_or(def);
  }
  std::vector<std::string> List(const char* key, const std::string& fallback) const {
    std::string t = Text(key, fallback);
    std::vector<std::string> out;
    if (t.empty()) return out;  // one empty field is no host
    // Each of the three characters splits, so "a/b,c:6600" gives a, b, c and 6600: a port written
    // after a host becomes an entry of its own.
    for (std::string& piece : common::util::stringutil::Tokenizer(t, "/:,")) {
      if (!piece.empty()) out.push_back(std::move(piece));
    }
    return out;
  }
  bool Bool(const char* key, const std::string& fallback, bool def) const {
    // Text trims only what came from the file; the second trim covers a fallback with blanks
    // around it.
    std::string t(TrimSpace(Text(key, fallback)));
    if (t.empty()) return def;
    return ParseBool(t).value_or(def);
  }

 private:
  const Properties& p_;
};

// Wraps a value for the atomic pointer fields of Config. The new object is complete before the
// pointer is swapped, and a reader still holding the old one keeps it alive.
template <typename T>
std::shared_ptr<const T> Share(T v) {
  return std::make_shared<const T>(std::move(v));
}

// `exists` turns false whenever the file cannot be opened, not only when it is absent; SetValues
// tells the two apart with access().
std::string ReadWhole(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  *exists = static_cast<bool>(in);
  if (!in) return "";
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// write() may take only part of the text, so the loop goes on from where it stopped. A result of 0
// counts as failure, since retrying it could loop for ever.
bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ConfigStore::ConfigStore(Options options) : options_(std::move(options)) {}

ConfigStore::~ConfigStore() {
  if (reload_task_.joinable()) {
    // The stop request wakes the task's wait, so the join does not sit out the period; a Reload
    // already under way is finished first.
    reload_task_.request_stop();
    reload_task_.join();
  }
}

void ConfigStore::Init() {
  InitQuorixConf();
  Reload();
}

void ConfigStore::StartReloadTask() {
  reload_task_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(m);
        // Nobody notifies cv and the predicate stays false, so the wait ends only by the period
        // running out or by the stop request.
        cv.wait_for(lock, stop, options_.period, [] { return false; });
      }
      if (stop.stop_requested()) return;
      // An exception that left the thread function would end the process; one thrown by an
      // observer, for example, costs only this pass.
      try {
        Reload();
      } catch (const std::exception& e) {
        Log("Config reload", e.what());
      }
    }
  });
}

void ConfigStore::InitQuorixConf() {
  struct stat st{};
  // Only a definite "no such file" leads to creation. After any other stat error the path is left
  // alone, because the open below truncates.
  if (::stat(options_.path.c_str(), &st) == 0 || errno != ENOENT) return;
  // The file holds the access key: only its owner may read it.
  int fd = ::open(options_.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log("Config init ", std::strerror(errno));
    return;
  }
  ::close(fd);
}

// file_mu_ stays held through Apply, so an observer run from here must not call Reload or
// SetValues on the same store: it would wait for its own thread.
void ConfigStore::Reload() {
  std::lock_guard file_lock(file_mu_);
  auto now = options_.now();
  // With the default period, a call 2999 ms after the last check returns here and one at 3000 ms
  // goes on. The time is noted before stat, so a failed check also starts a new period.
  if (last_check_.has_value() && now < *last_check_ + options_.period) return;
  last_check_ = now;

  struct stat st{};
  if (::stat(options_.path.c_str(), &st) != 0) {
    Log("Config File stat failed ", options_.path, std::strerror(errno));
    bool loaded;
    {
      std::lock_guard lock(mu_);
      loaded = prop_ != nullptr;
    }
    // Without a file and with nothing loaded, an empty set is applied so that the environment and
    // defaults take effect. Storing it in prop_ makes this happen once; settings loaded earlier
    // survive the loss of the file.
    if (last_file_time_ != 0 && !loaded) {
      last_file_time_ = 0;
      auto empty = std::make_shared<const Properties>();
      Apply(*empty);
      std::lock_guard lock(mu_);
      prop_ = std::move(empty);
    }
    return;
  }
  int64_t mtime = static_cast<int64_t>(st.st_mtime);
  // Any difference counts, an older time too, but two edits within the same second look alike. The
  // initial -1 lets the first check through.
  if (mtime == last_file_time_) return;
  // Noted before the load, so a file that does not parse is logged once and not again in every
  // period.
  last_file_time_ = mtime;

  std::shared_ptr<const Properties> loaded = Load(st);
  if (loaded == nullptr) {
    // A bad edit keeps the settings in force; the next change of the file is tried again. With
    // nothing loaded yet the environment and the defaults apply.
    std::lock_guard lock(mu_);
    if (prop_ != nullptr) return;
    loaded = std::make_shared<const Properties>();
  }
  Apply(*loaded);
  // Set after Apply, because AddObserver takes a non-null prop_ to mean that the fields are ready
  // to be shown.
  std::lock_guard lock(mu_);
  prop_ = std::move(loaded);
}

std::shared_ptr<const Properties> ConfigStore::Load(const struct stat& st) const {
  if (st.st_size > static_cast<off_t>(kMaxConfFileBytes)) {
    Log("Config load failed ", options_.path, "file of", static_cast<int64_t>(st.st_size),
        "bytes is over the limit of", kMaxConfFileBytes, "bytes");
    return nullptr;
  }
  try {
    return std::make_shared<const Properties>(
        platform::properties::MustLoadFile(options_.path, platform::properties::kUtf8, kSecretKeys));
  } catch (const common::util::Exception& e) {
    Log("Config load failed ", options_.path, e.what());
    return nullptr;
  }
}

// One row of the table. The alternative held by `member` picks the parser in Apply, and as a
// pointer to member it names a field without tying the static table to one store.
struct ConfigStore::Setting {
  using Member = std::variant<std::atomic<bool> Config::*, std::atomic<int32_t> Config::*,
                              Config::Text Config::*, Config::List Config::*>;
  const char* key;
  Member member;
  // The fallback when the file lacks the key: this environment variable, or the value this
  // pass gave another key.
  const char* env;
  const char* fallback_key;
  // Parsed by the field's type; for a text it replaces an empty value.
  const char* def;
};

// Order matters: "enabled" comes first so that a disabled agent stops before other fields change,
// and "onode" precedes "oname", which falls back to it. Each row needs either an env name or a
// fallback_key, as Env cannot take a null name.
const std::vector<ConfigStore::Setting>& ConfigStore::Settings() {
  static const std::vector<Setting> kSettings = {
      {"enabled", &Config::enabled_, "enabled", nullptr, "true"},
      {"license", &Config::license_, "QUORIX_LICENSE", nullptr, ""},
      {"quorix.server.host", &Config::quorix_host_, "QUORIX_HOST", nullptr, ""},
      {"quorix.server.port", &Config::quorix_port_, "QUORIX_PORT", nullptr, "6600"},
      {"cypher_level", &Config::cypher_level_, "QUORIX_CYPHER_LEVEL", nullptr, "128"},
      {"encrypt_level", &Config::encrypt_level_, "QUORIX_ENCRYPT_LEVEL", nullptr, "2"},
      {"onode", &Config::onode_, "NODE_NAME", nullptr, ""},
      {"oname", &Config::oname_, nullptr, "onode", ""},
      {"okind", &Config::okind_, "QUORIX_OKIND", nullptr, ""},
      {"confbase_agent_host", &Config::confbase_host_, "QUORIX_CONFBASE_AGENT_HOST", nullptr,
       kDefaultConfbaseHost},
      {"confbase_agent_port", &Config::confbase_port_, "QUORIX_CONFBASE_AGENT_PORT", nullptr,
       "6800"},
      {"logsink_enabled", &Config::logsink_enabled_, "logsink_enabled", nullptr, "false"},
  };
  return kSettings;
}

void ConfigStore::Apply(const Properties& p) {
  Reader r(p);
  std::map<std::string, std::string> texts;  // this pass's text values, for fallbacks
  for (const Setting& s : Settings()) {
    std::string fallback = s.fallback_key != nullptr ? texts[s.fallback_key] : Env(s.env);
    std::visit(Overloaded{
                   [&](std::atomic<bool> Config::*m) {
                     conf_.*m = r.Bool(s.key, fallback, ParseBool(s.def).value_or(false));
                   },
                   [&](std::atomic<int32_t> Config::*m) {
                     conf_.*m = r.Number(s.key, fallback, ParseInt32(s.def).value_or(0));
                   },
                   [&](Config::Text Config::*m) {
                     std::string text = r.Text(s.key, fallback);
                     // Kept before the default is put in, so a key falling back to this one
                     // inherits an empty text and not this row's default.
                     texts[s.key] = text;
                     conf_.*m = Share(text.empty() ? std::string(s.def) : text);
                   },
                   [&](Config::List Config::*m) { conf_.*m = Share(r.List(s.key, fallback)); },
               },
               s.member);
    // Tested after each row, though the first one already decides it. If shutdown returns, the
    // remaining fields keep their former values and no observer runs.
    if (!conf_.enabled_) {
      Log("Received Agent Status Closed redeived. Shutting down...");
      options_.shutdown();
      return;
    }
  }
  ApplyDerived(*conf_.license_.load(), *conf_.onode_.load());
  std::vector<Observer> observers;
  {
    // The observers run on a copy, outside mu_, so registrations and GetAllPropertiesMapValue are
    // not blocked meanwhile.
    std::lock_guard lock(mu_);
    observers = observers_;
  }
  for (const Observer& o : observers) o(conf_);
}

// Both hashes are taken from the raw texts, so they are set even when the license does not parse;
// only pcode_ then falls to 0.
void ConfigStore::ApplyDerived(const std::string& license, const std::string& onode) {
  conf_.oid_ = common::util::hash::HashStr(onode);
  conf_.license_hash64_ = common::util::hash::Hash64Str(license);
  auto parsed = agentlib::license::Parse(license);
  if (!parsed.ok()) Log("Config license unreadable", parsed.error().Text());
  conf_.pcode_ = parsed.ok() ? parsed->pcode : 0;
}

// An empty function is ignored, since calling it would throw. After a first load the observer runs
// at once with the current settings; before that it waits for Apply.
void ConfigStore::AddObserver(Observer observer) {
  if (!observer) return;
  std::lock_guard lock(mu_);
  observers_.push_back(observer);
  if (prop_ != nullptr) observer(conf_);
}

void ConfigStore::SetValues(const std::map<std::string, std::string>& changes) {
  std::lock_guard save_lock(save_mu_);
  std::map<std::string, std::string> accepted;
  for (const auto& [key, value] : changes) {
    if (kProtectedKeys.count(key) != 0) continue;
    if (!IsWritable(key) || !IsWritable(value) || key.empty()) {
      // The value is not logged, as it may be the access key, and a key that could break the log
      // line is shown as "?". Only this pair is skipped; the others are still written.
      Log("Config.SetValues refused key", IsWritable(key) ? key : std::string("?"));
      continue;
    }
    accepted[key] = value;
  }
  if (accepted.empty()) return;
  std::lock_guard file_lock(file_mu_);
  struct stat st{};
  if (::stat(options_.path.c_str(), &st) == 0 &&
      st.st_size > static_cast<off_t>(kMaxConfFileBytes)) {
    Log("Config.SetValues err:", options_.path, "file of", static_cast<int64_t>(st.st_size),
        "bytes is over the limit of", kMaxConfFileBytes, "bytes");
    return;
  }
  bool exists = false;
  std::string old_text = ReadWhole(options_.path, &exists);
  // The file is there but could not be opened. Going on with an empty old_text would replace all
  // its settings with just the changed keys.
  if (!exists && ::access(options_.path.c_str(), F_OK) == 0) {
    Log("Config.SetValues err:", options_.path, std::strerror(errno));
    return;
  }
  WriteAtomically(EditLines(old_text, accepted));
}

// REQUIRES: file_mu_ is held.
bool ConfigStore::WriteAtomically(const std::string& text) {
  if (text.empty()) {
    Log("Config.SetValues err:", "writeFile invalid param");
    return false;
  }
  const std::string tmp = options_.path + ".bak";
  // Sits beside the target so that rename stays within one directory. The mode given to open
  // counts only for a new file, hence the fchmod for a leftover one.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log("Config.SetValues err:", tmp, std::strerror(errno));
    return false;
  }
  ::fchmod(fd, 0600);
  // Synced before the rename, so that a crash does not leave the path naming a file whose contents
  // never reached the disk.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    Log("Config.SetValues err:", tmp, std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), options_.path.c_str()) == 0) return true;
  // A file mounted in place cannot be replaced: rewrite it, keeping the backup until it worked.
  fd = ::open(options_.path.c_str(), O_WRONLY | O_CLOEXEC);
  // Opened without truncation and cut only after the write: when 80 bytes replace 100, ftruncate
  // drops the last 20.
  ok = fd >= 0 && WriteAll(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
       ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    Log("Config.SetValues err:", options_.path, std::strerror(errno));
    return false;
  }
  ::unlink(tmp.c_str());
  return true;
}

// The pointer is copied under mu_ and the set is read outside it; a reload puts a new set in place
// and leaves this one unchanged. Environment values and defaults are not included, but the access
// key is.
std::shared_ptr<common::value::MapValue> ConfigStore::GetAllPropertiesMapValue() const {
  std::shared_ptr<const Properties> p;
  {
    std::lock_guard lock(mu_);
    p = prop_;
  }
  if (p == nullptr) return nullptr;
  auto out = common::value::NewMapValue();
  for (const std::string& key : p->Keys()) {
    out->Put(key, std::make_shared<common::value::TextValue>(p->Get(key).value_or("")));
  }
  return out;
}

std::string GetConfFile() {
  std::string home = Env("QUORIX_HOME");
  std::string name = Env("QUORIX_CONFIG");
  if (home.empty()) home = ".";
  if (name.empty()) name = "quorix.conf";
  // An absolute QUORIX_CONFIG replaces the home directory, as path's operator/ does;
  // "./quorix.conf" is shortened to "quorix.conf".
  return (std::filesystem::path(home) / name).lexically_normal().string();
}

namespace {

// The static's initialiser runs once, even with several first callers. The store is never deleted,
// so the reload task cannot outlive it during process exit.
ConfigStore& Store() {
  static ConfigStore* store = [] {
    auto* s = new ConfigStore(ConfigStore::Options{.path = GetConfFile()});  // lives for ever
    s->Init();
    s->StartReloadTask();
    return s;
  }();
  return *store;
}

}  // namespace

// The reference stays valid for the life of the process, and reading through it again shows later
// reloads.
const Config& GetConfig() { return Store().config(); }
void AddObserver(Observer observer) { Store().AddObserver(std::move(observer)); }
void SetValues(const std::map<std::string, std::string>& changes) { Store().SetValues(changes); }
std::shared_ptr<common::value::MapValue> GetAllPropertiesMapValue() {
  return Store().GetAllPropertiesMapValue();
}

}  // namespace agent::config

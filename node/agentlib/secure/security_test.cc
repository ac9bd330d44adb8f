/*
 * Checks how a SecurityMaster follows the license text and how a key-exchange answer turns into
 * session keys. The master pulls its text through a callback, both from its own periodic watch and
 * from direct CheckLicense calls, so the tests steer it by changing what that callback returns.
 * The fixture gives the master a key first, then feeds UpdateNetCypherKey a hand-built answer,
 * enciphered or plain, and reads the outcome from the session and the master.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <numeric>

#include "common/io/test_hex.h"
#include "node/agentlib/secure/security_master.h"
#include "node/agentlib/secure/security_session.h"

namespace agentlib::secure {
namespace {

using common::io::Bytes;
using namespace std::chrono_literals;

// Project code 1234, key bytes 00 01 .. 0F.
constexpr char kKey[] = "x416i200020g3-x81860s40i2gb-xo38e1s000000";

Bytes Seq(size_t n, uint8_t first) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// Transfer key 0x11223344, session key 20..2F, hide key 0x55667788, address 10.0.0.1.
Bytes AnswerPlain() {
  // The 0x10 is the Blob's length byte, announcing 16 key bytes. The whole answer is 4 + 1 + 16 +
  // 8 = 29 bytes.
  Bytes b = {0x11, 0x22, 0x33, 0x44, 0x10};
  Bytes key = Seq(16, 0x20);
  b.insert(b.end(), key.begin(), key.end());
  b.insert(b.end(), {0x55, 0x66, 0x77, 0x88, 0x0A, 0x00, 0x00, 0x01});
  return b;
}

// Locked because the master's watch may call Get while the test's own thread calls Set.
class LicenseSource {
 public:
  void Set(std::string s) {
    std::lock_guard<std::mutex> l(mu_);
    text_ = std::move(s);
  }
  std::string Get() {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// The callback keeps a reference, so `src` must outlive the master; the tests declare it first for
// that reason.
SecurityMaster::Options Watching(LicenseSource& src) {
  return {.license = [&src] { return src.Get(); }, .watch_period = 10ms};
}

TEST(SecurityMaster, WatchMakesMasterKeyFromAccessKeyOnceItAppears) {
  LicenseSource src;
  SecurityMaster master(Watching(src));
  master.CheckLicense();
  EXPECT_EQ(master.Cypher(), nullptr);
  EXPECT_EQ(master.PCODE(), 0);

  src.Set(kKey);
  // The test makes no CheckLicense call of its own after Set, so the key has to arrive through the
  // watch.
  master.WaitForInit(5ms);
  EXPECT_EQ(master.PCODE(), 1234);
  EXPECT_EQ(master.OID(), 0);
  // Ciphers are compared by their output for the same block, here against one built directly from
  // key bytes 00..0F.
  EXPECT_EQ(master.Cypher()->Encrypt(Bytes(16, 1)),
            crypto::Cypher::NewCypher(Seq(16, 0), 0)->Encrypt(Bytes(16, 1)));
}

TEST(SecurityMaster, SameKeyIsNotRemadeAndChangedKeyIs) {
  LicenseSource src;
  src.Set(kKey);
  SecurityMaster master(Watching(src));
  master.CheckLicense();
  auto first = master.Cypher();
  master.CheckLicense();
  // The same pointer means the cipher was kept, not rebuilt with equal contents.
  EXPECT_EQ(master.Cypher(), first);

  src.Set("x1");  // parses to project code 0 and no key bytes
  master.CheckLicense();
  // `first` still holds the old cipher, so a new one cannot turn up at the same address and pass
  // for it.
  EXPECT_NE(master.Cypher(), first);
  EXPECT_EQ(master.PCODE(), 0);

  src.Set("");  // an emptied key leaves the master as it is
  auto second = master.Cypher();
  master.CheckLicense();
  EXPECT_EQ(master.Cypher(), second);
}

// Holds one pass inside its license read after it has copied the old text, then starts a second
// pass on the new text. Whichever finishes last, the newer key must remain.
TEST(SecurityMaster, PassHoldingOlderTextNeverInstallsItOverANewerKey) {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;             // guarded by mu
  int reads = 0;                // guarded by mu
  std::thread::id held;         // guarded by mu; this task's read waits for the gate
  bool held_read = false;       // guarded by mu
  bool gate_open = false;       // guarded by mu
  // The one-hour period keeps the watch from a second timed read during the test, so the later
  // reads come from the two threads below.
  SecurityMaster master({.license =
                             [&] {
                               std::unique_lock<std::mutex> lock(mu);
                               // Copied before the wait, so the held pass returns the old text
                               // even though `text` changes meanwhile.
                               std::string t = text;
                               ++reads;
                               cv.notify_all();
                               if (std::this_thread::get_id() == held) {
                                 held_read = true;
                                 cv.wait(lock, [&] { return gate_open; });
                               }
                               return t;
                             },
                         .watch_period = 1h});
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return reads >= 1; });  // the watch's first pass saw no key
    text = "x1";
  }
  std::thread older([&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      // Set before CheckLicense, so that the callback recognises this thread's read and holds it.
      held = std::this_thread::get_id();
    }
    master.CheckLicense();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The text may change only once the older pass has its copy of "x1"; otherwise both passes
    // could read the new key.
    cv.wait(lock, [&] { return held_read; });
    text = kKey;
  }
  std::promise<void> newer_done;
  std::thread newer([&] {
    master.CheckLicense();
    newer_done.set_value();
  });
  // The newer pass may finish now (or wait for the older one to end).
  newer_done.get_future().wait_for(100ms);
  {
    std::lock_guard<std::mutex> lock(mu);
    gate_open = true;
  }
  cv.notify_all();
  older.join();
  newer.join();
  // Had the older text won, the project code would be 0.
  EXPECT_EQ(master.PCODE(), 1234);
}

TEST(SecurityMaster, UnreadableKeyCountsAsEmptyKey) {
  LicenseSource src;
  src.Set("z1");
  SecurityMaster master(Watching(src));
  master.CheckLicense();
  ASSERT_NE(master.Cypher(), nullptr);
  EXPECT_EQ(master.PCODE(), 0);
  EXPECT_EQ(master.Cypher()->Encrypt(Bytes(16, 3)),
            crypto::Cypher::NewCypher({}, 0)->Encrypt(Bytes(16, 3)));
}

// Member order matters: master_ reads src_ through its callback, so src_ is built before it and
// destroyed after it.
class UpdateNetCypherKeyTest : public ::testing::Test {
 protected:
  UpdateNetCypherKeyTest() : master_(Watching(src_)) {
    src_.Set(kKey);
    master_.CheckLicense();
  }
  LicenseSource src_;
  SecurityMaster master_;
  SecuritySession session_;
};

TEST_F(UpdateNetCypherKeyTest, InstallsKeysFromEncipheredAnswer) {
  Bytes answer = master_.Cypher()->Encrypt(AnswerPlain());
  // The answer of the collector-protocol vectors, enciphered with key 00..0F.
  EXPECT_EQ(answer, common::io::FromHex("B6 28 0B 4F 02 B8 5E C6 6A 92 84 97 A2 D5 A5 8B "
                                        "38 1F 3F E3 DF C2 C6 D7 41 F0 F6 F4 29 C8 16 1A"));
  // Level 128 is at least 1, so the answer is deciphered with the master cipher first.
  ASSERT_TRUE(UpdateNetCypherKey(answer, 128, master_, session_).ok());
  EXPECT_EQ(session_.TRANSFER_KEY(), 0x11223344);
  EXPECT_EQ(session_.HIDE_KEY(), 0x55667788);
  EXPECT_EQ(master_.PUBLIC_IP(), 0x0A000001);
  EXPECT_EQ(session_.Cypher()->Encrypt(Bytes(16, 9)),
            crypto::Cypher::NewCypher(Seq(16, 0x20), 0)->Encrypt(Bytes(16, 9)));
  // Hiding four zero bytes leaves the hide key itself, high byte first.
  Bytes hidden(4, 0);
  session_.Cypher()->Hide(hidden);
  EXPECT_EQ(hidden, (Bytes{0x55, 0x66, 0x77, 0x88}));
}

TEST_F(UpdateNetCypherKeyTest, LevelZeroReadsAnswerPlain) {
  ASSERT_TRUE(UpdateNetCypherKey(AnswerPlain(), 0, master_, session_).ok());
  EXPECT_EQ(session_.TRANSFER_KEY(), 0x11223344);
}

TEST_F(UpdateNetCypherKeyTest, TruncatedAnswerInstallsNothing) {
  Bytes plain = AnswerPlain();
  // 21 = 4 transfer key bytes + 1 length byte + 16 session key bytes.
  plain.resize(21);  // ends after the session key: the hide key read begins at the end
  auto s = UpdateNetCypherKey(plain, 0, master_, session_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "QX003-01 Read Error err=EOF, ");
  // The transfer key had been read in full, yet it must not be installed alone.
  EXPECT_EQ(session_.TRANSFER_KEY(), 0);
  EXPECT_EQ(session_.Cypher(), nullptr);
  EXPECT_EQ(master_.PUBLIC_IP(), 0);
}

}  // namespace
}  // namespace agentlib::secure

/*
 * Makes short-lived P-256 certificates and keys with OpenSSL and returns them as PEM text. The
 * constructor creates a self-signed CA that stays in key_; Issue signs new leaf certificates with
 * it, and SelfSigned works without any CA. All of them go through MakeCert, which sets the names
 * and public key before the extensions and signs last. Failures caught by Check surface as
 * std::runtime_error.
 */
#include "tests/support/kube/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tests::support::kube {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

PkeyPtr NewKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

std::string Pem(X509* cert) {
  // The data pointer refers to memory owned by the BIO, so the text is copied before BIO_free.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher or passphrase is passed, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Turns a textual value, as in an OpenSSL config file, into an extension. X509_add_ext stores a
// copy, which is why ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer == nullptr: self-signed.
X509Ptr MakeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                 const std::vector<std::string>& ips, const std::vector<std::string>& dns) {
  // Shared by all instances in the process and atomic, since Issue may run concurrently.
  static std::atomic<long> serial{1000};
  X509Ptr cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name must be filled in before it
  // is copied as issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
    std::string san;
    for (const std::string& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
    for (const std::string& d : dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    if (!san.empty()) AddExtension(cert.get(), signer, NID_subject_alt_name, san);
  }
  // "hash" derives the identifier from the certificate's public key, which therefore has to be set
  // already.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The signature covers everything set above, so later changes would invalidate it.
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "signing");
  return cert;
}

}  // namespace

struct TestPki::Key {
  PkeyPtr key;
  X509Ptr cert;
};

TestPki::TestPki(const std::string& common_name) : key_(std::make_unique<Key>()) {
  key_->key = NewKey();
  key_->cert = MakeCert(common_name, key_->key.get(), nullptr, nullptr, true, {}, {});
  ca_ = {Pem(key_->cert.get()), Pem(key_->key.get())};
}

// Defined here because unique_ptr needs the complete Key type to delete it.
TestPki::~TestPki() = default;

KeyPair TestPki::Issue(const std::string& common_name, const std::vector<std::string>& ips,
                       const std::vector<std::string>& dns_names) const {
  PkeyPtr key = NewKey();
  X509Ptr cert =
      MakeCert(common_name, key.get(), key_->cert.get(), key_->key.get(), false, ips, dns_names);
  return {Pem(cert.get()), Pem(key.get())};
}

// Made as a leaf (CA:FALSE) signed by its own key, so no chain leads from it to a TestPki CA.
KeyPair TestPki::SelfSigned(const std::string& common_name, const std::vector<std::string>& ips) {
  PkeyPtr key = NewKey();
  X509Ptr cert = MakeCert(common_name, key.get(), nullptr, nullptr, false, ips, {});
  return {Pem(cert.get()), Pem(key.get())};
}

}  // namespace tests::support::kube

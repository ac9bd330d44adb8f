/*
 * Bridges OpenSSL's per-thread error queue, certificate store and host checks to the callers'
 * strings and statuses. Host setup reports a failure by draining the queue into its message, while
 * loading certificates clears the queue so that its ordinary end-of-text error cannot show up in a
 * later report.
 */
#include "platform/httpclient/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace platform::httpclient {

std::string SslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown TLS error" : out;
}

int AddCaCertificates(SSL_CTX* ctx, std::string_view pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int read = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the local one is released right after.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    ++read;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return read;
}

base::Status SetPeerHost(SSL* handle, const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  const bool is_ip = !ec;
  if (!is_ip) SSL_set_tlsext_host_name(handle, host.c_str());
  // The verify mode has to be set before this call; without it no host check is installed.
  if ((SSL_get_verify_mode(handle) & SSL_VERIFY_PEER) == 0) return base::Ok();
  int set = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str())
                  : SSL_set1_host(handle, host.c_str());
  if (set != 1) return base::Error("tls: cannot check host " + host + ": " + SslErrors());
  return base::Ok();
}

}  // namespace platform::httpclient

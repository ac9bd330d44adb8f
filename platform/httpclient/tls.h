#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "base/result.h"

// OpenSSL pieces shared by the clients that open TLS connections of their own (HTTP requests,
// WebSocket upgrades). Stateless; safe to call from any thread on objects the caller owns.
namespace platform::httpclient {

// The queued OpenSSL errors as one text (the queue is emptied).
std::string SslErrors();

// Adds every PEM certificate of `pem` to the context's CA pool and returns how many it read;
// a duplicate is refused harmlessly and still counts.
int AddCaCertificates(SSL_CTX* ctx, std::string_view pem);

// Names `host` for SNI (names only) and, when the peer is verified, as the name or address its
// certificate must carry.
base::Status SetPeerHost(SSL* handle, const std::string& host);

}  // namespace platform::httpclient

// An OpenSSL socket BIO whose writes never raise SIGPIPE: a peer that closes during a TLS write is an
// error for the caller, not the end of the process.
#pragma once

#include <openssl/ssl.h>

namespace net {

// Attaches fd (not owned) to ssl for reading and writing. Returns false when OpenSSL is out of memory.
[[nodiscard]] bool attachSocket(SSL* ssl, int fd);

}  // namespace net

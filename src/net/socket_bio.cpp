// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a closed peer; this one sends
// with MSG_NOSIGNAL and takes everything else (reads, fd handling, retry flags) from the socket BIO.
#include "net/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>

#include <openssl/bio.h>

namespace net {

namespace {

int sendNoSignal(BIO* bio, const char* data, int size) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int putsNoSignal(BIO* bio, const char* text) {
  int size = 0;
  while (text[size] != '\0') ++size;
  return sendNoSignal(bio, text, size);
}

const BIO_METHOD* noSignalSocket() {
  static const BIO_METHOD* method = [] {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    if (!m) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_write(m, sendNoSignal);
    BIO_meth_set_puts(m, putsNoSignal);
    BIO_meth_set_read(m, BIO_meth_get_read(socket));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(m, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket));
    return m;
  }();
  return method;
}

}  // namespace

bool attachSocket(SSL* ssl, int fd) {
  const BIO_METHOD* method = noSignalSocket();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return false;
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  return true;
}

}  // namespace net

/*
 * Answers just enough LDAP to test a client against a directory that misbehaves. Serve polls the
 * stop descriptor, the listener and every client together. Each client's bytes gather in its own
 * buffer, TakeMessage splits complete BER messages off the front, and Response builds the reply
 * for each one. searchRequests_ is atomic because tests read it from their own thread while Serve
 * updates it.
 */
#include "fake_ldap_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace zqtest {
namespace {

constexpr unsigned char kBindRequest = 0x60;
constexpr unsigned char kBindResponse = 0x61;
constexpr unsigned char kSearchRequest = 0x63;
constexpr unsigned char kSearchResultDone = 0x65;
constexpr unsigned char kUnbindRequest = 0x42;

// Splits one BER-encoded LDAP message off the front of `buffer`: its message
// id bytes and the tag of its operation. False when the message is not
// complete yet.
bool TakeMessage(std::vector<unsigned char>* buffer, std::vector<unsigned char>* messageId,
                 unsigned char* operation) {
  // The outer tag at b[0] is not checked. b[1] begins the length.
  const std::vector<unsigned char>& b = *buffer;
  if (b.size() < 2) return false;
  size_t header = 2;
  size_t length = b[1];
  // In the long form, the low seven bits give the number of length bytes that follow. For example,
  // 0x82 0x01 0x2C gives a length of 300 and a header of 4 bytes.
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (b.size() < 2 + count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | b[2 + i];
    header += count;
  }
  // Nothing is consumed until the whole message is buffered, so a message split across reads waits
  // for more bytes.
  if (b.size() < header + length) return false;
  // messageID INTEGER, then the operation.
  const size_t idLength = b[header + 1];
  messageId->assign(b.begin() + header + 2, b.begin() + header + 2 + idLength);
  *operation = b[header + 2 + idLength];
  // Exactly one message is removed, and any bytes of the next one stay in the buffer.
  buffer->erase(buffer->begin(), buffer->begin() + header + length);
  return true;
}

// The reply echoes the request's message ID bytes unchanged, so the client can match it to its
// request.
std::vector<unsigned char> Response(const std::vector<unsigned char>& messageId,
                                    unsigned char operation, int resultCode) {
  // LDAPResult: resultCode ENUMERATED, matchedDN "", diagnosticMessage "".
  // Appended byte by byte: GCC 12 misreads range inserts of these small
  // vectors as reads past their end (-Wstringop-overread).
  std::vector<unsigned char> body = {0x02, static_cast<unsigned char>(messageId.size())};
  for (unsigned char byte : messageId) body.push_back(byte);
  for (unsigned char byte : {operation, static_cast<unsigned char>(0x07), static_cast<unsigned char>(0x0A),
                             static_cast<unsigned char>(0x01), static_cast<unsigned char>(resultCode),
                             static_cast<unsigned char>(0x04), static_cast<unsigned char>(0x00),
                             static_cast<unsigned char>(0x04), static_cast<unsigned char>(0x00)}) {
    body.push_back(byte);
  }
  // The length is a single short-form byte, so the body must stay under 128 bytes. Here it is 11
  // bytes plus the ID length.
  std::vector<unsigned char> message = {0x30, static_cast<unsigned char>(body.size())};
  for (unsigned char byte : body) message.push_back(byte);
  return message;
}

}  // namespace

BlackHoleListener::~BlackHoleListener() {
  if (fd_ >= 0) close(fd_);
}

bool BlackHoleListener::Start(const std::string& address, int port, std::string* error) {
  fd_ = ListenOn(address, port, error);
  return fd_ >= 0;
}

bool FakeLdapServer::Start(const std::string& address, int port, std::string* error) {
  return thread_.Start(
      address, port, [this](int listenFd, int stopFd) { Serve(listenFd, stopFd); }, error);
}

void FakeLdapServer::Serve(int listenFd, int stopFd) {
  // Entries are created on accept and erased on close.
  std::map<int, std::vector<unsigned char>> clients;  // fd -> unread bytes
  for (;;) {
    std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
    // The poll set is rebuilt on each pass, so it reflects clients accepted and closed on the
    // previous pass.
    for (const auto& client : clients) fds.push_back({client.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // operator[] creates an empty buffer for the new client.
      if (fd >= 0) clients[fd];
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      unsigned char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof(chunk));
      // End of file or a read error closes the client without looking at any messages still
      // buffered.
      bool closeClient = n <= 0;
      std::vector<unsigned char>& buffer = clients[fd];
      if (n > 0) buffer.insert(buffer.end(), chunk, chunk + n);
      std::vector<unsigned char> messageId;
      unsigned char operation = 0;
      while (!closeClient && TakeMessage(&buffer, &messageId, &operation)) {
        std::vector<unsigned char> reply;
        if (operation == kBindRequest) {
          reply = Response(messageId, kBindResponse, 0);
        } else if (operation == kSearchRequest) {
          ++searchRequests_;
          // Setting closeClient also ends the loop, so any later messages in the buffer are never
          // answered.
          if (searchResultCode_ == kDropConnection) {
            closeClient = true;
          } else if (searchResultCode_ != kNeverAnswer) {
            reply = Response(messageId, kSearchResultDone, searchResultCode_);
          }
        } else if (operation == kUnbindRequest) {
          closeClient = true;
        }
        if (!reply.empty()) (void)!write(fd, reply.data(), reply.size());
      }
      if (closeClient) {
        close(fd);
        clients.erase(fd);
      }
    }
  }
  // Clients still connected when the server stops are closed here.
  for (const auto& client : clients) close(client.first);
}

}  // namespace zqtest

// Fire-and-forget messaging to named local destinations.
//
// A message goes to the destination as one datagram on the local abstract
// socket named by the destination; its payload is the message text in UTF-8.
// Sending never blocks: with no receiver, or a full receive queue, the
// message is dropped.
#ifndef ZQGROUPS_USAGE_CZIPC_H_
#define ZQGROUPS_USAGE_CZIPC_H_

#include <zqgroups/types.h>

namespace zqi {

class CIPCMessagew {
 public:
  // `source` and `replyTo` are carried for routing by richer transports and
  // are not sent here.
  CIPCMessagew(WString source, WString destination, WString replyTo, WString text);

  const WString& destination() const { return destination_; }
  const WString& text() const { return text_; }

 private:
  WString source_;
  WString destination_;
  WString replyTo_;
  WString text_;
};

}  // namespace zqi

// Thrown by CZIPCLitew when it cannot send at all.
class CZIPCErrorw {
 public:
  explicit CZIPCErrorw(WString message) : message_(std::move(message)) {}
  const WString& message() const { return message_; }

 private:
  WString message_;
};

class CZIPCLitew {
 public:
  // Sends `message` once. Throws CZIPCErrorw when no socket can be created
  // or the message cannot be encoded; a message nobody receives is not an
  // error.
  void Send(const zqi::CIPCMessagew& message);
};

#endif  // ZQGROUPS_USAGE_CZIPC_H_

// Fire-and-forget messaging to named local destinations.
//
// A message goes to the destination as one datagram on the local abstract
// socket named by the destination; its payload is the message text in UTF-8.
// Sending never blocks: with no receiver, or a full receive queue, the
// message is dropped.
#ifndef ZQGROUPS_USAGE_IPC_H_
#define ZQGROUPS_USAGE_IPC_H_

#include <zqgroups/types.h>

namespace zqgroups {

class Env;

class IpcMessage {
 public:
  // `source` and `replyTo` are carried for routing by richer transports and
  // are not sent here.
  IpcMessage(WString source, WString destination, WString replyTo, WString text);

  const WString& destination() const { return destination_; }
  const WString& text() const { return text_; }

 private:
  WString source_;
  WString destination_;
  WString replyTo_;
  WString text_;
};


// Thrown by IpcSender when it cannot send at all.
class IpcError {
 public:
  explicit IpcError(WString message) : message_(std::move(message)) {}
  const WString& message() const { return message_; }

 private:
  WString message_;
};

class IpcSender {
 public:
  // `env` is not owned and outlives the sender.
  explicit IpcSender(Env* env) : env_(env) {}

  // Sends `message` once. Throws IpcError when no socket can be created
  // or the message cannot be encoded; a message nobody receives is not an
  // error.
  void Send(const IpcMessage& message);

 private:
  Env* env_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_USAGE_IPC_H_

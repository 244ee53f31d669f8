/*
 * Sends a message's destination and text, each converted to UTF-8, as one datagram through the Env
 * given to the sender. It throws IpcError when either field is not valid UTF-16 or no socket is
 * available. The source and replyTo fields are stored only.
 */
#include "usage/ipc.h"

#include <string>

#include "platform/env.h"
#include "text/conversion.h"

namespace zqgroups {

IpcMessage::IpcMessage(WString source, WString destination, WString replyTo, WString text)
    : source_(std::move(source)),
      destination_(std::move(destination)),
      replyTo_(std::move(replyTo)),
      text_(std::move(text)) {}

namespace {

// UTF-8 of `text`; throws IpcError when it is not valid UTF-16.
std::string Encode(const WString& text) {
  std::string out;
  // unicode::ToUtf8 fails on unpaired surrogates.
  if (!unicode::ToUtf8(text, &out)) throw IpcError(u"Cannot encode the message");
  return out;
}

}  // namespace

void IpcSender::Send(const IpcMessage& message) {
  const std::string destination = Encode(message.destination());
  const std::string payload = Encode(message.text());
  // Only kNoSocket raises an error; any other result of SendDatagram is ignored.
  if (env_->SendDatagram(destination, payload) == DatagramResult::kNoSocket) {
    throw IpcError(u"No socket available to send the message");
  }
}

}  // namespace zqgroups

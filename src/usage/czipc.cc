/*
 * Sends a message's destination and text, each encoded to UTF-8 by ostrel::ToUtf8, as one datagram
 * through the default Env. It throws CZIPCErrorw when either field cannot be encoded or no socket
 * is available. The source and replyTo fields are stored but never used here.
 */
#include "usage/czipc.h"

#include <string>

#include "platform/env.h"
#include "text/ostrel.h"

namespace zqi {

CIPCMessagew::CIPCMessagew(WString source, WString destination, WString replyTo, WString text)
    : source_(std::move(source)),
      destination_(std::move(destination)),
      replyTo_(std::move(replyTo)),
      text_(std::move(text)) {}

}  // namespace zqi

namespace {

// UTF-8 of `text`; throws CZIPCErrorw when it is not valid UTF-16.
std::string Encode(const WString& text) {
  std::string out;
  // Throws when ostrel::ToUtf8 reports failure.
  if (!ostrel::ToUtf8(text, &out)) throw CZIPCErrorw(u"Cannot encode the message");
  return out;
}

}  // namespace

void CZIPCLitew::Send(const zqi::CIPCMessagew& message) {
  const std::string destination = Encode(message.destination());
  const std::string payload = Encode(message.text());
  // Only kNoSocket is treated as an error; any other result of SendDatagram is ignored.
  if (zqgroups::Env::Default()->SendDatagram(destination, payload) ==
      zqgroups::DatagramResult::kNoSocket) {
    throw CZIPCErrorw(u"No socket available to send the message");
  }
}

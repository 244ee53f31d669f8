// Readers of the administration server's replies, fed from a stream so that
// they can be driven by a socket or by test text alike.
#ifndef ZQGROUPS_CHANGEREQUEST_REPLY_READER_H_
#define ZQGROUPS_CHANGEREQUEST_REPLY_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zqgroups {

// Windows Sockets numbers the readers report.
inline constexpr int kWsaTimedOut = 10060;
// The peer closed the connection before the reply was complete.
inline constexpr int kWsaDisconnected = 10101;

// Where reply bytes come from.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Waits at most `timeoutMs` for bytes and reads at most `size` of them.
  // Returns 0 with `*received` set (0 when the peer closed), or an error
  // number (10060 when the wait expired).
  virtual int Receive(char* buffer, size_t size, long timeoutMs, size_t* received) = 0;
};

// The one-line reply: "result,status,text". Fields are separated by commas,
// a run of commas counting as one separator; the text ends at the next comma
// or line end.
class OneLineReply {
 public:
  // Reads until the reply holds three fields followed by a comma or a line
  // end, the peer closes, 1024 bytes have arrived, or - once three fields
  // are there - no more bytes come within `settleMs`. Waits at most
  // `timeoutMs` for each receive. Returns 0, or the receive's error number.
  int Read(ReplyStream& stream, long timeoutMs, long settleMs);

  // Parses `text` as a complete reply.
  void Parse(std::string_view text);

  bool has_three_fields() const { return fields_.size() >= 3; }
  // atoi of the first field; 0 without three fields.
  long result() const;
  long status() const;
  const std::string& text() const;

 private:
  std::vector<std::string> fields_;
};

// The list reply: entries closed by "]" and separated by "*", ended by the
// entry "End-Of-Data".
class ListReply {
 public:
  // Reads chunks until the terminator, a receive error or the peer closing.
  // Returns 0 after the terminator, the receive's error number, or 10101
  // when the peer closed first; the entries read stay in either case.
  // `pause` runs after every chunk received.
  template <typename Pause>
  int Read(ReplyStream& stream, long timeoutMs, Pause pause);

  // Takes one chunk; true once the terminator has been seen. Entries after
  // the terminator in the same chunk are kept too.
  bool Feed(std::string_view chunk);

  const std::vector<std::string>& entries() const { return entries_; }
  bool finished() const { return finished_; }

 private:
  std::vector<std::string> entries_;
  std::string pending_;
  bool finished_ = false;
};

inline constexpr size_t kReceiveSize = 1024;

template <typename Pause>
int ListReply::Read(ReplyStream& stream, long timeoutMs, Pause pause) {
  char buffer[kReceiveSize];
  for (;;) {
    size_t received = 0;
    if (const int error = stream.Receive(buffer, sizeof(buffer), timeoutMs, &received);
        error != 0) {
      return error;
    }
    if (received == 0) return kWsaDisconnected;
    pause();
    if (Feed(std::string_view(buffer, received))) return 0;
  }
}

}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGEREQUEST_REPLY_READER_H_

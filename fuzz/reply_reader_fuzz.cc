// The administration server's replies, as the library reads them: the
// one-line reply parsed whole and fed in pieces, the list reply in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "changerequest/reply_reader.h"

namespace {

// Gives the input back in pieces whose sizes come from the input itself.
class PieceStream : public zqgroups::ReplyStream {
 public:
  explicit PieceStream(std::string_view data) : data_(data) {}
  int Receive(char* buffer, size_t size, long, size_t* received) override {
    if (data_.empty()) {
      *received = 0;
      return 0;
    }
    const size_t piece = std::min({size, data_.size(), static_cast<size_t>(static_cast<unsigned char>(data_.front()) % 17) + 1});
    std::copy(data_.begin(), data_.begin() + piece, buffer);
    data_.remove_prefix(piece);
    *received = piece;
    return 0;
  }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zqgroups::OneLineReply whole;
  whole.Parse(text);
  (void)whole.result();
  (void)whole.status();
  (void)whole.text();

  PieceStream stream(text);
  zqgroups::OneLineReply pieces;
  pieces.Read(stream, 0, 0);

  PieceStream listStream(text);
  zqgroups::ListReply list;
  list.Read(listStream, 0, [] {});
  for (const std::string& entry : list.entries()) {
    if (entry.find('*') != std::string::npos) __builtin_trap();  // separators never stay in
  }
  return 0;
}

// The simulator's answers: reply files keyed by request text, and the faults it can inject.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "utils/error.h"

namespace devsim {

enum class Fault { kNone, kDelay, kHang, kDrop, kRpcError, kRpcWarning, kMalformed, kBadChunk };

struct Settings {
  std::string data_dir;
  bool chunked = true;         // offer base 1.1
  std::size_t chunk_size = 0;  // split replies into chunks of this size (0: one chunk)
  Fault fault = Fault::kNone;
  std::string fault_match;  // requests holding this text get the fault; empty: all but
                            // the system-information request
  std::chrono::milliseconds delay{0};
  bool hang_after_accept = false;  // take the TCP connection, never speak SSH
  bool no_hello = false;           // open the subsystem, never send a hello
  bool prefixed_data = false;      // get-config data as <nc:data xmlns:nc=...>, like strict mode
  std::map<std::string, std::string> passwords;        // user to password
  std::map<std::string, std::string> authorized_keys;  // user to public key file
};

// Request text (as inside <rpc>) to reply body, loaded from DIR/requests.txt.
class ReplyStore {
 public:
  static kyt::Result<ReplyStore> Load(const std::string& dir);
  // The reply body for a request, or nothing when the device would not know it.
  const std::string* Find(const std::string& request) const;

 private:
  std::map<std::string, std::string> replies_;
};

bool FaultApplies(const Settings& s, const std::string& request);

}  // namespace devsim

// The simulator's answers: reply files keyed by request, and the faults it can inject.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "configuration.h"
#include "utils/error.h"

namespace devsim {

enum class Fault {
  kNone,
  kDelay,
  kHang,
  kDrop,
  kRpcError,
  kRpcWarning,
  kMalformed,
  kBadChunk,
  kTrickle,     // one byte per gap
  kOversize,    // a reply that never ends
  kPad,         // a well-formed reply grown to --size bytes
  kDisconnect,  // an SSH disconnect carrying --fault-text
  // Messages out of step with the requests:
  kExtraReply,         // after the reply, one more with a message-id of its own
  kRepeatReply,        // the reply sent twice
  kNotificationFirst,  // a notification before the reply
  kWrongMessageID,     // the reply carries another message-id
  kNoMessageID,        // the reply carries none
  kStderr,             // --size bytes on the channel's stderr stream before the reply
  kRootName,           // in place of the reply, an element whose name is --size bytes long
  kDeaf,               // the reply, then nothing more is read until the client leaves
};

// What the simulator sends in place of a plain hello.
enum class HelloKind { kNormal, kNone, kTrickle, kOversize };

struct Settings {
  std::string data_dir;
  bool chunked = true;         // offer base 1.1
  std::size_t chunk_size = 0;  // split replies into chunks of this size (0: one chunk)
  Fault fault = Fault::kNone;
  std::string fault_match;  // requests holding this text get the fault; empty: all but
                            // the system-information request
  std::string fault_text;   // message of rpc-error and disconnect faults
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds gap{100};  // between bytes of a trickle
  std::size_t size = 0;                // bytes of a padded reply, of stderr data or of a name
  HelloKind hello = HelloKind::kNormal;
  bool hang_after_accept = false;   // take the TCP connection, never speak SSH
  bool no_netconf = false;          // refuse the netconf subsystem, as a plain SSH server does
  bool insist_compression = false;  // offer zlib@openssh.com compression only
  bool prefixed_data = false;  // configuration data as <nc:data xmlns:nc=...>, like strict mode
  std::map<std::string, std::string> passwords;        // user to password
  std::map<std::string, std::string> authorized_keys;  // user to public key file
  // Every request answered (as inside <rpc>, close-session aside) is appended here, each ended by
  // a NUL byte; -1: none. One write per request, so sessions at once do not interleave.
  int request_log = -1;
};

// Request (as inside <rpc>) to reply body, loaded from DIR/requests.txt. Requests match as a
// device matches them: by element names and attributes, whatever their prefixes, namespace
// declarations and white space between elements.
//
// A configuration request that the index does not list is answered from DIR/configuration.xml,
// the device's whole configuration as written, when there is one: get-config as written,
// get-configuration with inherit="inherit" with the groups applied. Without it, get-configuration
// takes the reply that the index lists for get-config with the same filter.
class ReplyStore {
 public:
  static kyt::Result<ReplyStore> Load(const std::string& dir);
  // The reply body for a request, or nothing when the device would not know it. `strict`: every
  // configuration inside <data>, get-configuration's too, as devices in strict mode answer.
  std::optional<std::string> Find(const std::string& request, bool strict = false) const;

 private:
  std::map<std::string, std::string> replies_;  // by canonical request
  std::optional<Element> configuration_;
};

// The request's elements without prefixes, namespace declarations or white space between
// elements, with trimmed text; nothing when it is not well-formed.
std::optional<std::string> CanonicalRequest(const std::string& request);

// Whether a request (in canonical form) gets the fault.
bool FaultApplies(const Settings& s, const std::string& request);

}  // namespace devsim

// The conversation fuzzer's first input byte: which settings the client runs with. The recorded
// conversation test writes its seeds with the same byte, so both read it here.
#pragma once

#include <cstdint>

#include "mysql/dsn/settings.h"

namespace cardroll::fuzz {

enum Knobs : uint8_t {
  kUnixSocket = 0x01,
  kAllowNative = 0x02,
  kAllowCleartext = 0x04,
  kAllowOld = 0x08,
  kParseTime = 0x10,
  kColumnsWithAlias = 0x20,
  kAskPacketLimit = 0x40,
  kRejectReadOnly = 0x80,
};

// The path a playback names for the unix socket; nothing is dialled there.
inline constexpr const char* kPlaybackSocket = "/tmp/mysql.sock";

// Sets what the knobs choose. kUnixSocket names the playback socket, over which full
// authentication sends the password in clear.
inline void ApplyKnobs(mysql::ConnectionSettings& settings, uint8_t knobs) {
  settings.allowNativePasswords = (knobs & kAllowNative) != 0;
  settings.allowCleartextPasswords = (knobs & kAllowCleartext) != 0;
  settings.allowOldPasswords = (knobs & kAllowOld) != 0;
  settings.parseTime = (knobs & kParseTime) != 0;
  settings.columnsWithAlias = (knobs & kColumnsWithAlias) != 0;
  settings.maxAllowedPacket = (knobs & kAskPacketLimit) != 0 ? 0 : 4 << 20;
  settings.rejectReadOnly = (knobs & kRejectReadOnly) != 0;
  if ((knobs & kUnixSocket) != 0) {
    settings.net = "unix";
    settings.addr = kPlaybackSocket;
  }
}

}  // namespace cardroll::fuzz

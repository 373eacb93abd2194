// The connection attributes that end the handshake response, built once per handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mysql::protocol {

inline constexpr std::string_view kClientName = "cardroll-mysql";

// "amd64" on x86-64, "arm64" on AArch64, else the machine name that the kernel reports.
std::string GetPlatformName();

// The total length, then name/value pairs: _client_name, _os, _platform, _pid, _server_host
// (unless the host is empty), then each "name:value" piece of the comma-separated extra
// attributes (pieces without ":" skipped, nothing trimmed).
std::string BuildAttributeBlock(std::string_view serverHost, std::string_view extraAttributes, int64_t pid);

}  // namespace mysql::protocol

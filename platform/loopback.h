#pragma once
// Whether an address names this machine. A transfer to such an address goes direct, never
// through a proxy: a proxy would reach its own machine instead, and carry a plain-http
// transfer into the open. Qt-free: the analytics kit and the launcher's transfers share it.
#include <string>

namespace zu::platform {

// Returns whether `url` names this machine: the host "localhost" or a name under it
// ("a.localhost", any case; not with a final dot, which goes to a resolver), an IPv4 address in
// 127.0.0.0/8 in any form libcurl reads ("127.1", "0x7f000001"), or ::1 (also IPv4-mapped). The
// host is the one libcurl's own parser finds. Pure; any thread.
bool isLoopbackUrl(const std::string& url);

}  // namespace zu::platform

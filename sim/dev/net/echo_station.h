// The far station of a radio model: answers ARP for its address and ICMP
// echo requests to it. The models wrap the answer in their own framing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class EchoAnswer { None, Arp, Echo };

// The answer's body (ARP packet or IP datagram) to a packet of the given
// Ethernet type, or None.
EchoAnswer echo_station_answer(const uint8_t mac[6], const uint8_t ip[4], uint16_t type,
    const uint8_t *p, size_t len, std::vector<uint8_t> *body);

// A line of a model's log appended to the file path names (none when
// empty).
void model_log_line(const std::string &path, const char *fmt, va_list ap);

} // namespace sim

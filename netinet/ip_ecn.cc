// The ECN bits of tunnels: copied from the inner header to the outer one
// when encapsulating, congestion marks carried back when decapsulating.

#include "sys/types.h"
#include "sys/systm.h"
#include "netinet/ip_encap.h"

// Derives the traffic-class byte of one tunnel header from the other. The IPv4 routines work on
// the byte itself; the IPv6 ones take it out of the 32-bit flow word, call the IPv4 routine and
// put the result back, so both families follow one rule. With ECN_NOCARE, ingress copies the byte
// whole and egress leaves the inner header alone. A null pointer panics.
void
ip_ecn_ingress(int mode, uint8_t *outer, const uint8_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip_ecn_ingress");
	*outer = *inner;
	if (mode == ECN_ALLOWED || mode == ECN_FORBIDDEN)
		*outer &= (uint8_t)~0x03;
}

void
ip_ecn_egress(int mode, const uint8_t *outer, uint8_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip_ecn_egress");
	if (mode == ECN_ALLOWED && (*outer & 0x03) != 0)
		*inner |= 0x03;
}

namespace {
constexpr uint32_t TCLASS_MASK = 0x0ff00000;
inline uint8_t
tclass(uint32_t flow)
{
	// For example, 0x6b800000 masks to 0x0b800000 and shifts down to 0xb8.
	return (uint8_t)((flow & TCLASS_MASK) >> 20);
}
inline uint32_t
with_tclass(uint32_t flow, uint8_t c)
{
	// The version nibble and the 20-bit flow label pass through unchanged.
	return (flow & ~TCLASS_MASK) | ((uint32_t)c << 20);
}
} // namespace

void
ip6_ecn_ingress(int mode, uint32_t *outer, const uint32_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip6_ecn_ingress");
	uint8_t o = 0;
	const uint8_t i = tclass(*inner);
	ip_ecn_ingress(mode, &o, &i);
	*outer = with_tclass(*outer, o);
}

void
ip6_ecn_egress(int mode, const uint32_t *outer, uint32_t *inner)
{
	if (outer == nullptr || inner == nullptr)
		panic("NULL pointer passed to ip6_ecn_egress");
	const uint8_t o = tclass(*outer);
	uint8_t i = tclass(*inner);
	ip_ecn_egress(mode, &o, &i);
	*inner = with_tclass(*inner, i);
}

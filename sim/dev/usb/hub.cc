/*
 * Keeps a status word and a change word for each port, altered by the host's requests and by
 * plug(), unplug() and port_error(). Pending change bits make in() return a bitmap on endpoint 1
 * until the host clears them with clear-feature requests. A plugged function shows as connected
 * once its port has power, and route() reaches it after a port reset has enabled that port.
 */
#include "sim/dev/usb/hub.h"

namespace sim::usb {

namespace {

enum : uint16_t {
	PS_CONNECTION = 0x0001, PS_ENABLE = 0x0002, PS_SUSPEND = 0x0004, PS_RESET = 0x0010,
	PS_POWER = 0x0100, PS_LOW_SPEED = 0x0200, PS_HIGH_SPEED = 0x0400,
	PC_CONNECTION = 0x1, PC_ENABLE = 0x2, PC_SUSPEND = 0x4, PC_OVER_CURRENT = 0x8,
	PC_RESET = 0x10,
};
enum : uint16_t {
	F_PORT_ENABLE = 1, F_PORT_SUSPEND = 2, F_PORT_RESET = 4, F_PORT_POWER = 8,
	F_C_PORT_CONNECTION = 16, F_C_PORT_ENABLE = 17, F_C_PORT_SUSPEND = 18,
	F_C_PORT_OVER_CURRENT = 19, F_C_PORT_RESET = 20,
};

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

} // namespace

// One entry more than there are ports, so 1-based port numbers index directly and entry 0 stays
// unused.
Hub::Hub(int nports, bool self_powered) : ports_((size_t)nports + 1), self_powered_(self_powered)
{
	device_desc = {18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x09, 0x04, 0x5a, 0x00, 0x00, 0x01, 0, 0, 0,
	    1};
	config_desc = {9, 2, 25, 0, 1, 1, 0, (uint8_t)(self_powered ? 0xe0 : 0xa0),
	    (uint8_t)(self_powered ? 0 : 50),
	    9, 4, 0, 0, 1, 9, 0, 0, 0,
	    7, 5, 0x81, 3, (uint8_t)((nports + 8) / 8), 0, 12};
}

void
Hub::bus_reset()
{
	ScriptDev::bus_reset();
	// Port power goes too, but the functions stay plugged: the next power request reports them as
	// connected again.
	for (size_t n = 1; n < ports_.size(); n++) {
		ports_[n].status = 0;
		ports_[n].change = 0;
	}
	hub_change_ = 0;
}

Function *
Hub::route(uint8_t addr)
{
	if (addr == address)
		return this;
	for (size_t n = 1; n < ports_.size(); n++) {
		const Port &p = ports_[n];
		// A disabled or suspended port hides everything behind it, nested hubs included, as the
		// search recurses through them.
		if (p.fn != nullptr && (p.status & (PS_ENABLE | PS_SUSPEND)) == PS_ENABLE)
			if (Function *f = p.fn->route(addr))
				return f;
	}
	return nullptr;
}

void
Hub::plug(int port, std::unique_ptr<Function> fn)
{
	Port &p = ports_[(size_t)port];
	p.fn = std::move(fn);
	// On an unpowered port the function is only stored; F_PORT_POWER reports it later.
	if (p.status & PS_POWER) {
		p.status |= PS_CONNECTION;
		p.change |= PC_CONNECTION;
	}
}

void
Hub::unplug(int port)
{
	Port &p = ports_[(size_t)port];
	p.fn.reset();
	// The change bits derive from the old status, so they are set before it is cleared below.
	if (p.status & PS_ENABLE)
		p.change |= PC_ENABLE;
	if (p.status & PS_CONNECTION)
		p.change |= PC_CONNECTION;
	p.status &= (uint16_t)~(PS_CONNECTION | PS_ENABLE | PS_SUSPEND | PS_LOW_SPEED |
	    PS_HIGH_SPEED);
}

void
Hub::port_error(int port, bool still_enabled)
{
	Port &p = ports_[(size_t)port];
	if (!still_enabled)
		p.status &= (uint16_t)~PS_ENABLE;
	p.change |= PC_ENABLE;
}

bool
Hub::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = word(req + 2), index = word(req + 4);
	const int n = nports();
	if (type == 0xa0 && r == 6 && (value >> 8) == 0x29) {
		// Per-port power switching; removable bits then the power mask.
		Bytes d = {0, 0x29, (uint8_t)n, 0x09, 0x00, 50, 100};
		// Bit 0 is reserved in both maps, hence n + 8: 7 ports take 1 byte each (descriptor length
		// 9), 8 ports take 2 (length 11).
		const size_t bytes = (size_t)(n + 8) / 8;
		d.insert(d.end(), bytes, 0);
		d.insert(d.end(), bytes, 0xff);
		d[0] = (uint8_t)d.size();
		*answer = d;
		return true;
	}
	if (type == 0xa0 && r == 0) {
		*answer = {(uint8_t)(self_powered_ ? 0 : 1), 0, hub_change_, 0};
		return true;
	}
	if (type == 0x80 && r == 0) {
		*answer = {(uint8_t)(self_powered_ ? 1 : 0), 0};
		return true;
	}
	if (type == 0x20 && r == 1 && value <= 1) {
		// C_HUB_LOCAL_POWER, C_HUB_OVER_CURRENT
		hub_change_ &= (uint8_t)~(1 << value);
		return true;
	}
	if ((type == 0x20 && (r == 1 || r == 3)))
		return true;	// other hub features: nothing to do
	if ((type == 0xa3 || type == 0x23) && (index < 1 || index > n))
		return false;
	// The check above makes p non-null for both port request types; the requests that get null
	// here never use it.
	Port *p = (index >= 1 && index <= n) ? &ports_[index] : nullptr;
	if (type == 0xa3 && r == 0) {
		*answer = {(uint8_t)p->status, (uint8_t)(p->status >> 8), (uint8_t)p->change,
		    (uint8_t)(p->change >> 8)};
		return true;
	}
	if (type == 0x23 && r == 3) {
		switch (value) {
		case F_PORT_POWER:
			// Tested before PS_POWER is set, so powering a port that already has power raises no
			// second connection change.
			if (!(p->status & PS_POWER) && p->fn != nullptr) {
				p->status |= PS_CONNECTION;
				p->change |= PC_CONNECTION;
			}
			p->status |= PS_POWER;
			return true;
		case F_PORT_RESET:
			if (!(p->status & PS_CONNECTION))
				return true;
			// The count is shared by all ports. With 2, the next two resets leave PS_RESET set and
			// raise no change; the third completes.
			if (hung_resets > 0) {
				hung_resets--;
				p->status |= PS_RESET;
				return true;
			}
			// The reset ends at once, the port enabled at the function's speed.
			p->fn->bus_reset();
			// Old speed bits must go first, and full speed is neither bit. A powered, connected
			// port becomes 0x0303 at low speed, 0x0503 at high.
			p->status = (uint16_t)((p->status & ~(PS_RESET | PS_SUSPEND | PS_LOW_SPEED |
			    PS_HIGH_SPEED)) | PS_ENABLE |
			    (p->fn->speed == Low ? PS_LOW_SPEED : p->fn->speed == High ? PS_HIGH_SPEED : 0));
			p->change |= PC_RESET;
			return true;
		case F_PORT_SUSPEND:
			p->status |= PS_SUSPEND;
			return true;
		default:
			return value <= F_C_PORT_RESET;
		}
	}
	if (type == 0x23 && r == 1) {
		switch (value) {
		case F_PORT_ENABLE: p->status &= (uint16_t)~PS_ENABLE; return true;
		case F_PORT_SUSPEND:
			if (p->status & PS_SUSPEND)
				p->change |= PC_SUSPEND;
			p->status &= (uint16_t)~PS_SUSPEND;
			return true;
		// Connection and enable drop without a change bit, and the function stays for the next
		// power-on.
		case F_PORT_POWER: p->status = 0; return true;
		case F_C_PORT_CONNECTION: p->change &= (uint16_t)~PC_CONNECTION; return true;
		case F_C_PORT_ENABLE: p->change &= (uint16_t)~PC_ENABLE; return true;
		case F_C_PORT_SUSPEND: p->change &= (uint16_t)~PC_SUSPEND; return true;
		case F_C_PORT_OVER_CURRENT: p->change &= (uint16_t)~PC_OVER_CURRENT; return true;
		case F_C_PORT_RESET: p->change &= (uint16_t)~PC_RESET; return true;
		default: return false;
		}
	}
	return ScriptDev::standard(req, answer);
}

Handshake
Hub::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 1)
		return ScriptDev::in(ep, buf, max, len);
	// The change bitmap: bit 0 the hub, bit n port n.
	uint8_t map[32] = {hub_change_ ? (uint8_t)1 : (uint8_t)0};
	bool any = hub_change_ != 0;
	for (size_t n = 1; n < ports_.size(); n++)
		if (ports_[n].change != 0) {
			// Port 9 sets bit 1 of map[1]; the 32 bytes hold the hub and 255 ports.
			map[n / 8] |= (uint8_t)(1 << (n % 8));
			any = true;
		}
	// Reading clears nothing, so the same bitmap returns at every poll until the host clears the
	// changes.
	if (!any)
		return Handshake::Nak;
	*len = std::min<uint32_t>(max, (uint32_t)(nports() + 8) / 8);
	for (uint32_t i = 0; i < *len; i++)
		buf[i] = map[i];
	return Handshake::Ack;
}

} // namespace sim::usb

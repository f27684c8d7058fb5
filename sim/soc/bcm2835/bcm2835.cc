#include "sim/soc/bcm2835/bcm2835.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sys/hw.h"

namespace sim::bcm2835 {

namespace {

// The GPU sources the basic pending register copies, bit 10 on.
constexpr unsigned kCopied1[] = {7, 9, 10, 18, 19};
constexpr unsigned kCopied2[] = {53, 54, 55, 56, 57, 62};

uint32_t
rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

void
wr32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

} // namespace

// The pending registers show what is both raised and enabled.
uint32_t
Intc::basic()
{
	const uint32_t p1 = raw[0] & enabled[0], p2 = raw[1] & enabled[1];
	uint32_t v = raw[2] & enabled[2] & 0xff;
	uint32_t rest1 = p1, rest2 = p2;
	for (unsigned i = 0; i < 5; i++)
		if (p1 & (1u << kCopied1[i])) {
			v |= 1u << (10 + i);
			rest1 &= ~(1u << kCopied1[i]);
		}
	for (unsigned i = 0; i < 6; i++)
		if (p2 & (1u << (kCopied2[i] - 32))) {
			v |= 1u << (15 + i);
			rest2 &= ~(1u << (kCopied2[i] - 32));
		}
	// Bits 8 and 9 stand for what the copies do not show.
	if (rest1 != 0)
		v |= 1u << 8;
	if (rest2 != 0)
		v |= 1u << 9;
	return v;
}

bool
Intc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case BASIC_PENDING:
		basic_reads++;
		*val = basic();
		return true;
	case PENDING1:
		pending1_reads++;
		*val = raw[0] & enabled[0];
		return true;
	case PENDING2:
		pending2_reads++;
		*val = raw[1] & enabled[1];
		return true;
	case FIQ_CTRL:
		*val = 0;
		return true;
	case ENABLE1:
	case ENABLE2:
	case ENABLE_BASIC:
		*val = enabled[(off - ENABLE1) / 4];
		return true;
	case DISABLE1:
	case DISABLE2:
	case DISABLE_BASIC:
		*val = ~enabled[(off - DISABLE1) / 4];
		return true;
	}
	return false;
}

bool
Intc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case FIQ_CTRL:
		return true;
	case ENABLE1:
	case ENABLE2:
	case ENABLE_BASIC:
		enabled[(off - ENABLE1) / 4] |= off == ENABLE_BASIC ? val & 0xff : val;
		update();
		return true;
	case DISABLE1:
	case DISABLE2:
	case DISABLE_BASIC:
		enabled[(off - DISABLE1) / 4] &= ~val;
		update();
		return true;
	}
	return false;
}

void
Intc::set_line(unsigned n, bool level)
{
	if (n >= NIRQ)
		return;
	const uint32_t bit = 1u << (n % 32);
	if (level)
		raw[n / 32] |= bit;
	else
		raw[n / 32] &= ~bit;
	update();
}

void
Intc::update()
{
	m_.set_irq((raw[0] & enabled[0]) != 0 || (raw[1] & enabled[1]) != 0 ||
	    (raw[2] & enabled[2]) != 0);
}

SysTimer::~SysTimer()
{
	for (uint64_t id : event_)
		if (id != 0)
			m_.clock.cancel(id);
}

bool
SysTimer::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CS:
		*val = cs;
		return true;
	case CLO:
		*val = (uint32_t)count();
		return true;
	case CHI:
		*val = (uint32_t)(count() >> 32);
		return true;
	case C0:
	case C0 + 4:
	case C0 + 8:
	case C0 + 12:
		*val = cmp[(off - C0) / 4];
		return true;
	}
	return false;
}

bool
SysTimer::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CS:
		// Match bits are cleared by writing 1s.
		cs &= ~(val & 0xf);
		for (unsigned n = 0; n < 4; n++)
			update(n);
		return true;
	case C0:
	case C0 + 4:
	case C0 + 8:
	case C0 + 12: {
		const unsigned n = (off - C0) / 4;
		cmp[n] = val;
		arm(n);
		return true;
	}
	case CLO:
	case CHI:
		return true;	// read-only; the write goes nowhere
	}
	return false;
}

// The match comes when the low count next equals the compare value; one
// equal to the count now comes a whole wrap later.
void
SysTimer::arm(unsigned n)
{
	if (event_[n] != 0)
		m_.clock.cancel(event_[n]);
	const uint64_t now = count();
	uint64_t delta = (uint32_t)(cmp[n] - (uint32_t)now);
	if (delta == 0)
		delta = 1ull << 32;
	event_[n] = m_.clock.schedule((now + delta) * 1000, [this, n] {
		event_[n] = 0;
		matches[n]++;
		cs |= 1u << n;
		update(n);
	});
}

void
SysTimer::update(unsigned n)
{
	if (irq[n])
		irq[n]((cs & (1u << n)) != 0);
}

bool
firmware_answer(Firmware &fw, uint8_t *buf, uint32_t limit)
{
	if (limit < 12)
		return false;
	const uint32_t size = std::min(rd32(buf), limit);
	if (size < 12)
		return false;
	for (uint32_t t = 8; t + 4 <= size;) {
		const uint32_t tag = rd32(buf + t);
		if (tag == 0)
			break;
		if (t + 12 > size)
			break;
		const uint32_t vlen = rd32(buf + t + 4);
		if (vlen > size - t - 12)
			break;
		uint8_t *v = buf + t + 12;
		const uint32_t padded = (vlen + 3) & ~3u;
		uint32_t out = 0;	// bytes answered; 0: not answered
		auto put = [&](uint32_t off, uint32_t val) {
			if (off + 4 <= vlen)
				wr32(v + off, val);
		};
		auto get = [&](uint32_t off) { return off + 4 <= vlen ? rd32(v + off) : 0u; };
		const bool refused = std::find(fw.refuse.begin(), fw.refuse.end(), tag) != fw.refuse.end();
		auto clock = [&](uint32_t id) -> uint32_t {
			switch (id) {
			case 1: return fw.emmc_hz;
			case 2: return (uint32_t)UART0_HZ;
			case 3: return fw.arm_hz;
			case 4: return 250000000;
			}
			return 0;
		};
		if (!refused) {
			switch (tag) {
			case 0x00000001: put(0, 0x5c7e1d00); out = 4; break;	// firmware revision
			case 0x00010001: put(0, 0); out = 4; break;		// board model
			case 0x00010002: put(0, 0x000e); out = 4; break;	// board revision
			case 0x00010003:					// MAC address
				if (vlen >= 6)
					memcpy(v, fw.mac, 6);
				out = 6;
				break;
			case 0x00010004: put(0, 0x5a0c0de5); put(4, 0); out = 8; break;	// serial
			case 0x00010005:					// ARM memory
				if (fw.mode == Firmware::Mode::NoMemory)
					break;
				put(0, 0);
				put(4, fw.arm_share());
				out = 8;
				break;
			case 0x00010006:					// VideoCore memory
				put(0, fw.arm_share());
				put(4, fw.gpu_mem);
				out = 8;
				break;
			case 0x00050001: {					// command line
				const uint32_t n = std::min<uint32_t>((uint32_t)fw.cmdline.size(), vlen);
				memcpy(v, fw.cmdline.data(), n);
				if (n < vlen)
					v[n] = 0;
				out = n;
				break;
			}
			case 0x00030002:					// clock rate
				put(4, clock(get(0)));
				out = 8;
				break;
			case 0x00030004:					// maximum clock rate
				put(4, get(0) == 3 ? fw.arm_max_hz : clock(get(0)));
				out = 8;
				break;
			case 0x00030007:					// minimum clock rate
				put(4, get(0) == 3 ? fw.arm_min_hz : clock(get(0)));
				out = 8;
				break;
			case 0x00038002:					// set clock rate
				fw.sets++;
				if (get(0) == 3)
					fw.arm_hz = std::clamp(get(4), fw.arm_min_hz, fw.arm_max_hz);
				put(4, clock(get(0)));
				out = 8;
				break;
			case 0x00030006:					// temperature
				if (fw.temp_fails)
					break;
				put(4, (uint32_t)fw.temp_mc);
				out = 8;
				break;
			case 0x0003000a:					// maximum temperature
				put(4, (uint32_t)fw.temp_max_mc);
				out = 8;
				break;
			case 0x00030020:					// EDID block
				// Only block 0 exists; a nonzero status says there is none.
				if (get(0) == 0 && fw.edid.size() == 128 && vlen >= 8 + 128) {
					put(4, 0);
					memcpy(v + 8, fw.edid.data(), 128);
					out = 8 + 128;
				} else {
					put(4, 1);
					out = 8;
				}
				break;
			case 0x00048003:					// physical size
				fw.fb_w = get(0);
				fw.fb_h = get(4);
				out = 8;
				break;
			case 0x00048004:					// virtual size
				fw.fb_vw = get(0);
				fw.fb_vh = get(4);
				out = 8;
				break;
			case 0x00048005:					// depth
				if (get(0) != 0)
					fw.fb_depth = get(0);
				put(0, fw.fb_depth);
				out = 4;
				break;
			case 0x00048006:					// pixel order
				fw.fb_order = get(0);
				out = 4;
				break;
			case 0x00048007:					// alpha mode
				out = 4;
				break;
			case 0x00040001:					// allocate the framebuffer
				fw.fb_size = fw.fb_vw * fw.fb_vh * (fw.fb_depth / 8);
				// From the VideoCore's share, as a bus address.
				fw.fb_base = fw.fb_size != 0 && fw.fb_size <= fw.gpu_mem ?
				    0x40000000u + fw.arm_share() : 0;
				if (fw.fb_base == 0)
					fw.fb_size = 0;
				put(0, fw.fb_base);
				put(4, fw.fb_size);
				out = 8;
				break;
			case 0x00040002:					// blank
				out = 4;
				break;
			case 0x00040008:					// pitch
				put(0, fw.fb_vw * (fw.fb_depth / 8));
				out = 4;
				break;
			}
		}
		if (out != 0)
			wr32(buf + t + 8, 0x80000000u | std::min(out, vlen));
		t += 12 + padded;
	}
	if (fw.mode != Firmware::Mode::Unanswered)
		wr32(buf + 4, 0x80000000u);
	return true;
}

bool
Mailbox::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case READ:
		if (answers.empty()) {
			*val = 0;
			return true;
		}
		*val = answers.front();
		answers.erase(answers.begin());
		return true;
	case STATUS:
		*val = answers.empty() ? (uint32_t)EMPTY : 0u;
		return true;
	}
	return false;
}

bool
Mailbox::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off != WRITE)
		return false;
	const uint32_t chan = val & 0xf;
	if (chan == 0) {
		fw_.power_writes.push_back(val);
		return true;
	}
	if (chan != 8)
		return true;
	fw_.requests++;
	fw_.last_request_addr = val & ~0xfu;
	if (fw_.trace)
		fprintf(stderr, "firmware: request at 0x%08x\n", fw_.last_request_addr);
	if (fw_.mode == Firmware::Mode::Silent)
		return true;
	// The VideoCore reads RAM by physical address or through its bus
	// aliases alike.
	const uint32_t pa = val & ~0xfu & ~BUS_ALIAS_MASK;
	uint32_t size = 0;
	if (m_.ram.read32(pa, &size) && size >= 12 && m_.ram.contains(pa, 12)) {
		uint32_t limit = std::min<uint32_t>(size, 64 * 1024);
		while (limit > 12 && !m_.ram.contains(pa, limit))
			limit /= 2;
		firmware_answer(fw_, m_.ram.host(pa), limit);
	}
	answers.push_back(val);
	return true;
}

bool
PowerMgr::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case RSTC: *val = rstc; return true;
	case RSTS: *val = rsts; return true;
	case WDOG: *val = wdog; return true;
	}
	return false;
}

bool
PowerMgr::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	if (off != RSTC && off != RSTS && off != WDOG)
		return false;
	// Nothing changes without the password in the top byte.
	if ((val >> 24) != 0x5a) {
		refused++;
		return true;
	}
	val &= 0x00ffffff;
	switch (off) {
	case RSTC:
		rstc = val;
		// A full reset once the watchdog's count (16 us ticks) runs out.
		if ((val & 0x30) == 0x20) {
			if (event_ != 0)
				m_.clock.cancel(event_);
			event_ = m_.clock.schedule_in((uint64_t)(wdog & 0xfffff) * 16000 + 1,
			    [] { hw_reset(HW_RESET_WARM); });
		} else if (event_ != 0) {
			// Any other configuration (the disarm value among them) stops it.
			m_.clock.cancel(event_);
			event_ = 0;
		}
		return true;
	case RSTS:
		rsts = val;
		return true;
	case WDOG:
		wdog = val & 0xfffff;
		return true;
	}
	return false;
}

bool
Gpio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	if (off < 0x18) {
		*val = fsel[off / 4];
		return true;
	}
	if (off == LEV0 || off == LEV0 + 4) {
		*val = level[(off - LEV0) / 4];
		return true;
	}
	if (off < SIZE) {
		*val = 0;
		return true;
	}
	return false;
}

bool
Gpio::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	if (off < 0x18) {
		fsel[off / 4] = val & 0x3fffffff;
		fsel_writes++;
		return true;
	}
	if (off == SET0 || off == SET0 + 4) {
		level[(off - SET0) / 4] |= val;
		return true;
	}
	if (off == CLR0 || off == CLR0 + 4) {
		level[(off - CLR0) / 4] &= ~val;
		return true;
	}
	return off < SIZE;
}

Soc
attach(Machine &m, Firmware &fw)
{
	Soc s;
	s.intc = m.add_device<Intc>(INTC_BASE, Intc::SIZE, m);
	s.timer = m.add_device<SysTimer>(SYSTIMER_BASE, SysTimer::SIZE, m);
	for (unsigned n = 0; n < 4; n++)
		s.timer->irq[n] = s.intc->line(n);
	s.mbox = m.add_device<Mailbox>(MBOX_BASE, Mailbox::SIZE, m, fw);
	s.pm = m.add_device<PowerMgr>(PM_BASE, PowerMgr::SIZE, m);
	s.gpio = m.add_device<Gpio>(GPIO_BASE, Gpio::SIZE);
	return s;
}

} // namespace sim::bcm2835

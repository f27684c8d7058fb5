#include "sim/soc/orion/orion.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sys/hw.h"

namespace sim::orion {

namespace {

// Register offsets in the SoC block.
constexpr uint32_t kDramCs = 0x01500;		// base 0x1500 + 8n, size +4
constexpr uint32_t kSar = 0x10010;
constexpr uint32_t kKirkwoodSar = 0x10030;
constexpr uint32_t kRtc = 0x10300;		// Kirkwood: time, date
constexpr uint32_t kWin = 0x20000;		// 16 bytes per window
constexpr uint32_t kIntRegBase = 0x20080;
constexpr uint32_t kRstOutMask = 0x20108;
constexpr uint32_t kSoftReset = 0x2010C;
constexpr uint32_t kBridgeCause = 0x20110;
constexpr uint32_t kBridgeMask = 0x20114;
constexpr uint32_t kClockGating = 0x2011C;
constexpr uint32_t kMainCause = 0x20200;
constexpr uint32_t kMainMask = 0x20204;
constexpr uint32_t kMainCauseHi = 0x20210;	// Kirkwood
constexpr uint32_t kMainMaskHi = 0x20214;
constexpr uint32_t kTimers = 0x20300;
constexpr uint32_t kPexId = 0x40000;
constexpr uint32_t kPexRev = 0x40008;

constexpr uint32_t kRstOutWatchdog = 1u << 1;
constexpr uint32_t kRstOutSoft = 1u << 2;

// The sub-ranges of the block the model answers; the rest belongs to
// other models.
struct Range {
	uint32_t off, size;
};
constexpr Range kRanges[] = {
	{0x01500, 0x100},	// DRAM controller windows
	{0x10000, 0x100},	// reset straps (GPIO starts at 0x10100)
	{0x20000, 0x400},	// Mbus bridge, interrupts, timers
	{0x40000, 0x100},	// PCI Express identification
};
constexpr Range kKirkwoodRtc = {kRtc, 0x20};

uint32_t
bcd(unsigned v)
{
	return (uint32_t)((v / 10) << 4 | v % 10);
}

unsigned
unbcd(uint32_t v)
{
	return (v >> 4) * 10 + (v & 0xf);
}

// One bus window onto the model: offsets become block offsets.
class Window : public Device {
public:
	Window(Soc *soc, uint32_t off) : soc_(soc), off_(off) {}
	const char *name() const override { return soc_->name(); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return soc_->read(off_ + off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return soc_->write(off_ + off, width, val);
	}

private:
	Soc *soc_;
	uint32_t off_;
};

constexpr uint64_t kNsPerSec = 1000000000ull;

} // namespace

Config
kirkwood_config()
{
	Config c;
	c.devid = 0x6281;
	c.rev = 2;
	c.sar = 0x004000c8;
	c.kirkwood = true;
	return c;
}

uint64_t
tclk_from_sar(uint16_t devid, uint32_t sar)
{
	if (devid == 0x6180 || devid == 0x6192)
		return 166666667;
	if (devid == 0x6281)
		return 200000000;
	static const uint64_t tbl[4] = {133333333, 150000000, 166666667, 100000000};
	unsigned shift = (devid == 0x1181 || devid == 0x1281) ? 10 : 8;
	return tbl[(sar >> shift) & 3];
}

Soc::Soc(Machine &m, const Config &c) : cfg(c), m_(m)
{
	tclk = cfg.tclk_hz ? cfg.tclk_hz : tclk_from_sar(cfg.devid, cfg.sar);
	int_regbase = cfg.regbase;
	if (cfg.rtc_epoch == 0)
		cfg.rtc_epoch = (int64_t)time(nullptr);
	// The Kirkwood board's loader powers down what the board does not
	// wire: the second Ethernet port and the SATA ports.
	if (cfg.kirkwood)
		clock_gating &= ~(1u << 19 | 1u << 15 | 1u << 14);

	// DRAM from the board's memory: chip select 0 first, 256 MiB at most
	// per chip select, contiguous from the board's RAM base. A size
	// register counts whole 16 MiB units: RAM past the last whole unit is
	// not decoded, and the board says so before it boots, since the
	// kernel can only see what the chip selects decode.
	constexpr uint64_t kCsUnit = 16u << 20, kCsMax = 256u << 20;
	uint64_t left = m.board.ram_size & ~(kCsUnit - 1);
	uint32_t base = m.board.ram_base;
	uint64_t decoded = 0;
	for (unsigned cs = 0; cs < 4 && left > 0; cs++) {
		uint64_t sz = left > kCsMax ? kCsMax : left;
		cs_base[cs] = base & 0xff000000u;
		cs_size[cs] = ((uint32_t)(sz >> 24) - 1) << 24 | 1;
		base += (uint32_t)sz;
		left -= sz;
		decoded += sz;
	}
	if (decoded != m.board.ram_size)
		fprintf(stderr, "orion: %u MiB of RAM; the DRAM chip selects decode %u MiB of it "
		    "(whole 16 MiB units, four of 256 MiB at most), the rest is unused\n",
		    (unsigned)(m.board.ram_size >> 20), (unsigned)(decoded >> 20));

	// Decode windows as the boot loader leaves them: PCI Express memory
	// and I/O, PCI memory and I/O, then the device bus chip selects.
	struct Win {
		uint32_t ctrl, base;
	};
	static const Win wins[8] = {
		{0x07FF5941, 0x90000000},	// PCIe memory, 128 MiB
		{0x00FF5141, 0xC0000000},	// PCIe I/O, 16 MiB
		{0x07FF5931, 0x98000000},	// PCI memory
		{0x00FF5131, 0xC8000000},	// PCI I/O
		{0x00071E11, 0xFA000000},	// device bus CS0
		{0x00071D11, 0xFA800000},	// device bus CS1
		{0x00071B11, 0xFB000000},	// device bus CS2
		{0x00FF0F11, 0xFF000000},	// boot ROM
	};
	for (unsigned i = 0; i < 8; i++) {
		win_ctrl[i] = wins[i].ctrl;
		win_base[i] = wins[i].base;
	}
	win_remap_lo[0] = wins[0].base;
	win_remap_lo[1] = wins[1].base;

	reset = [this](const char *why) {
		fprintf(stderr, "orion: board reset (%s)\n", why);
		hw_reset(HW_RESET_WARM);
	};

	// Test hooks: the SoC id and straps are board settings that a test
	// may change before it boots, and a test may drive source lines.
	m.test_hooks["orion.devid"] = [this](int64_t v) {
		int64_t old = cfg.devid;
		cfg.devid = (uint16_t)v;
		return old;
	};
	m.test_hooks["orion.rev"] = [this](int64_t v) {
		int64_t old = cfg.rev;
		cfg.rev = (uint8_t)v;
		return old;
	};
	m.test_hooks["orion.sar"] = [this](int64_t v) {
		int64_t old = cfg.sar;
		cfg.sar = (uint32_t)v;
		if (cfg.tclk_hz == 0)
			tclk = tclk_from_sar(cfg.devid, cfg.sar);
		return old;
	};
	// arg = source << 1 | level
	m.test_hooks["orion.line"] = [this](int64_t v) {
		set_line((unsigned)(v >> 1), (v & 1) != 0);
		return (int64_t)main_cause();
	};
	// Bridge causes raised by hardware other than the timers.
	m.test_hooks["orion.bridge_cause"] = [this](int64_t v) {
		bridge_cause |= (uint32_t)v & 0x3f;
		update_irq();
		return (int64_t)bridge_cause;
	};
	// arg 0: count resets instead of ending the process; returns the count.
	m.test_hooks["orion.resets"] = [this](int64_t v) {
		if (v == 0)
			reset = [](const char *) {};
		return (int64_t)resets;
	};
}

Soc::~Soc()
{
	for (auto &t : timers_)
		if (t.event)
			m_.clock.cancel(t.event);
}

void
Soc::attach()
{
	for (const Range &r : kRanges) {
		auto w = std::make_unique<Window>(this, r.off);
		m_.bus.attach(cfg.regbase + r.off, r.size, w.get());
		m_.devices.push_back(std::move(w));
	}
	if (cfg.kirkwood) {
		auto w = std::make_unique<Window>(this, kKirkwoodRtc.off);
		m_.bus.attach(cfg.regbase + kKirkwoodRtc.off, kKirkwoodRtc.size, w.get());
		m_.devices.push_back(std::move(w));
	}
}

std::function<void(bool)>
Soc::irq_line(unsigned n)
{
	return [this, n](bool level) { set_line(n, level); };
}

void
Soc::set_line(unsigned n, bool level)
{
	// Source 0 is the bridge's summary, not an input; on the Kirkwood 0
	// sums the second bank and 1 is the bridge's.
	if (cfg.kirkwood) {
		if (n < 2 || n > 63)
			m_.fatal("orion: no main interrupt input %u", n);
		if (n >= 32) {
			uint32_t bit = 1u << (n - 32);
			main_lines_hi = level ? main_lines_hi | bit : main_lines_hi & ~bit;
			update_irq();
			return;
		}
	} else if (n == 0 || n > 31)
		m_.fatal("orion: no main interrupt input %u", n);
	if (level)
		main_lines |= 1u << n;
	else
		main_lines &= ~(1u << n);
	update_irq();
}

uint32_t
Soc::main_cause() const
{
	const bool bridge = (bridge_cause & bridge_mask) != 0;
	if (cfg.kirkwood)
		return main_lines | (bridge ? 2u : 0u) |
		    ((main_lines_hi & main_mask_hi) != 0 ? 1u : 0u);
	return main_lines | (bridge ? 1u : 0u);
}

void
Soc::update_irq()
{
	// The Kirkwood's second bank reaches the CPU through its own mask,
	// not through its summary bit.
	uint32_t low = main_cause() & main_mask;
	if (cfg.kirkwood)
		low &= ~1u;
	m_.set_irq(low != 0 || (cfg.kirkwood && (main_lines_hi & main_mask_hi) != 0));
}

int64_t
Soc::rtc_now() const
{
	return cfg.rtc_epoch + rtc_offset + (int64_t)(m_.clock.now() / kNsPerSec);
}

bool
Soc::rtc_read(uint32_t off, uint32_t *val)
{
	time_t t = (time_t)rtc_now();
	struct tm tm;
	gmtime_r(&t, &tm);
	switch (off) {
	case 0x00:
		*val = bcd((unsigned)tm.tm_sec) | bcd((unsigned)tm.tm_min) << 8 |
		    bcd((unsigned)tm.tm_hour) << 16 | bcd((unsigned)tm.tm_wday) << 24;
		return true;
	case 0x04:
		*val = bcd((unsigned)tm.tm_mday) | bcd((unsigned)tm.tm_mon + 1) << 8 |
		    bcd((unsigned)(tm.tm_year % 100)) << 16;
		return true;
	}
	return false;
}

// A write sets its fields and keeps the others: the clock counts on from
// the new time.
bool
Soc::rtc_write(uint32_t off, uint32_t val)
{
	time_t t = (time_t)rtc_now();
	struct tm tm;
	gmtime_r(&t, &tm);
	switch (off) {
	case 0x00:
		tm.tm_sec = (int)unbcd(val & 0x7f);
		tm.tm_min = (int)unbcd((val >> 8) & 0x7f);
		tm.tm_hour = (int)unbcd((val >> 16) & 0x3f);
		break;
	case 0x04:
		tm.tm_mday = (int)unbcd(val & 0x3f);
		tm.tm_mon = (int)unbcd((val >> 8) & 0x1f) - 1;
		tm.tm_year = (int)unbcd((val >> 16) & 0xff) + 100;
		break;
	default:
		return false;
	}
	rtc_offset += (int64_t)timegm(&tm) - (int64_t)t;
	return true;
}

bool
Soc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || (off & 3))
		return false;
	if (off >= kDramCs && off < kDramCs + 32) {
		unsigned cs = (off - kDramCs) / 8;
		*val = (off & 4) ? cs_size[cs] : cs_base[cs];
		return true;
	}
	if (off >= kWin && off < kWin + 8 * 16) {
		unsigned w = (off - kWin) / 16;
		switch (off & 0xf) {
		case 0x0: *val = win_ctrl[w]; return true;
		case 0x4: *val = win_base[w]; return true;
		case 0x8:
			if (w >= 2)
				return false;
			*val = win_remap_lo[w];
			return true;
		case 0xc:
			if (w >= 2)
				return false;
			*val = win_remap_hi[w];
			return true;
		}
	}
	if (off >= kTimers && off < kTimers + 0x100)
		return timer_read(off - kTimers, val);
	if (cfg.kirkwood) {
		if (off >= kRtc && off < kRtc + 0x20)
			return rtc_read(off - kRtc, val);
		switch (off) {
		case kKirkwoodSar: *val = cfg.sar; return true;
		case kMainCauseHi: *val = main_lines_hi; return true;
		case kMainMaskHi: *val = main_mask_hi; return true;
		case kSar: return false;
		}
	}
	switch (off) {
	case kSar: *val = cfg.sar; return true;
	case kIntRegBase: *val = int_regbase; return true;
	case kRstOutMask: *val = rstout_mask; return true;
	case kSoftReset: *val = 0; return true;
	case kBridgeCause: *val = bridge_cause; return true;
	case kBridgeMask: *val = bridge_mask; return true;
	case kClockGating: *val = clock_gating; return true;
	case kMainCause: *val = main_cause(); return true;
	case kMainMask: *val = main_mask; return true;
	case kPexId: *val = (uint32_t)cfg.devid << 16 | 0x11AB; return true;
	case kPexRev: *val = 0x05800000u | cfg.rev; return true;
	}
	return false;
}

bool
Soc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || (off & 3))
		return false;
	if (off >= kDramCs && off < kDramCs + 32) {
		unsigned cs = (off - kDramCs) / 8;
		((off & 4) ? cs_size : cs_base)[cs] = val;
		return true;
	}
	if (off >= kWin && off < kWin + 8 * 16) {
		unsigned w = (off - kWin) / 16;
		switch (off & 0xf) {
		case 0x0: win_ctrl[w] = val; return true;
		case 0x4: win_base[w] = val; return true;
		case 0x8:
			if (w >= 2)
				return false;
			win_remap_lo[w] = val;
			return true;
		case 0xc:
			if (w >= 2)
				return false;
			win_remap_hi[w] = val;
			return true;
		}
	}
	if (off >= kTimers && off < kTimers + 0x100)
		return timer_write(off - kTimers, val);
	if (cfg.kirkwood) {
		if (off >= kRtc && off < kRtc + 0x20)
			return rtc_write(off - kRtc, val);
		if (off == kMainMaskHi) {
			main_mask_hi = val;
			update_irq();
			return true;
		}
	}
	switch (off) {
	case kIntRegBase:
		// Moving the block is not modelled; the kernel keeps it.
		if ((val & 0xfff00000u) != cfg.regbase)
			m_.fatal("orion: internal registers moved to 0x%08x", val);
		int_regbase = val;
		return true;
	case kRstOutMask:
		rstout_mask = val;
		return true;
	case kSoftReset:
		if ((val & 1) && (rstout_mask & kRstOutSoft)) {
			resets++;
			reset("soft reset");
		}
		return true;
	case kBridgeCause:
		// Causes are cleared by writing 0 to them.
		bridge_cause &= val;
		update_irq();
		return true;
	case kBridgeMask:
		bridge_mask = val & 0x3f;
		update_irq();
		return true;
	case kClockGating:
		clock_gating = val;
		return true;
	case kMainMask:
		main_mask = val;
		update_irq();
		return true;
	}
	return false;
}

// ---- CPU timers: 0 and 1, and 2 the watchdog ----
//
// A timer counts down at TCLK from the value last written; past 0 it
// reloads (period reload + 1 ticks) when auto-reload is set, else it stays
// at 0. Values are computed from virtual time, so reading costs nothing
// but the register access.

uint64_t
Soc::ns_to_ticks(uint64_t ns) const
{
	// Whole seconds and the rest apart, each product within 64 bits while
	// TCLK is below 1 GHz: the 128-bit division was a library call at
	// every read of a count, and the time counter is read several times
	// a disk command.
	if (tclk < kNsPerSec)
		return ns / kNsPerSec * tclk + ns % kNsPerSec * tclk / kNsPerSec;
	return (uint64_t)((unsigned __int128)ns * tclk / kNsPerSec);
}

uint64_t
Soc::ticks_to_ns(uint64_t t) const
{
	return (uint64_t)(((unsigned __int128)t * kNsPerSec + tclk - 1) / tclk);
}

uint32_t
Soc::timer_value(unsigned n)
{
	Timer &t = timers_[n];
	if (!t.enabled)
		return t.v0;
	uint64_t k = ns_to_ticks(m_.clock.now() - t.t0);
	if (k <= t.v0)
		return (uint32_t)(t.v0 - k);
	if (!t.autoreload)
		return 0;
	uint64_t p = (uint64_t)t.reload + 1, q = k - t.v0 - 1;
	// The time counter runs the whole 32 bits round: its period is a
	// power of two, and a division at each of its readings cost more
	// than the rest of the register access.
	return (uint32_t)(t.reload - ((p & (p - 1)) == 0 ? q & (p - 1) : q % p));
}

uint32_t
Soc::timer_ctrl() const
{
	uint32_t c = 0;
	for (unsigned n = 0; n < 3; n++) {
		if (timers_[n].enabled)
			c |= 1u << (2 * n);
		if (timers_[n].autoreload)
			c |= 2u << (2 * n);
	}
	return c;
}

// Restarts the count from the current value at the current tick, so that
// a change of reload or mode applies from now on.
void
Soc::timer_freeze(unsigned n)
{
	Timer &t = timers_[n];
	uint64_t now = m_.clock.now();
	if (t.enabled) {
		uint64_t k = ns_to_ticks(now - t.t0);
		uint32_t v = timer_value(n);
		if (!t.autoreload && k > t.v0)
			t.expired = true;
		t.t0 += ticks_to_ns(k);
		t.v0 = v;
	} else {
		t.t0 = now;
	}
	if (t.event) {
		m_.clock.cancel(t.event);
		t.event = 0;
	}
}

void
Soc::timer_schedule(unsigned n)
{
	Timer &t = timers_[n];
	if (t.event) {
		m_.clock.cancel(t.event);
		t.event = 0;
	}
	if (!t.enabled || (t.expired && !t.autoreload))
		return;
	uint64_t k = ns_to_ticks(m_.clock.now() - t.t0);
	uint64_t first = (uint64_t)t.v0 + 1;
	uint64_t next = first;
	if (k >= first) {
		if (!t.autoreload)
			return;
		uint64_t p = (uint64_t)t.reload + 1;
		next = first + ((k - first) / p + 1) * p;
	}
	t.event = m_.clock.schedule(t.t0 + ticks_to_ns(next), [this, n]() {
		timers_[n].event = 0;
		timer_expire(n);
	});
}

void
Soc::timer_expire(unsigned n)
{
	Timer &t = timers_[n];
	if (!t.autoreload)
		t.expired = true;
	bridge_cause |= 1u << (n + 1);
	update_irq();
	if (n == 2 && (rstout_mask & kRstOutWatchdog)) {
		resets++;
		reset("watchdog");
	}
	timer_schedule(n);
}

bool
Soc::timer_read(uint32_t off, uint32_t *val)
{
	if (off == 0) {
		*val = timer_ctrl();
		return true;
	}
	if (off < 0x10 || off >= 0x28)
		return false;
	unsigned n = (off - 0x10) / 8;
	*val = (off & 4) ? timer_value(n) : timers_[n].reload;
	m_.quiet_read = (off & 4) != 0;
	return true;
}

bool
Soc::timer_write(uint32_t off, uint32_t val)
{
	if (off == 0) {
		for (unsigned n = 0; n < 3; n++) {
			Timer &t = timers_[n];
			bool en = (val >> (2 * n)) & 1, au = (val >> (2 * n + 1)) & 1;
			if (en == t.enabled && au == t.autoreload)
				continue;
			timer_freeze(n);
			if (en && !t.enabled)
				t.t0 = m_.clock.now();
			t.enabled = en;
			t.autoreload = au;
			timer_schedule(n);
		}
		return true;
	}
	if (off < 0x10 || off >= 0x28)
		return false;
	unsigned n = (off - 0x10) / 8;
	Timer &t = timers_[n];
	timer_freeze(n);
	if (off & 4) {
		t.v0 = val;
		t.t0 = m_.clock.now();
		t.expired = false;
	} else {
		t.reload = val;
	}
	timer_schedule(n);
	return true;
}

Soc *
attach_soc(Machine &m, const Config &cfg)
{
	auto d = std::make_unique<Soc>(m, cfg);
	Soc *s = d.get();
	m.devices.push_back(std::move(d));
	s->attach();
	return s;
}

Soc *
soc_of(Machine &m)
{
	for (auto &d : m.devices)
		if (auto *s = dynamic_cast<Soc *>(d.get()))
			return s;
	return nullptr;
}

} // namespace sim::orion

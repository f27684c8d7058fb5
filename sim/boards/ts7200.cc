#include "sim/boards/ts7200.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/cs8900.h"
#include "sim/dev/mc146818.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/dev/uart16550.h"
#include "sim/dev/usb/ohci.h"
#include "sim/soc/ep93xx/epe.h"
#include "sim/dev/net/tap_link.h"
#include "sys/hw.h"

namespace sim {

namespace {

// One 16- or 8-bit register of the board PLD, read-only, set by tests.
class PldReg : public Device {
public:
	PldReg(const char *name, uint32_t width, uint16_t &v) : name_(name), width_(width), v_(v) {}
	const char *name() const override { return name_; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (off != 0 || width != width_)
			return false;
		*val = v_;
		return true;
	}
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }

private:
	const char *name_;
	uint32_t width_;
	uint16_t &v_;
};

// The PLD's watchdog: a control code arms a period (0 off), a feed of 5
// restarts it; when it runs out the board resets.
struct Watchdog {
	explicit Watchdog(Machine &m) : m_(m) {}
	~Watchdog() { disarm(); }
	void disarm()
	{
		if (event_ != 0)
			m_.clock.cancel(event_);
		event_ = 0;
	}
	void arm()
	{
		disarm();
		// Codes 1 and 2 are the PLD's quarter and half second.
		static const std::map<uint16_t, uint64_t> ms = {
			{1, 250}, {2, 500}, {3, 1000}, {5, 2000}, {6, 4000}, {7, 8000},
		};
		auto it = ms.find(ctrl);
		if (it == ms.end())
			return;
		event_ = m_.clock.schedule_in(it->second * 1000000ull, [this] {
			event_ = 0;
			resets++;
			hw_reset(HW_RESET_WARM);
		});
	}
	Machine &m_;
	uint64_t event_ = 0;
	uint16_t ctrl = 0;
	uint64_t feeds = 0, resets = 0;
};

class WdogReg : public Device {
public:
	WdogReg(Watchdog &w, bool feed) : w_(w), feed_(feed) {}
	const char *name() const override { return feed_ ? "ts7200-wdog-feed" : "ts7200-wdog-ctrl"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off != 0 || width != 2)
			return false;
		if (feed_) {
			if (val == 5) {
				w_.feeds++;
				if (w_.event_ != 0)
					w_.arm();
			}
		} else {
			w_.ctrl = (uint16_t)(val & 7);
			w_.arm();
		}
		return true;
	}

private:
	Watchdog &w_;
	bool feed_;
};

// A window onto one register of the task file: the control register and
// the 16-bit data register sit apart from the command block.
class TfAlias : public Device {
public:
	TfAlias(TaskFileCtlr &tf, uint32_t reg, uint32_t width) : tf_(tf), reg_(reg), width_(width) {}
	const char *name() const override { return "ts7200-cf-alias"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return off == 0 && width == width_ && tf_.read(reg_, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return off == 0 && width == width_ && tf_.write(reg_, width, val);
	}

private:
	TaskFileCtlr &tf_;
	uint32_t reg_, width_;
};

// The SoC's USB host: its registers answer only while the system
// controller runs its clock; reads are 0 and writes lost before that.
class ClockedOhci : public OhciMmio {
public:
	ClockedOhci(Machine &m, int nports, const ep93xx::Syscon &sc) : OhciMmio(m, nports), sc_(sc) {}
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (!sc_.usb_host_clock())
			return *val = 0, true;
		return OhciMmio::read(off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return !sc_.usb_host_clock() || OhciMmio::write(off, width, val);
	}

private:
	const ep93xx::Syscon &sc_;
};

// The PC/104 bus's I/O space through one of its windows: the cards
// answer their ports, and a port no card decodes floats high, as on the
// bus itself. Byte cycles come through one window, 16- and 32-bit ones
// through the other.
class Pc104Io : public Device {
public:
	struct Card {
		uint32_t port, size;
		Device *dev;
	};
	Pc104Io(const char *name, std::vector<Card> &cards) : name_(name), cards_(cards) {}
	const char *name() const override { return name_; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (Card *c = card_at(off))
			return c->dev->read(off - c->port, width, val);
		*val = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (Card *c = card_at(off))
			return c->dev->write(off - c->port, width, val);
		return true;
	}

private:
	Card *card_at(uint32_t off)
	{
		for (Card &c : cards_)
			if (off >= c.port && off - c.port < c.size)
				return &c;
		return nullptr;
	}
	const char *name_;
	std::vector<Card> &cards_;
};

// The PC/104 windows' physical bases: byte cycles in chip select 1,
// the others in chip select 2.
constexpr uint32_t PC104_IO_BYTE = 0x11E00000u;
constexpr uint32_t PC104_IO = 0x21E00000u;
constexpr uint32_t PC104_IO_SIZE = 0x10000u;
// ISA IRQs 5, 6 and 7's EP93xx sources.
constexpr unsigned PC104_IRQ5_SOURCE = 20;
constexpr unsigned PC104_IRQ6_SOURCE = 33;
constexpr unsigned PC104_IRQ7_SOURCE = 40;

// The TS-ETH10's identification block below its chip's ports: register
// 0 shows the board's code, register 8 a signature and then, each fourth
// read, the interrupt jumpers.
class TsEth10Id : public Device {
public:
	explicit TsEth10Id(uint8_t setting) : setting_(setting) {}
	const char *name() const override { return "ts-eth10-id"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 1)
			return false;
		if (off == 8) {
			const uint8_t seq[4] = {0x05, 0x0A, 0x00, setting_};
			*val = seq[reads_++ % 4];
		} else {
			*val = off == 0 ? 0x0A : 0x00;
		}
		return true;
	}
	bool write(uint32_t, uint32_t, uint32_t) override { return true; }

private:
	uint8_t setting_;
	unsigned reads_ = 0;
};

// The TS-DIO24: its first register shows the board's code; the others
// (the ports' data and direction) keep what is written.
class TsDio24 : public Device {
public:
	const char *name() const override { return "ts-dio24"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 1 || off >= 8)
			return false;
		*val = off == 0 ? 0x54u : regs_[off];
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 1 || off >= 8)
			return false;
		regs_[off] = (uint8_t)val;
		return true;
	}

private:
	uint8_t regs_[8] = {};
};

struct Ts7200State;
std::map<Machine *, Ts7200State *> &states();

struct Ts7200State : Device {
	explicit Ts7200State(Machine &m) : m_(m), wdog(m), rtc(m) { states()[&m_] = this; }
	~Ts7200State() override { states().erase(&m_); }
	const char *name() const override { return "ts7200-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	Machine &m_;
	ep93xx::Soc soc;
	Watchdog wdog;
	Mc146818 rtc;
	// The PLD's registers as the board's options set them.
	uint16_t model = 0, features = 0, options = 0, rev = 1, jumpers = 0x18;
	// The PC/104 cards: a 16550 at port 0x3F8 on IRQ 6.
	std::unique_ptr<Uart16550> pc104_com;
	std::unique_ptr<TsEth10Id> pc104_eth_id;
	std::unique_ptr<Cs8900> pc104_eth;
	std::unique_ptr<TaskFileCtlr> pc104_ide;
	std::unique_ptr<TfAlias> pc104_ide_ctl;
	std::unique_ptr<TsDio24> pc104_dio;
	std::vector<Pc104Io::Card> pc104_cards;
};

std::map<Machine *, Ts7200State *> &
states()
{
	static std::map<Machine *, Ts7200State *> s;
	return s;
}

} // namespace

BoardDesc
board_ts7200()
{
	BoardDesc b;
	b.name = "TS7200";
	// The banks' span: the kernel gives the VM system only the banks.
	b.ram_base = 0;
	b.ram_size = 0x05800000u;
	// The kernel lays out four fixed 8 MiB banks, the last at 80 MiB.
	b.ram_min = 0x05800000u;
	b.ram_decode = 0x05800000u;
	b.cpu_hz = 200000000;
	b.load_pa = TS7200_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kArm920t);
		auto st = std::make_unique<Ts7200State>(m);
		Ts7200State *s = st.get();
		m.devices.push_back(std::move(st));
		s->soc = ep93xx::attach(m);
		// pld=model,features,options,revision,jumpers: the
		// board's PLD values (numbers as strtoul reads them).
		if (const char *e = board_option("pld")) {
			uint16_t *regs[] = {&s->model, &s->features, &s->options, &s->rev, &s->jumpers};
			const char *p = e;
			for (uint16_t *r : regs) {
				char *end;
				*r = (uint16_t)strtoul(p, &end, 0);
				if (*end != ',')
					break;
				p = end + 1;
			}
		}
		m.add_device<PldReg>(TS7200_PLD_MODEL, 2, "ts7200-model", 2u, s->model);
		m.add_device<PldReg>(TS7200_PLD_FEATURES, 2, "ts7200-features", 2u, s->features);
		m.add_device<PldReg>(TS7200_PLD_OPTIONS, 2, "ts7200-options", 2u, s->options);
		m.add_device<PldReg>(TS7200_PLD_REV, 2, "ts7200-pldrev", 2u, s->rev);
		m.add_device<PldReg>(TS7200_JUMPERS, 1, "ts7200-jumpers", 1u, s->jumpers);
		m.add_device<WdogReg>(TS7200_WDOG_CTRL, 2, s->wdog, false);
		m.add_device<WdogReg>(TS7200_WDOG_FEED, 2, s->wdog, true);

		// The clock chip behind its two ports; rtc=stopped:
		// one whose seconds stand still.
		if (const char *e = board_option("rtc"))
			s->rtc.stopped = strcmp(e, "stopped") == 0;
		m.add_device<Mc146818Port>(TS7200_RTC_INDEX, 1, s->rtc, false);
		m.add_device<Mc146818Port>(TS7200_RTC_DATA, 1, s->rtc, true);

		// The CompactFlash: the first --disk.
		// The USB host: the SoC's OpenHCI unit (source 56) with two
		// ports and the board's USB devices on them.
		auto *usbh = m.add_device<ClockedOhci>(0x80020000, 0x100, m, 2, *s->soc.syscon);
		usbh->hc.irq = s->soc.vics->line(56);
		ohci_plug_board_devices(m, usbh->hc, 2, usbh->root_fn);

		// The Ethernet MAC with the boot loader's address in its filter;
		// its cable is the TAP (without one the cable is down).
		auto *epe = m.add_device<ep93xx::Epe>(ep93xx::EPE_BASE, ep93xx::EPE_SIZE, m);
		epe->irq = s->soc.vics->line(ep93xx::SRC_EPE);
		epe->set_mac(TS7200_MAC);
		epe->phy.cable = tap_attach(m,
		    [epe](const uint8_t *p, size_t n) { epe->receive(p, n); }, &epe->tx);
		// The MAC's frames: received (0), filtered (1), missed (2), sent (3).
		m.test_hooks["ts7200_epe"] = [epe](int64_t what) -> int64_t {
			const uint64_t v[] = {epe->rx_frames, epe->rx_filtered, epe->rx_missed,
			    epe->tx_frames};
			if (what >= 0 && what < 4)
				return (int64_t)v[what];
			return -1;
		};

		s->pc104_com = std::make_unique<Uart16550>(m, "pc104-com", 1843200, 1,
		    Uart16550::Backend::None);
		s->pc104_com->irq = s->soc.vics->line(PC104_IRQ6_SOURCE);
		s->pc104_cards.push_back({0x3F8, 8, s->pc104_com.get()});
		// The TS-ETH10 at 0x300, jumpered to IRQ 5 unless
		// eth10 gives its setting register.
		const char *jumpers = board_option("eth10");
		const uint8_t setting =
		    jumpers ? (uint8_t)strtoul(jumpers, nullptr, 0) : (uint8_t)0x02;
		s->pc104_eth_id = std::make_unique<TsEth10Id>(setting);
		s->pc104_eth = std::make_unique<Cs8900>();
		// The card's EEPROM: its address 00:d0:69:00:72:10 at words
		// 28-30, the bus and adapter settings (words 31, 36) clear.
		s->pc104_eth->eeprom.assign(40, 0);
		s->pc104_eth->eeprom[28] = 0xd000;
		s->pc104_eth->eeprom[29] = 0x0069;
		s->pc104_eth->eeprom[30] = 0x1072;
		// The jumpered line: IRQ 5, 6 or 7; none drives nothing.
		const unsigned sel = (setting & 0xF) >> 1;
		if (sel == 1 || sel == 2 || sel == 4)
			s->pc104_eth->irq = s->soc.vics->line(
			    sel == 1 ? PC104_IRQ5_SOURCE : sel == 2 ? PC104_IRQ6_SOURCE : PC104_IRQ7_SOURCE);
		else
			s->pc104_eth->irq = [](bool) {};
		s->pc104_cards.push_back({0x000, 9, s->pc104_eth_id.get()});
		s->pc104_cards.push_back({0x300, Cs8900::IO_SIZE, s->pc104_eth.get()});
		// The IDE card at 0x1F0 on IRQ 7, its drive the second --disk.
		s->pc104_ide = std::make_unique<TaskFileCtlr>(m, 1u);
		s->pc104_ide->irq = s->soc.vics->line(PC104_IRQ7_SOURCE);
		s->pc104_ide_ctl = std::make_unique<TfAlias>(*s->pc104_ide, TaskFileCtlr::kCtl, 1u);
		if (m.board.disks.size() > 1) {
			std::string err;
			if (!s->pc104_ide->attach_disk(m.board.disks[1], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}
		s->pc104_cards.push_back({0x1F0, 8, s->pc104_ide.get()});
		s->pc104_cards.push_back({0x3F6, 1, s->pc104_ide_ctl.get()});
		// The digital I/O board at 0x108.
		s->pc104_dio = std::make_unique<TsDio24>();
		s->pc104_cards.push_back({0x108, 8, s->pc104_dio.get()});
		m.add_device<Pc104Io>(PC104_IO_BYTE, PC104_IO_SIZE, "pc104-io8", s->pc104_cards);
		m.add_device<Pc104Io>(PC104_IO, PC104_IO_SIZE, "pc104-io", s->pc104_cards);

		auto *tf = m.add_device<TaskFileCtlr>(TS7200_CF_CMD, 8, m, 1u);
		tf->irq = s->soc.vics->line(TS7200_CF_SOURCE);
		m.add_device<TfAlias>(TS7200_CF_CTL, 1, *tf, TaskFileCtlr::kCtl, 1u);
		m.add_device<TfAlias>(TS7200_CF_DATA, 2, *tf, 0u, 2u);
		if (!m.board.disks.empty()) {
			std::string err;
			if (!tf->attach_disk(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		// The PLD's registers: 0 model, 1 features, 2 options, 3
		// revision, 4 jumpers; the value << 8 | register.
		m.test_hooks["ts7200_pld"] = [s](int64_t v) -> int64_t {
			uint16_t *regs[] = {&s->model, &s->features, &s->options, &s->rev, &s->jumpers};
			const unsigned r = (unsigned)(v & 0xFF);
			if (r >= 5)
				return -1;
			*regs[r] = (uint16_t)(v >> 8);
			return 0;
		};
		m.test_hooks["ts7200_wdog"] = [s](int64_t what) -> int64_t {
			return what == 0 ? s->wdog.ctrl : what == 1 ? (int64_t)s->wdog.feeds :
			    (int64_t)s->wdog.resets;
		};
		m.test_hooks["ts7200_uart_divisor"] = [s](int64_t u) -> int64_t {
			return (int64_t)(u == 0 ? s->soc.uart1 : s->soc.uart2)->divisor();
		};
		m.test_hooks["ts7200_temp"] = [s](int64_t mdeg) -> int64_t {
			s->soc.ssp->millidegrees = (int32_t)mdeg;
			return 0;
		};
		// A clock chip whose seconds stand still (1) or move (0).
		m.test_hooks["ts7200_rtc_stopped"] = [s](int64_t on) -> int64_t {
			s->rtc.stopped = on != 0;
			return 0;
		};
		m.test_hooks["ts7200_timer4"] = [s](int64_t c) -> int64_t {
			if (c >= 0)
				s->soc.timers->set_count((uint64_t)c);
			return (int64_t)s->soc.timers->count();
		};
	};
	// The boot loader enters the image at 0x00200000 with the MMU off and
	// no arguments.
	b.load = [](Machine &, uint32_t regs[4]) {
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

ep93xx::Soc *
ts7200_soc(Machine &m)
{
	auto it = states().find(&m);
	return it != states().end() ? &it->second->soc : nullptr;
}

namespace {

BoardRegistration ts7200_registration("TS7200", board_ts7200, {
	{"pld", "MODEL,FEATURES,OPTIONS,REVISION,JUMPERS", "", "the board's PLD register values"},
	{"rtc", "stopped", "", "a clock chip whose seconds stand still"},
	{"eth10", "N", "", "the TS-ETH10's setting register (else 0x02: IRQ 5)"},
	{"uart-trace", "1", "", "the UARTs' register accesses on standard error"},
});

} // namespace

} // namespace sim

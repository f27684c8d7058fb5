#include "sim/boards/smdk2800.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/pci/sip.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/dev/net/tap_link.h"
#include "sim/soc/s3c2800/s3c2800_pci.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], etext[], edata[];

namespace sim {

namespace {

struct Smdk2800State;
std::map<Machine *, Smdk2800State *> &states();

struct Smdk2800State : Device {
	explicit Smdk2800State(Machine &m) : soc(m), m_(m) { states()[&m_] = this; }
	~Smdk2800State() override { states().erase(&m_); }
	const char *name() const override { return "smdk2800-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	s3c2800::Soc soc;
	Machine &m_;
};

std::map<Machine *, Smdk2800State *> &
states()
{
	static std::map<Machine *, Smdk2800State *> s;
	return s;
}

// The image the loader places: the program's text and data, at most what
// lies between the load address and the end of SDRAM.
uint32_t
image_length(const Machine &m, uint32_t pa)
{
	const uint32_t end = m.board.ram_base + m.board.ram_size;
	const uint32_t len = (uint32_t)(edata - __executable_start);
	return pa < end ? std::min(len, end - pa) : 0;
}

// Whether SDRAM holds the program's text at the image's load address.
int
image_at_load_address(Machine &m)
{
	const uint32_t len = (uint32_t)(etext - __executable_start);
	return m.ram.contains(SMDK2800_IMAGE_PA, len) &&
	    memcmp(m.ram.host(SMDK2800_IMAGE_PA), __executable_start, len) == 0;
}

// The card's hooks: "smdk2800_sip" its counters (0 sent, 1 received, 2
// filtered, 3 missed, 4 resets) and registers (0x1000 + offset);
// "smdk2800_sip_rx" a frame of n bytes to the station (bit 16: to
// broadcast, bits 20-27: the last byte of a multicast group 01:00:5e:00:00:x
// when bit 28 is set; bit 17: with VLAN tag 0x123 after the addresses);
// "smdk2800_sip_last" byte i of the last frame sent (-1: its length, -2:
// sent back to the card as it left, -3: with its last byte changed);
// "smdk2800_sip_filter" filter word i as programmed; "smdk2800_sip_extsts"
// the extended status of the last frame received; "smdk2800_sip_underruns"
// the next n sends underrun; "smdk2800_sip_rx_status" the status bits the
// next frame's last descriptor has flipped; "smdk2800_sip_raise" interrupt
// conditions raised.
void
add_sip_hooks(Machine &m, pci::Sip *sip)
{
	auto last = std::make_shared<std::vector<uint8_t>>();
	auto inner = sip->tx;
	sip->tx = [last, inner](const uint8_t *p, size_t n) {
		last->assign(p, p + n);
		if (inner)
			inner(p, n);
	};
	m.test_hooks["smdk2800_sip"] = [sip](int64_t what) -> int64_t {
		if (what >= 0x1000 && what < 0x1000 + pci::Sip::WINDOW)
			return sip->reg((uint32_t)(what - 0x1000) & ~3u);
		const uint64_t v[] = {sip->sent, sip->received, sip->filtered, sip->missed,
		    sip->resets};
		return what >= 0 && what < 5 ? (int64_t)v[what] : -1;
	};
	m.test_hooks["smdk2800_sip_rx"] = [sip, &m](int64_t a) -> int64_t {
		const size_t n = (size_t)(a & 0xffff);
		if (n < 14)
			return -1;
		std::vector<uint8_t> f(n);
		for (size_t i = 12; i < n; i++)
			f[i] = (uint8_t)i;
		if (a & 0x10000000) {
			const uint8_t g[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, (uint8_t)(a >> 20)};
			std::copy(g, g + 6, f.begin());
		} else if (a & 0x10000) {
			std::fill(f.begin(), f.begin() + 6, 0xff);
		} else {
			std::copy(m.board.mac, m.board.mac + 6, f.begin());
		}
		if (a & 0x20000) {
			const uint8_t tag[4] = {0x81, 0x00, 0x01, 0x23};
			f.insert(f.begin() + 12, tag, tag + 4);
		}
		sip->arrive(f.data(), f.size());
		return 0;
	};
	m.test_hooks["smdk2800_sip_last"] = [last, sip](int64_t i) -> int64_t {
		if (i == -1)
			return (int64_t)last->size();
		if (i == -2 || i == -3) {
			std::vector<uint8_t> f = *last;
			if (i == -3 && !f.empty())
				f.back() ^= 0xff;
			sip->arrive(f.data(), f.size());
			return 0;
		}
		return i >= 0 && (size_t)i < last->size() ? (*last)[(size_t)i] : -1;
	};
	m.test_hooks["smdk2800_sip_filter"] = [sip](int64_t i) -> int64_t {
		if (sip->product != 0x0020)
			return i >= 0 && (size_t)i < sip->sis_filter.size() ? sip->sis_filter[(size_t)i] : -1;
		return i >= 0 && (size_t)i < sip->ns_filter.size() ? sip->ns_filter[(size_t)i] : -1;
	};
	m.test_hooks["smdk2800_sip_extsts"] = [sip](int64_t) -> int64_t {
		return sip->last_rx_extsts;
	};
	m.test_hooks["smdk2800_sip_underruns"] = [sip](int64_t n) -> int64_t {
		sip->underruns_next = (unsigned)n;
		return 0;
	};
	// Bit 32 puts the flip on the frame's first descriptor.
	m.test_hooks["smdk2800_sip_rx_status"] = [sip](int64_t bits) -> int64_t {
		sip->rx_status_flip = (uint32_t)bits;
		sip->rx_status_flip_first = (bits >> 32 & 1) != 0;
		return 0;
	};
	m.test_hooks["smdk2800_sip_raise"] = [sip](int64_t bits) -> int64_t {
		sip->raise((uint32_t)bits);
		return 0;
	};
}

} // namespace

s3c2800::Soc *
smdk2800_soc(Machine &m)
{
	auto it = states().find(&m);
	return it != states().end() ? &it->second->soc : nullptr;
}

BoardDesc
board_smdk2800()
{
	BoardDesc b;
	b.name = "SMDK2800";
	b.ram_base = SMDK2800_SDRAM;
	b.ram_size = 32u << 20;
	// The kernel lays out a fixed 32 MiB.
	b.ram_min = 32u << 20;
	b.ram_decode = 32u << 20;
	b.cpu_hz = 200000000;
	b.load_pa = SMDK2800_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kArm920t);
		auto st = std::make_unique<Smdk2800State>(m);
		Smdk2800State *s = st.get();
		m.devices.push_back(std::move(st));
		s->soc.attach();
		s3c2800::Soc *soc = &s->soc;

		// switches: the switches down at power-on (bit
		// 5 and bit 7 of the switch byte).
		if (const char *e = board_option("switches"))
			soc->gpio.switches_down = (uint8_t)(strtoul(e, nullptr, 0) & 0xa0);
		// progress: a file that gets each progress code
		// the start-up shows, a line each, after a line that says
		// whether the image is at its load address.
		if (const char *e = board_option("progress")) {
			FILE *f = fopen(e, "w");
			if (f == nullptr)
				m.fatal("cannot write %s", e);
			fclose(f);
			std::string file = e;
			soc->gpio.on_progress = [file, soc, &m](uint8_t v) {
				FILE *out = fopen(file.c_str(), "a");
				if (out == nullptr)
					m.fatal("cannot write %s", file.c_str());
				if (soc->gpio.progress.size() == 1)
					fprintf(out, "image_at_load_address %d\n", image_at_load_address(m));
				fprintf(out, "%u\n", v);
				fclose(out);
			};
		}

		// The stand-in disk until the Ethernet card on the PCI bus has
		// its model: the first --disk behind the test boards' task-file
		// controller.
		auto *tf = m.add_device<TaskFileCtlr>(SMDK2800_STANDIN_DISK, TaskFileCtlr::kSize * 4, m, 4);
		tf->irq = [soc](bool level) { soc->intc.set_level(SMDK2800_STANDIN_DISK_IRQ, level); };
		if (!m.board.disks.empty()) {
			std::string err;
			if (!tf->attach_disk(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		// The PCI bridge; its slots take the card models.
		auto *pci = m.add_device<s3c2800::PciBridge>(s3c2800::PCI_CTL_BASE, s3c2800::PCI_CTL_SIZE,
		    m, m.board.ram_base, m.board.ram_size);
		pci->irq = [soc](bool level) { soc->intc.set_level(s3c2800::IRQ_PCI, level); };
		m.test_hooks["smdk2800_pci_conf_cycles"] = [pci](int64_t) -> int64_t {
			return (int64_t)pci->conf_cycles;
		};
		// A card's pin on the shared line, as a card in slot 1 drives it.
		m.test_hooks["smdk2800_pci_line"] = [pci](int64_t level) -> int64_t {
			pci->host.route_pin(1, 1, level != 0);
			return 0;
		};
		// Abnormal conditions latched into the bridge's status.
		m.test_hooks["smdk2800_pci_status"] = [pci](int64_t bits) -> int64_t {
			pci->raise_status((uint32_t)bits);
			return 0;
		};

		// The Ethernet card in slot 2, with a host link or with
		// nic for the driver's tests (no cable: frames
		// come from the hooks): "sis900" (revision 0x91, the default),
		// "sis900,rev=N", "dp83815" or "dp83820". tap: the driver's
		// tests' frames to a host TAP, for a capture on the host side.
		if (const char *tap = board_option("tap"); tap != nullptr && m.board.tap.empty())
			m.board.tap = tap;
		const char *nic = board_option("nic");
		if (nic != nullptr || !m.board.tap.empty()) {
			const std::string card = nic != nullptr ? nic : "sis900";
			uint16_t product = 0x0900;
			uint8_t rev = 0x91;
			if (card.compare(0, 7, "dp83815") == 0) {
				product = 0x0020;
				rev = 0;
			} else if (card.compare(0, 7, "dp83820") == 0) {
				product = 0x0022;
				rev = 0;
			}
			if (size_t at = card.find(",rev="); at != std::string::npos)
				rev = (uint8_t)strtoul(card.c_str() + at + 5, nullptr, 0);
			auto *sip = pci->host.root.make<pci::Sip>(SMDK2800_NIC_SLOT, 0, pci->host,
			    m.board.mac, product, rev);
			if (!m.board.tap.empty()) {
				std::string err;
				if (!tap_connect(m, m.board.tap,
				    [sip](const uint8_t *p, size_t n) { sip->arrive(p, n); }, &sip->tx, &err))
					m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
			}
			add_sip_hooks(m, sip);
		}

		m.test_hooks["smdk2800_progress"] = [soc](int64_t n) -> int64_t {
			const std::vector<uint8_t> &p = soc->gpio.progress;
			if (n < 0)
				return (int64_t)p.size();
			return (size_t)n < p.size() ? p[(size_t)n] : -1;
		};
		m.test_hooks["smdk2800_switches"] = [soc](int64_t v) -> int64_t {
			soc->gpio.switches_down = (uint8_t)(v & 0xa0);
			return 0;
		};
		m.test_hooks["smdk2800_intmsk"] = [soc](int64_t) -> int64_t {
			return soc->intc.intmsk;
		};
		m.test_hooks["smdk2800_pulse"] = [soc](int64_t n) -> int64_t {
			if (n < 0 || n >= (int64_t)s3c2800::NIRQ)
				return -1;
			soc->intc.pulse((unsigned)n);
			return 0;
		};
		// The bits of the n-th write-1-to-clear of SRCPND (-1: how many).
		m.test_hooks["smdk2800_srcpnd_clear"] = [soc](int64_t n) -> int64_t {
			const std::vector<uint32_t> &c = soc->intc.srcpnd_clears;
			if (n < 0)
				return (int64_t)c.size();
			return (size_t)n < c.size() ? c[(size_t)n] : -1;
		};
		m.test_hooks["smdk2800_timer_expiries"] = [soc](int64_t n) -> int64_t {
			return n >= 0 && n < 3 ? (int64_t)soc->timers[n]->expiries : -1;
		};
		m.test_hooks["smdk2800_resets"] = [soc](int64_t) -> int64_t {
			return (int64_t)soc->clk.resets;
		};
		m.test_hooks["smdk2800_ignore_reset"] = [soc](int64_t on) -> int64_t {
			soc->clk.ignore_reset = on != 0;
			return 0;
		};
	};
	// The boot loader: the image at the load address (by default its
	// link address), the MMU off, nothing handed on; the address the code
	// runs at, which the start code reads from its program counter, comes
	// in the first register.
	b.load = [](Machine &m, uint32_t regs[4]) {
		const uint32_t pa = m.board.load_pa;
		const uint32_t len = image_length(m, pa);
		if (len == 0 || !m.ram.contains(pa, len))
			m.fatal("the image does not fit at 0x%08x", pa);
		hw_phys_write(pa, __executable_start, len);
		regs[0] = pa;
		regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

namespace {

BoardRegistration smdk2800_registration("SMDK2800", board_smdk2800, {
	{"switches", "N", "", "the switches down at power-on (bits 5 and 7 of the switch byte)"},
	{"progress", "PATH", "", "each progress code the start-up shows, a line each, to this file"},
	{"nic", "sis900[,rev=N]|dp83815|dp83820", "",
	    "the Ethernet card in slot 2, fitted without --tap too (frames from the test hooks)"},
	{"tap", "NAME", "", "the card's frames to this host TAP device (as --tap)"},
	{"uart-trace", "1", "", "the UARTs' register accesses on standard error"},
}, {
	{"zorvex-SMDK2800_GSIP", "nic=dp83820"},
	{"zorvex-SMDK2800_GSIP-gsip0", "nic=dp83820"},
});

} // namespace

} // namespace sim

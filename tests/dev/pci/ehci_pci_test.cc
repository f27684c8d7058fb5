// The EHCI attachment over a stand-in function whose configuration words
// and registers the test holds, on the test board's clock: the firmware's
// hand-over through the legacy-support capability, and the companions
// claimed by the count the controller gives, the quirks by id, the release
// number and the interrupt's failures. The controller's reset never ends,
// so the core gives up and the attachment lets everything go again.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/usb_pci.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"

void	usbenv_boot(void);
extern struct cfattach ehci_pci_ca;

// The attachment's quirk search looks for devices on the pci buses; here
// there are none.
struct cfdriver pci_cd = {{}, {}, nullptr, "pci", DV_BUS, 0, nullptr};

namespace {

constexpr int BAR = 0x10, USBREV = 0x60, LEGSUP = 0x68, LAST_LEGSUP = 0xfc;
constexpr pcireg_t BIOS_OWNED = 0x00010000, OS_OWNED = 0x01000000;
constexpr bus_addr_t WINDOW = 0xe0000000;
constexpr uint32_t OP = 0x20;	// where the operational registers start

struct access {
	bool write;
	int reg;
	pcireg_t v;
	uint64_t ns;
};
access acc[512];
int nacc;
pcireg_t bar, command, legsup, legctl;
int legsup_at = LEGSUP;		// where the legacy-support capability sits
pcireg_t usbrev = 0x20, misc;	// the release number; the AMD word at 0x50
pcireg_t id = 0x00e01033;
int release_after;	// polls the firmware still answers owned; -1 for ever
int polls_seen;
uint8_t regs[0x100];
int disestablished;

void
note(bool write, int reg, pcireg_t v)
{
	if (nacc < (int)(sizeof(acc) / sizeof(acc[0])))
		acc[nacc++] = {write, reg, v, hw_clock_ns()};
}

pcireg_t
conf_read(void *, pci_tag, int reg)
{
	note(false, reg, 0);
	if (reg == legsup_at) {
		if ((legsup & OS_OWNED) && release_after >= 0 && ++polls_seen > release_after)
			legsup &= ~BIOS_OWNED;
		return legsup;
	}
	if (reg == legsup_at + 4)
		return legctl;
	switch (reg) {
	case PCI_COMMAND_STATUS_REG:
		return command;
	case BAR:
		return bar;
	case USBREV:
		return usbrev;
	case 0x50:
		return misc;
	case LAST_LEGSUP:
		return 0x01 | BIOS_OWNED;
	}
	return 0;
}

void
conf_write(void *, pci_tag, int reg, pcireg_t v)
{
	note(true, reg, v);
	if (reg == legsup_at) {
		// Only the two owner bits; the capability's id and link stay.
		legsup = (legsup & ~(BIOS_OWNED | OS_OWNED)) | (v & (BIOS_OWNED | OS_OWNED));
		return;
	}
	if (reg == legsup_at + 4) {
		legctl = v;
		return;
	}
	switch (reg) {
	case PCI_COMMAND_STATUS_REG:
		command = v;
		break;
	case BAR:
		// A 4 KiB memory window.
		bar = v & ~0xfffu;
		break;
	case 0x50:
		misc = v;
		break;
	}
}

bool map_fails, establish_fails;
int unmaps;

int
intr_map(const struct pci_attach_record *, pci_intr_handle *ih)
{
	*ih = 1;
	return map_fails ? 1 : 0;
}

const char *
intr_string(void *, pci_intr_handle)
{
	return "test line";
}

void *
intr_establish(void *, pci_intr_handle, int, int (*)(void *), void *)
{
	return establish_fails ? nullptr : &disestablished;
}

void
intr_disestablish(void *, void *)
{
	disestablished++;
}

struct pci_chipset_tag chipset = {
	nullptr, nullptr, nullptr, nullptr, nullptr, conf_read, conf_write, nullptr, intr_map,
	intr_string, nullptr, intr_establish, intr_disestablish, 0,
};

// The register window: plain bytes, but the reset bit never clears.
uint32_t
rd(bus_size_t o, int n)
{
	uint32_t v = 0;
	memcpy(&v, &regs[o], (size_t)n);
	if (o == OP + EHCI_USBCMD)
		v |= EHCI_CMD_HCRESET;
	return v;
}

int
win_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a == WINDOW ? 0 : ~(bus_space_handle_t)0;
	return a == WINDOW ? 0 : 1;
}

void
win_unmap(void *, bus_space_handle_t, bus_size_t)
{
	unmaps++;
}

uint8_t r1(void *, bus_space_handle_t, bus_size_t o) { return (uint8_t)rd(o, 1); }
uint16_t r2(void *, bus_space_handle_t, bus_size_t o) { return (uint16_t)rd(o, 2); }
uint32_t r4(void *, bus_space_handle_t, bus_size_t o) { return rd(o, 4); }
void w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { memcpy(&regs[o], &v, 1); }
void w2(void *, bus_space_handle_t, bus_size_t o, uint16_t v) { memcpy(&regs[o], &v, 2); }
void w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v) { memcpy(&regs[o], &v, 4); }

struct bus_space window;
struct device self;
alignas(16) char softc[16384];
struct pci_attach_record pa;

// A fresh function of device 3 with n_cc companions and its firmware
// owning the controller, attached; the first extended capability at eecp.
void
attach(uint32_t n_cc, int release, uint32_t eecp = LEGSUP)
{
	usbenv_boot();
	window = mvsoc_bs_tag;
	window.bs_map = win_map;
	window.bs_unmap = win_unmap;
	window.bs_r_1 = r1;
	window.bs_r_2 = r2;
	window.bs_r_4 = r4;
	window.bs_w_1 = w1;
	window.bs_w_2 = w2;
	window.bs_w_4 = w4;
	memset(regs, 0, sizeof(regs));
	// Whatever the firmware left enabled.
	regs[OP + EHCI_USBINTR] = 0x3f;
	regs[EHCI_CAPLENGTH] = OP;
	regs[EHCI_HCIVERSION + 1] = 1;
	const uint32_t sparams = n_cc << 12 | 2 << 8 | 4, cparams = eecp << 8;
	memcpy(&regs[EHCI_HCSPARAMS], &sparams, 4);
	memcpy(&regs[EHCI_HCCPARAMS], &cparams, 4);
	bar = (pcireg_t)WINDOW;
	command = PCI_COMMAND_MEM_ENABLE;
	legsup = 0x01 | BIOS_OWNED;
	legctl = 0x0000e03f;
	legsup_at = (int)eecp == LAST_LEGSUP ? LEGSUP : (int)eecp;
	misc = 0;
	release_after = release;
	polls_seen = 0;
	disestablished = 0;
	unmaps = 0;
	nacc = 0;

	KT_ASSERT(ehci_pci_ca.ca_devsize <= sizeof(softc));
	memset(softc, 0, sizeof(softc));
	memset(&self, 0, sizeof(self));
	strlcpy(self.dv_xname, "ehci0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	memset(&pa, 0, sizeof(pa));
	pa.pc = &chipset;
	pa.memt = &window;
	pa.iot = &window;
	pa.dmat = &tsup_dma_tag;
	pa.flags = PCI_ATTACH_MEM;
	pa.id = id;
	pa.class_ = 0x0c032004;
	pa.tag = 3 << 11 | 2 << 8;
	pa.device = 3;
	pa.function = 2;
	boothowto = AB_VERBOSE;
	(void)usbenv_console();
	ehci_pci_ca.ca_attach(nullptr, &self, &pa);
	boothowto = 0;
}

// The capability's accesses, in order.
int
legsup_accesses(access *out, int max)
{
	int n = 0;
	for (int i = 0; i < nacc && n < max; i++)
		if (acc[i].reg == LEGSUP || acc[i].reg == LEGSUP + 4)
			out[n++] = acc[i];
	return n;
}

} // namespace

KTEST(ehci_pci, the_firmware_hands_over_or_is_overruled_after_a_second)
{
	const struct {
		int release_after;
		int polls;		// reads of the capability after the request
		const char *line;	// printed, or null
	} cases[] = {
		{-1, 100, "ehci0: BIOS refuses to give up ownership, using force"},
		{3, 4, "ehci0: BIOS has given up ownership"},
		{0, 1, "ehci0: BIOS has given up ownership"},
	};
	for (const auto &c : cases) {
		TAILQ_INIT(&ehci_pci_alldevs);
		attach(0, c.release_after);
		const char *out = usbenv_console();
		KT_EXPECT(usbenv_has_line(out, c.line));
		// The core gave up, and the attachment let go of all it took.
		KT_EXPECT(strstr(out, "ehci0: init failed, error=") != nullptr);
		KT_EXPECT_EQ(disestablished, 1);

		static access l[200];
		const int n = legsup_accesses(l, 200);
		// The walk's read, the request, the polls.
		KT_ASSERT(n >= 2);
		KT_EXPECT(!l[0].write && l[0].reg == LEGSUP);
		KT_EXPECT(l[1].write && l[1].reg == LEGSUP && l[1].v == (0x01 | BIOS_OWNED | OS_OWNED));
		int i = 2;
		for (; i < n && !l[i].write && l[i].reg == LEGSUP; i++) {
			// Each poll comes about 10 ms after the one before.
			if (i > 2) {
				const uint64_t gap = l[i].ns - l[i - 1].ns;
				KT_EXPECT(gap >= 10000000 && gap < 10500000);
			}
		}
		KT_EXPECT_EQ(i - 2, c.polls);
		// Forced: the whole word 0. Either way the firmware's SMI
		// enables go to 0. Then the release's walk gives the OS bit up.
		const bool forced = c.release_after < 0;
		KT_ASSERT(n == i + (forced ? 1 : 0) + 3);
		if (forced)
			KT_EXPECT(l[i].write && l[i].reg == LEGSUP && l[i++].v == 0);
		KT_EXPECT(l[i].write && l[i].reg == LEGSUP + 4 && l[i].v == 0);
		KT_EXPECT(!l[i + 1].write && l[i + 1].reg == LEGSUP);
		KT_EXPECT(l[i + 2].write && l[i + 2].reg == LEGSUP && l[i + 2].v == 0x01);
		KT_EXPECT_EQ(legctl, 0u);
	}
}

// The first capability's offset comes from the controller: one that is not
// a dword of configuration space past the header, or a legacy-support
// capability whose control word would lie past its end, ends the walk as a
// broken chain, before any access there.
KTEST(ehci_pci, a_capability_offset_outside_the_space_is_a_broken_chain)
{
	// At 0xfc the function holds a legacy-support word (read, but its
	// control word would be at 0x100).
	static const uint32_t offsets[] = {0x3c, 0x41, 0x6a, 0xfd, LAST_LEGSUP};
	for (uint32_t eecp : offsets) {
		TAILQ_INIT(&ehci_pci_alldevs);
		attach(0, 0, eecp);
		const char *out = usbenv_console();
		KT_EXPECT(usbenv_has_line(out, "ehci0: broken extended capabilities ignored"));
		int stray = 0;
		for (int i = 0; i < nacc; i++) {
			const bool at = acc[i].reg == (int)eecp && (eecp != LAST_LEGSUP || acc[i].write);
			stray += at || acc[i].reg >= 0x100 || (acc[i].reg & 3) != 0;
		}
		KT_EXPECT_EQ(stray, 0);
	}
}

KTEST(ehci_pci, companions_are_claimed_up_to_the_controllers_count)
{
	// Device 3's functions 0 and 1 unclaimed, function 2 claimed by an
	// earlier controller; device 4's function 0 belongs elsewhere.
	struct device dv[4];
	struct usb_pci up[4];
	const int where[4][3] = {{3, 0, 0}, {4, 0, 0}, {3, 1, 0}, {3, 2, 1}};
	const char *names[4] = {"ohci0", "ohci1", "ohci2", "ohci3"};
	const struct {
		uint32_t n_cc;
		int claimed;
		const char *line;
	} cases[] = {
		{0, 2, "ehci0: wrong number of companions (0 != 2)"},
		{1, 1, "ehci0: companion controller, 2 ports each: ohci0"},
		{2, 2, "ehci0: companion controllers, 2 ports each: ohci0 ohci2"},
		{3, 2, "ehci0: wrong number of companions (3 != 2)"},
	};
	for (const auto &c : cases) {
		TAILQ_INIT(&ehci_pci_alldevs);
		for (int i = 0; i < 4; i++) {
			memset(&up[i], 0, sizeof(up[i]));
			memset(&dv[i], 0, sizeof(dv[i]));
			strlcpy(dv[i].dv_xname, names[i], sizeof(dv[i].dv_xname));
			up[i].device = where[i][0];
			up[i].function = where[i][1];
			up[i].claimed = where[i][2];
			up[i].usb = &dv[i];
			TAILQ_INSERT_TAIL(&ehci_pci_alldevs, &up[i], next);
		}
		attach(c.n_cc, 0);
		KT_EXPECT(usbenv_has_line(usbenv_console(), c.line));
		KT_EXPECT_EQ(up[0].claimed, 1);
		KT_EXPECT_EQ(up[1].claimed, 0);
		KT_EXPECT_EQ(up[2].claimed, c.claimed == 2 ? 1 : 0);
	}
	TAILQ_INIT(&ehci_pci_alldevs);
}

// EHCI by its programming interface only.
KTEST(ehci_pci, only_the_ehci_interface_of_usb_matches)
{
	static const struct {
		pcireg_t class_;
		int want;
	} cases[] = {
		{0x0c032000, 1}, {0x0c0320ff, 1}, {0x0c031000, 0}, {0x0c030000, 0}, {0x0c032100, 0},
		{0x0c022000, 0}, {0x0c042000, 0}, {0x0d032000, 0}, {0x0b032000, 0},
	};
	for (const auto &c : cases) {
		struct pci_attach_record rec;
		memset(&rec, 0, sizeof(rec));
		rec.class_ = c.class_;
		KT_EXPECT_EQ(ehci_pci_ca.ca_match(nullptr, nullptr, &rec), c.want);
	}
}

// The first capability at the lowest and the highest offset it may take
// (0xf8: its control word is the space's last dword) is handed over.
KTEST(ehci_pci, a_capability_at_either_end_of_the_space_is_handed_over)
{
	static const uint32_t offsets[] = {0x40, 0xf8};
	for (uint32_t eecp : offsets) {
		TAILQ_INIT(&ehci_pci_alldevs);
		attach(0, 0, eecp);
		const char *out = usbenv_console();
		KT_EXPECT(!usbenv_has_line(out, "ehci0: broken extended capabilities ignored"));
		KT_EXPECT(usbenv_has_line(out, "ehci0: BIOS has given up ownership"));
		KT_EXPECT_EQ(legctl, 0u);
		KT_EXPECT_EQ(legsup & (BIOS_OWNED | OS_OWNED), 0u);
	}
	legsup_at = LEGSUP;
}

// Before anything else the attachment masks the controller's interrupts
// (USBINTR, at the operational registers' offset 8) and turns bus
// mastering on; the ids decide the AMD freeze workaround (0x4386 always,
// 0x4396 only beside an SB700 SMBus function, none here) and the
// dropped-interrupt rescan (AMD and VIA).
KTEST(ehci_pci, the_ids_decide_the_amd_workarounds)
{
	static const struct {
		pcireg_t id;
		bool freeze, rescan;
	} cases[] = {
		{0x43861002, true, true}, {0x43961002, false, true}, {0x43871002, false, true},
		{0x43851002, false, true}, {0x43861003, false, false}, {0x31041106, false, true},
		{0x00e01033, false, false},
	};
	for (const auto &c : cases) {
		TAILQ_INIT(&ehci_pci_alldevs);
		id = c.id;
		attach(0, 0);
		const char *out = usbenv_console();
		struct ehci_controller *sc = (struct ehci_controller *)softc;
		KT_EXPECT_EQ(usbenv_has_line(out, "ehci0: applying AMD SB600/SB700 USB freeze workaround"),
		    c.freeze);
		KT_EXPECT_EQ(misc, c.freeze ? 0x08000000u : 0u);
		KT_EXPECT_EQ(usbenv_has_line(out, "ehci0: dropped intr workaround enabled"), c.rescan);
		KT_EXPECT_EQ((sc->sc_flags & EHCIF_RESCAN_ACTIVE) != 0, c.rescan);
		KT_EXPECT_EQ(sc->sc_vendor_id, (uint16_t)c.id);
		KT_EXPECT_EQ(regs[OP + EHCI_USBINTR], 0);
		KT_EXPECT_EQ(regs[OP + EHCI_USBINTR + 1], 0);
		KT_EXPECT(command & PCI_COMMAND_MASTER_ENABLE);
	}
	id = 0x00e01033;
}

// The release number: before 2.0 the attachment stops after the interrupt
// (no hand-over, no init); 2.0 and numbers it does not know go on.
KTEST(ehci_pci, a_pre_2_0_release_stops_before_the_hand_over)
{
	static const struct {
		pcireg_t rev;
		bool stops;
		int usbrev;
	} cases[] = {
		{0x00, true, USBREV_UNKNOWN}, {0x10, true, USBREV_UNKNOWN}, {0x11, true, USBREV_UNKNOWN},
		{0x20, false, USBREV_2_0}, {0x12, false, USBREV_UNKNOWN}, {0x21, false, USBREV_UNKNOWN},
	};
	for (const auto &c : cases) {
		TAILQ_INIT(&ehci_pci_alldevs);
		usbrev = c.rev;
		attach(0, 0);
		const char *out = usbenv_console();
		struct ehci_controller *sc = (struct ehci_controller *)softc;
		KT_EXPECT_EQ(usbenv_has_line(out, "ehci0: pre-2.0 USB rev"), c.stops);
		KT_EXPECT_EQ(strstr(out, "ehci0: init failed, error=") != nullptr, !c.stops);
		KT_EXPECT_EQ(sc->sc_usbrev, c.usbrev);
		static access l[200];
		KT_EXPECT_EQ(legsup_accesses(l, 200) == 0, c.stops);
		KT_EXPECT_EQ(disestablished, c.stops ? 0 : 1);
	}
	usbrev = 0x20;
}

// An interrupt that cannot be mapped gives the window back (the release's
// walk first); one that cannot be established ends the attach there, with
// no hand-over and no init.
KTEST(ehci_pci, an_interrupt_failure_ends_the_attach)
{
	for (int k = 0; k < 2; k++) {
		TAILQ_INIT(&ehci_pci_alldevs);
		map_fails = k == 0;
		establish_fails = k == 1;
		attach(0, 0);
		const char *out = usbenv_console();
		KT_EXPECT_EQ(usbenv_has_line(out, "ehci0: couldn't map interrupt"), k == 0);
		KT_EXPECT_EQ(usbenv_has_line(out, "ehci0: couldn't establish interrupt at test line"),
		    k == 1);
		KT_EXPECT(strstr(out, "ehci0: init failed") == nullptr);
		KT_EXPECT(!usbenv_has_line(out, "ehci0: BIOS has given up ownership"));
		KT_EXPECT_EQ(disestablished, 0);
		KT_EXPECT_EQ(unmaps, k == 0 ? 1 : 0);
		// The firmware still owns the controller.
		KT_EXPECT_EQ(legsup & (BIOS_OWNED | OS_OWNED), BIOS_OWNED);
	}
	map_fails = establish_fails = false;
}

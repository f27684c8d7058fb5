// The EHCI attachment's steps before the core starts, over a function
// whose configuration words and capability registers the test holds: the
// firmware's hand-over through the legacy-support capability as the
// board's clock sees it, and the companions claimed by the count the
// controller gives.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/usb_pci.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

void	usbenv_boot(void);

// The attachment's quirk search looks for devices on the pci buses; here
// there are none.
struct cfdriver pci_cd = {{}, {}, nullptr, "pci", DV_BUS, 0, nullptr};

namespace {

constexpr int LEGSUP = 0x68;
constexpr pcireg_t BIOS_OWNED = 0x00010000, OS_OWNED = 0x01000000;

struct access {
	bool write;
	int reg;
	pcireg_t v;
	uint64_t ns;
};
access acc[256];
int nacc;
pcireg_t legsup, legctl;
int release_after;	// polls the firmware still answers owned; -1 for ever
int legsup_reads;
uint32_t hcsparams;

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
	if (reg == LEGSUP) {
		if ((legsup & OS_OWNED) && release_after >= 0 && ++legsup_reads > release_after)
			legsup &= ~BIOS_OWNED;
		return legsup;
	}
	return reg == LEGSUP + 4 ? legctl : 0;
}

void
conf_write(void *, pci_tag, int reg, pcireg_t v)
{
	note(true, reg, v);
	if (reg == LEGSUP)
		legsup = v;
	else if (reg == LEGSUP + 4)
		legctl = v;
}

struct pci_chipset_tag chipset = {
	nullptr, nullptr, nullptr, nullptr, nullptr, conf_read, conf_write, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, 0,
};

uint32_t
regs_read_4(void *, bus_space_handle_t, bus_size_t o)
{
	if (o == EHCI_HCCPARAMS)
		return LEGSUP << 8;
	return o == EHCI_HCSPARAMS ? hcsparams : 0;
}

struct bus_space regs;
struct device self;
struct ehci_controller sc;

void
fresh(uint32_t sparams)
{
	usbenv_boot();
	regs = mvsoc_bs_tag;
	regs.bs_r_4 = regs_read_4;
	hcsparams = sparams;
	memset(&sc, 0, sizeof(sc));
	memset(&self, 0, sizeof(self));
	strlcpy(self.dv_xname, "ehci0", sizeof(self.dv_xname));
	sc.sc_device = &self;
	sc.sc_regs_tag = &regs;
	nacc = 0;
	legsup_reads = 0;
	(void)usbenv_console();
}

} // namespace

KTEST(ehci_pci, the_firmware_hands_over_or_is_overruled_after_a_second)
{
	const struct {
		int release_after;
		int reads;		// of the capability after the request
		const char *line;	// printed, or null
	} cases[] = {
		{-1, 100, "ehci0: BIOS refuses to give up ownership, using force"},
		{3, 4, nullptr},
		{0, 1, nullptr},
	};
	for (const auto &c : cases) {
		fresh(0);
		release_after = c.release_after;
		legsup = 0x01 | BIOS_OWNED;
		legctl = 0x0000e03f;
		ehci_get_ownership(&sc, &chipset, 0);
		// The walk's read, the request, the polls, then what ends it.
		KT_ASSERT(nacc >= 2);
		KT_EXPECT(!acc[0].write && acc[0].reg == LEGSUP);
		KT_EXPECT(acc[1].write && acc[1].reg == LEGSUP && acc[1].v == (0x01 | BIOS_OWNED | OS_OWNED));
		int i = 2, polls = 0;
		for (; i < nacc && !acc[i].write && acc[i].reg == LEGSUP; i++, polls++) {
			// Each poll comes about 10 ms after the one before.
			if (polls > 0) {
				const uint64_t gap = acc[i].ns - acc[i - 1].ns;
				KT_EXPECT(gap >= 10000000 && gap < 10500000);
			}
		}
		KT_EXPECT_EQ(polls, c.reads);
		const int forced = c.line != nullptr;
		KT_ASSERT(nacc == i + 1 + forced);
		if (forced)
			KT_EXPECT(acc[i].write && acc[i].reg == LEGSUP && acc[i].v == 0);
		// The firmware's SMI enables go off either way.
		KT_EXPECT(acc[nacc - 1].write && acc[nacc - 1].reg == LEGSUP + 4 && acc[nacc - 1].v == 0);
		KT_EXPECT_EQ(legctl, 0u);
		const char *out = usbenv_console();
		if (c.line != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.line));
		else
			KT_EXPECT(strstr(out, "refuses") == nullptr);
	}
}

KTEST(ehci_pci, companions_are_claimed_up_to_the_controllers_count)
{
	// Device 3's functions 0 and 1 unclaimed, function 2 claimed by an
	// earlier controller; device 4's function 0 belongs elsewhere.
	struct device dv[4];
	struct usb_pci up[4];
	const int where[4][3] = {{3, 0, 0}, {4, 0, 0}, {3, 1, 0}, {3, 2, 1}};
	const struct {
		uint32_t ncc;
		int claimed;
	} cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 2}};
	for (const auto &c : cases) {
		fresh(c.ncc << 12);
		TAILQ_INIT(&ehci_pci_alldevs);
		for (int i = 0; i < 4; i++) {
			memset(&up[i], 0, sizeof(up[i]));
			up[i].device = where[i][0];
			up[i].function = where[i][1];
			up[i].claimed = where[i][2];
			up[i].usb = &dv[i];
			TAILQ_INSERT_TAIL(&ehci_pci_alldevs, &up[i], next);
		}
		struct pci_attach_record pa;
		memset(&pa, 0, sizeof(pa));
		pa.device = 3;
		pa.function = 3;
		ehci_pci_claim_companions(&sc, &pa);
		KT_EXPECT_EQ(sc.sc_companions, c.claimed);
		KT_EXPECT(sc.sc_companion_dev[0] == &dv[0]);
		if (c.claimed == 2)
			KT_EXPECT(sc.sc_companion_dev[1] == &dv[2]);
		KT_EXPECT_EQ(up[0].claimed, 1);
		KT_EXPECT_EQ(up[1].claimed, 0);
		KT_EXPECT_EQ(up[2].claimed, c.claimed == 2 ? 1 : 0);
	}
	TAILQ_INIT(&ehci_pci_alldevs);
}

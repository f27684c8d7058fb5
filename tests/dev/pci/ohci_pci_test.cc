// The OHCI attachment over a stand-in function whose configuration words
// and registers the test holds: an attach that fails at any step gives
// back what it took, and a detach after it (the card or its bridge going
// away) finds nothing more to give back.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/usb_pci.h"
#include "dev/usb/ohcireg.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"

void	usbenv_boot(void);
extern struct cfattach ohci_pci_ca;

namespace {

constexpr int BAR = 0x10;
constexpr bus_addr_t WINDOW = 0xe0000000;

// The two configuration words the attachment can change. Other registers read as 0 and drop
// writes.
pcireg_t bar, command;
uint32_t revision;
bool map_refused, intr_refused;
// Takes and releases are counted separately, so a double release shows up as a surplus and not as
// a harmless repeat.
int established, disestablished, mapped, unmapped;

pcireg_t
conf_read(void *, pci_tag, int reg)
{
	switch (reg) {
	case PCI_COMMAND_STATUS_REG:
		return command;
	case BAR:
		return bar;
	}
	return 0;
}

void
conf_write(void *, pci_tag, int reg, pcireg_t v)
{
	// The low 12 bits of the BAR are fixed at zero, so a sizing write of 0xffffffff reads back
	// 0xfffff000, which means 0x1000 bytes. The address has to be written back afterwards, or
	// win_map refuses it.
	if (reg == PCI_COMMAND_STATUS_REG)
		command = v;
	else if (reg == BAR)
		bar = v & ~0xfffu;	// a 4 KiB memory window
}

int
intr_map(const struct pci_attach_record *, pci_intr_handle *ih)
{
	*ih = 1;
	// Non-zero means failure. The handle is filled in either way.
	return map_refused ? 1 : 0;
}

const char *
intr_string(void *, pci_intr_handle)
{
	return "test line";
}

void *
intr_establish(void *, pci_intr_handle, int, int (*)(void *), void *)
{
	// A refusal returns null before the count, so established holds only handlers that must be
	// released later.
	if (intr_refused)
		return nullptr;
	established++;
	// Any non-null pointer serves as the cookie; intr_disestablish ignores it.
	return &established;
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

int
win_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = 0;
	// Only the address the test put in the BAR can be mapped. The handle is 0, and r4 and w4 look
	// at the offset alone.
	if (a != WINDOW)
		return 1;
	mapped++;
	return 0;
}

void
win_unmap(void *, bus_space_handle_t, bus_size_t)
{
	unmapped++;
}

uint32_t r4(void *, bus_space_handle_t, bus_size_t o) { return o == OHCI_REVISION ? revision : 0; }
uint32_t disabled;	// what was last written to the interrupt-disable register
void
w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	if (o == OHCI_INTERRUPT_DISABLE)
		disabled = v;
}

struct bus_space window;
struct device self;
// Stands in for the private data autoconfiguration would allocate. The size is checked against
// ca_devsize before each attach.
alignas(16) char softc[16384];
struct pci_attach_record pa;

} // namespace

KTEST(ohci_pci, a_detach_after_a_failed_attach_gives_back_nothing_twice)
{
	// Each row breaks a later step than the one before: memory decoding off, interrupt mapping
	// refused, handler refused, revision not accepted. Only the first stops before the registers
	// are mapped, hence its 0 in the last column.
	const struct {
		pcireg_t command;
		bool map_refused, intr_refused;
		uint32_t revision;
		const char *line;
		int mapped;
	} cases[] = {
		{0, false, false, 0x10, "ohci0: memory access is disabled", 0},
		{PCI_COMMAND_MEM_ENABLE, true, false, 0x10, "ohci0: couldn't map interrupt", 1},
		{PCI_COMMAND_MEM_ENABLE, false, true, 0x10, "ohci0: couldn't establish interrupt at test line", 1},
		{PCI_COMMAND_MEM_ENABLE, false, false, 0x20, "ohci0: unsupported OHCI revision", 1},
	};
	for (const auto &c : cases) {
		usbenv_boot();
		TAILQ_INIT(&ehci_pci_alldevs);
		// Starts from the platform's tag so that the operations not replaced below still work.
		window = mvsoc_bs_tag;
		window.bs_map = win_map;
		window.bs_unmap = win_unmap;
		window.bs_r_4 = r4;
		window.bs_w_4 = w4;
		// Set again for every row, since the previous attach wrote to both words through
		// conf_write.
		bar = (pcireg_t)WINDOW;
		command = c.command;
		revision = c.revision;
		map_refused = c.map_refused;
		intr_refused = c.intr_refused;
		established = disestablished = mapped = unmapped = 0;
		disabled = 0;

		// A larger softc would make the attach write past the buffer.
		KT_ASSERT(ohci_pci_ca.ca_devsize <= sizeof(softc));
		memset(softc, 0, sizeof(softc));
		memset(&self, 0, sizeof(self));
		strlcpy(self.dv_xname, "ohci0", sizeof(self.dv_xname));
		self.dv_flags = DVF_ACTIVE;
		self.dv_private = softc;
		memset(&pa, 0, sizeof(pa));
		pa.pc = &chipset;
		pa.memt = &window;
		pa.iot = &window;
		pa.dmat = &tsup_dma_tag;
		pa.flags = PCI_ATTACH_MEM;
		// Vendor in the low half, product in the high half. The class word below reads as class
		// 0x0c, subclass 0x03, interface 0x10.
		pa.id = 0x00351033;
		pa.class_ = 0x0c031000;
		pa.tag = 3 << 11;
		pa.device = 3;
		(void)usbenv_console();
		ohci_pci_ca.ca_attach(nullptr, &self, &pa);

		KT_EXPECT(usbenv_has_line(usbenv_console(), c.line));
		// Once its registers are mapped the controller is quiet and may
		// master the bus.
		KT_EXPECT_EQ(disabled, c.mapped ? (uint32_t)OHCI_ALL_INTRS : 0u);
		// command holds whatever the attach wrote back, so the enable bit can be tested here
		// directly.
		KT_EXPECT_EQ((command & PCI_COMMAND_MASTER_ENABLE) != 0, c.mapped != 0);
		KT_EXPECT_EQ(mapped, c.mapped);
		KT_EXPECT_EQ(unmapped, c.mapped);
		// Compared with established and not with a fixed number, because only some rows get as far
		// as installing a handler.
		KT_EXPECT_EQ(disestablished, established);
		// A record left on this list would point into softc, which the next row clears.
		KT_EXPECT(TAILQ_EMPTY(&ehci_pci_alldevs));

		// The same softc goes to detach as the failed attach left it. Detach has to succeed and
		// leave the counters where they were, so it must be able to tell what was already
		// released.
		KT_EXPECT_EQ(ohci_pci_ca.ca_detach(&self, 0), 0);
		KT_EXPECT_EQ(unmapped, c.mapped);
		KT_EXPECT_EQ(disestablished, established);
		KT_EXPECT(TAILQ_EMPTY(&ehci_pci_alldevs));
	}
}

// OHCI by its programming interface only: USB controllers of other
// interfaces and other classes are not taken.
KTEST(ohci_pci, only_the_ohci_interface_of_usb_matches)
{
	// Each refused row changes one field: 0x0c032000 the interface, 0x0c021000 the subclass,
	// 0x0d031000 the class. 0x0c0310ff changes only the revision byte, which must not matter.
	static const struct {
		pcireg_t class_;
		int want;
	} cases[] = {
		{0x0c031000, 1}, {0x0c0310ff, 1}, {0x0c032000, 0}, {0x0c030000, 0}, {0x0c031100, 0},
		{0x0c021000, 0}, {0x0c041000, 0}, {0x0d031000, 0}, {0x0b031000, 0},
	};
	for (const auto &c : cases) {
		struct pci_attach_record rec;
		// With the rest of the record zero, the class word alone can decide the match.
		memset(&rec, 0, sizeof(rec));
		rec.class_ = c.class_;
		KT_EXPECT_EQ(ohci_pci_ca.ca_match(nullptr, nullptr, &rec), c.want);
	}
}

// A bounded fuzz run: random configuration spaces (header types, BARs,
// capability chains, ROMs) through bus configuration, enumeration,
// capability search and the dump. Nothing crashes, no access leaves the
// 256 bytes, every walk ends.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/extent.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pci_env.h"

namespace {

constexpr int ITERATIONS = 300;

// Must not be zero: the shifts and exclusive-ors in next would then return zero for ever.
uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

int found;

// Returning 0 tells the enumeration to carry on, so every function is visited.
int
count(const struct pci_attach_record *)
{
	found++;
	return 0;
}

void
random_function(int parent, int dev, int fn)
{
	// These go to functions that are not bridges, so 0x01 and 0x81 claim a bridge's layout falsely
	// and 0x02 upward name other or undefined layouts. The top bit says multi-function.
	static const uint8_t headers[] = {0x00, 0x80, 0x01, 0x81, 0x02, 0x03, 0x7f, 0xff};
	const bool bridge = next() % 5 == 0;
	const int h = bridge ? (int)tpci_fn(parent, next() % 2 ? TPCI_BRIDGE : TPCI_BRIDGE_IO16,
				  dev, fn)
			     : tpci_dev(parent, dev, fn, next() | 1, next(),
				  headers[next() % __arraycount(headers)]);
	if (!bridge) {
		// BARs of random kinds and sizes, a 64-bit one taking two.
		for (int reg = 0x10; reg < 0x28;) {
			const unsigned kind = next() % 6;
			// Kind 5 leaves a hole in the BARs. A 64-bit BAR at 0x24 is skipped too, as its upper
			// word would fall at 0x28, outside the BAR area.
			if (kind == 5 || (kind == TPCI_BAR_MEM64 && reg == 0x24)) {
				reg += 4;
				continue;
			}
			// The ROM register is at 0x30 whichever slot was being drawn, and that slot stays
			// empty. Sizes run from 2 KiB to 256 KiB.
			if (kind == TPCI_BAR_ROM) {
				tpci_bar(h, 0x30, TPCI_BAR_ROM, 11 + (int)(next() % 8));
				reg += 4;
				continue;
			}
			// I/O BARs span 4 to 256 bytes, memory BARs 16 bytes to 8 MiB.
			const int log2 = kind == TPCI_BAR_IO ? 2 + (int)(next() % 7)
							     : 4 + (int)(next() % 20);
			tpci_bar(h, reg, kind, log2, next() % 2);
			reg += kind == TPCI_BAR_MEM64 ? 8 : 4;
		}
		tpci_poke(h, PCI_INTERRUPT_REG, next());
	}
	// A capability area of random bytes, its head anywhere, sometimes
	// a well-formed entry or a loop in it.
	for (int off = 0x40; off < 0x100; off += 4)
		tpci_poke(h, off, next());
	const uint32_t st = tpci_peek(h, PCI_COMMAND_STATUS_REG);
	tpci_poke(h, PCI_COMMAND_STATUS_REG, next() % 4 ? st | PCI_STATUS_CAPLIST_SUPPORT : st);
	// One time in three the head is an aligned offset from 0x40 to 0xfc. Otherwise it is any byte,
	// so it may be unaligned or point into the standard header.
	const uint32_t head = next() % 3 == 0 ? 0x40 + 4 * (next() % 48) : next() & 0xff;
	tpci_poke(h, PCI_CAPLISTPTR_REG, head);
	// Sets the next pointer of the entry at 0x40 to 0x40 itself, a loop that a capability walk has
	// to break out of.
	if (next() % 4 == 0)
		tpci_poke(h, 0x40, (tpci_peek(h, 0x40) & 0xffff00ff) | 0x4000);
}

} // namespace

KTEST(pci_fuzz, random_configuration_spaces_never_crash_or_loop)
{
	rng = ktest_seed(rng);
	pci_env_boot();
	static struct pci_softc sc;
	int configured = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		(void)hw_test_hook("pci.reset", 0);
		const int n = 1 + (int)(next() % 6);
		// Everything goes on the root bus, so a bridge drawn here has nothing behind it.
		for (int i = 0; i < n; i++)
			random_function(0, (int)(next() % 16), (int)(next() % 8));

		// New extents for every tree, so space taken by one cannot make the next run out.
		struct extent *io = extent_create("pciio", 0x1000, TPCI_IO_SIZE - 1, nullptr, 0, 0);
		struct extent *mem = extent_create("pcimem", TPCI_MEM_PCI,
		    TPCI_MEM_PCI + TPCI_MEM_SIZE - 1, nullptr, 0, 0);
		const int r = pci_configure_bus(&tpci_chipset, io, mem, nullptr, 0, 32);
		extent_destroy(io);
		extent_destroy(mem);
		// Refusing a tree is a valid outcome; only another value counts as a failure.
		KT_EXPECT(r == 0 || r == 1 || r == -1);
		configured += r == 0;

		memset(&sc, 0, sizeof(sc));
		sc.pc = &tpci_chipset;
		sc.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
		sc.maxndevs = 32;
		static const int any[2] = {-1, -1};
		found = 0;
		KT_EXPECT_EQ(pci_enumerate_bus(&sc, any, count, nullptr), 0);
		for (int b = 0; b < 4; b++) {
			for (int d = 0; d < 16; d++) {
				for (int f = 0; f < 8; f++) {
					const pci_tag tag = tpci_tag(b, d, f);
					// All ones is also what hb_conf_read gives for a cycle nobody answered, so
					// empty slots are passed over here.
					if (PCI_VENDOR(tpci_read(tag, PCI_ID_REG)) == 0xffff)
						continue;
					int off;
					pcireg_t v;
					for (int id = 0; id < 0x14; id++)
						(void)pci_get_capability(&tpci_chipset, tag, id, &off, &v);
					int state;
					(void)pci_get_powerstate(&tpci_chipset, tag, &state);
					// The capture buffer drops text once full, so it is emptied before each dump.
					pci_env_console_reset();
					pci_conf_print(&tpci_chipset, tag, nullptr);
				}
			}
		}
		// Checked after each tree, so a stray access is reported in the iteration that made it.
		KT_EXPECT_EQ(tpci_bad_offsets, 0);
	}
	char note[64];
	snprintf(note, sizeof(note), "pci_fuzz: %d of %d trees configured", configured, ITERATIONS);
	hw_test_note(note);
	// The draw configures some trees and refuses others.
	KT_EXPECT(configured > 0);
	// Together the two bounds show that both the success and the refusal paths were exercised.
	KT_EXPECT(configured < ITERATIONS);
}

// The PCI user device through its entry points: validation before any
// configuration cycle, write access, bus information, mappings for the
// superuser only, and units that do not exist.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciio.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_proc.h"
#include "tests/dev/pci/pci_env.h"

namespace {

// Vendor in the low half and product in the high half, as the first configuration dword holds
// them: ID(0x1234, 0x0001) is 0x00011234.
constexpr pcireg_t ID(pcireg_t vendor, pcireg_t product) { return product << 16 | vendor; }

const dev_t unit0 = makedev(38, 0);

} // namespace

KTEST(pci_usrreq, configuration_requests_are_checked_before_any_cycle)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	(void)tpci_dev(br, 4, 2, ID(0x1234, 0x0002), 0xff000000, 0x80);
	int r;
	// Attaching runs the configuration pass, which numbers the bus behind the bridge 1. The model
	// tree must be complete by now, and both the bus 1 row below and the later request on minor 1
	// rely on that number.
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM, true, &r) != nullptr);
	KT_ASSERT_EQ(pciopen(unit0, FREAD, 0, nullptr), 0);

	static const struct {
		uint32_t bus, dev, fn, off;
		// A nonzero error makes the row's value irrelevant, as the loop then checks that nothing
		// was read.
		int error;
		pcireg_t value;
	} reads[] = {
	    {0, 1, 0, 0, 0, ID(0x1234, 0x0001)},
	    {1, 4, 2, 0, 0, ID(0x1234, 0x0002)},	// any bus the chipset reaches
	    {0, 1, 8, 0, EINVAL, 0},
	    {0, 1, 0, 2, EINVAL, 0},
	    {256, 1, 0, 0, EINVAL, 0},
	    {0, 32, 0, 0, EINVAL, 0},
	    {0, 1, 0, 0x100, EINVAL, 0},	// would reach into the function field
	    {0, 5, 0, 0, 0, 0xffffffff},	// nobody there
	    // Each field at its last value still passes.
	    {0, 1, 0, 0xfc, 0, 0x1234abcd},
	    {0, 31, 0, 0, 0, 0xffffffff},
	    {0, 1, 7, 0, 0, 0xffffffff},
	    {255, 1, 0, 0, 0, 0xffffffff},
	    {0, 1, 0, 0xfd, EINVAL, 0},
	};
	// The 0xfc row expects this pattern, so it has to be in place before the loop.
	tpci_poke(h, 0xfc, 0x1234abcd);
	for (const auto &c : reads) {
		// The filler value shows whether the request wrote its result: a refused read must leave
		// it, a successful one must replace it, even with all ones for an absent function.
		struct pci_bdf_conf_req req = {c.bus, c.dev, c.fn, c.off, 0x5a5a5a5a};
		// Taken anew for each row, because the successful reads run cycles of their own.
		const int64_t cycles = hw_test_hook("pci.cycles", 0);
		KT_EXPECT_EQ(pciioctl(unit0, PCI_IOCTL_BDF_CONF_READ, &req, FREAD, nullptr), c.error);
		if (c.error != 0) {
			KT_EXPECT_EQ(hw_test_hook("pci.cycles", 0), cycles);
			KT_EXPECT_EQ(req.value, 0x5a5a5a5au);
		} else {
			KT_EXPECT_EQ(req.value, c.value);
		}
	}

	// Writing needs the descriptor opened for writing; validation first.
	struct pci_bdf_conf_req w = {0, 1, 0, PCI_INTERRUPT_REG, 0x0000000b};
	const int64_t writes = tpci_writes(h);
	KT_EXPECT_EQ(pciioctl(unit0, PCI_IOCTL_BDF_CONF_WRITE, &w, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(tpci_writes(h), writes);
	// Function 9 is out of range and the descriptor is still read-only, so EINVAL here instead of
	// EBADF proves the order of the two checks.
	w.function = 9;
	KT_EXPECT_EQ(pciioctl(unit0, PCI_IOCTL_BDF_CONF_WRITE, &w, FREAD, nullptr), EINVAL);
	w.function = 0;
	KT_EXPECT_EQ(pciioctl(unit0, PCI_IOCTL_BDF_CONF_WRITE, &w, FREAD | FWRITE, nullptr), 0);
	KT_EXPECT_EQ(tpci_peek(h, PCI_INTERRUPT_REG) & 0xff, 0x0bu);

	// 99 is neither expected answer, so both fields must have been filled in.
	struct pci_bus_info_req bi = {99, 99};
	KT_EXPECT_EQ(pciioctl(unit0, PCI_IOCTL_BUS_INFO, &bi, FREAD, nullptr), 0);
	KT_EXPECT_EQ(bi.bus_number, 0u);
	KT_EXPECT_EQ(bi.max_devices, 32u);
	struct pci_bus_info_req bi1 = {99, 99};
	// The minor selects the bus: minor 1 answers for the one behind the bridge.
	KT_EXPECT_EQ(pciioctl(makedev(38, 1), PCI_IOCTL_BUS_INFO, &bi1, FREAD, nullptr), 0);
	KT_EXPECT_EQ(bi1.bus_number, 1u);
	// This request belongs to pci_devioctl, which takes a tag; the user device does not know it.
	KT_EXPECT_EQ(pciioctl(unit0, PCI_IOCTL_CONF_READ, &bi, FREAD, nullptr), ENOTTY);

	// A minor without a unit.
	KT_EXPECT_EQ(pciopen(makedev(38, 7), FREAD, 0, nullptr), ENXIO);
}

KTEST(pci_usrreq, driver_configuration_access_passes_on_what_it_does_not_know)
{
	// No bus is attached in this test, since pci_devioctl is given the chipset and tag directly.
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	const pci_tag tag = tpci_tag(0, 1, 0);
	struct pci_conf_req r = {PCI_ID_REG, 0};
	KT_EXPECT_EQ(pci_devioctl(&tpci_chipset, tag, PCI_IOCTL_CONF_READ, &r, FREAD, nullptr), 0);
	KT_EXPECT_EQ(r.value, ID(0x1234, 0x0001));
	r = {PCI_INTERRUPT_REG, 0x0c};
	KT_EXPECT_EQ(pci_devioctl(&tpci_chipset, tag, PCI_IOCTL_CONF_WRITE, &r, FREAD, nullptr), EBADF);
	// FWRITE alone is enough; read access is not required for a write.
	KT_EXPECT_EQ(pci_devioctl(&tpci_chipset, tag, PCI_IOCTL_CONF_WRITE, &r, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(tpci_peek(h, PCI_INTERRUPT_REG) & 0xff, 0x0cu);
	KT_EXPECT_EQ(pci_devioctl(&tpci_chipset, tag, PCI_IOCTL_BUS_INFO, &r, FREAD, nullptr),
	    EPASSTHROUGH);
}

KTEST(pci_usrreq, mappings_are_for_the_superuser_with_the_windows_flags)
{
	pci_env_boot();
	tsup_proc_start(true);
	// An ATI aperture of 16 MB is split in two prefetchable halves.
	const int ati = tpci_dev(0, 1, 0, ID(0x1002, 0x5159), 0x03000000);
	tpci_bar(ati, 0x10, TPCI_BAR_MEM32, 24, true);
	const int other = tpci_dev(0, 2, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(other, 0x10, TPCI_BAR_MEM32, 12);
	int r;
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM, true, &r) != nullptr);
	KT_ASSERT_EQ(r, 0);
	// The low four bits of a memory register hold its type and prefetchable flag, not address.
	const off_t aperture = tpci_peek(ati, 0x10) & ~0xfu;
	const off_t plain = tpci_peek(other, 0x10) & ~0xfu;
	static const struct {
		off_t base_of;	// 0: the aperture, 1: the other function's window
		off_t at;
		int flags;
	} cases[] = {
	    {0, 0x10, 6},
	    {0, 0x800010, 6},
	    {0, 0x7ff800, 0},	// the gap between the halves
	    {1, 0x10, 0},
	};
	for (const auto &c : cases) {
		// Reset for each case, so flags left by the previous mapping cannot satisfy the check.
		tpci_mmap_flags = -1;
		const off_t off = (c.base_of == 0 ? aperture : plain) + c.at;
		// The result is a page number, so the offset within the page drops out: 0x80800010 gives
		// 0x80800.
		KT_EXPECT_EQ(pcimmap(unit0, off, 1), (paddr_t)(off >> 12));
		KT_EXPECT_EQ(tpci_mmap_flags, c.flags);
	}
	struct proc *user = tsup_proc_spawn(&proc0, 1000, 1000, "user");
	// The mappings that must succeed come before this switch, as later calls run as the ordinary
	// user.
	tsup_proc_become(user);
	tpci_mmap_flags = -1;
	KT_EXPECT_EQ(pcimmap(unit0, aperture, 1), (paddr_t)-1);
	// Still -1: the refusal came before any flags were passed down.
	KT_EXPECT_EQ(tpci_mmap_flags, -1);
}

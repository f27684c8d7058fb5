// The PCI attachment on a configuration space of the test's own, the IOC
// model's register window behind its memory BAR at 0x14: which products
// match, the 1030 quirk by revision, the command and ROM registers, and
// each way the attachment stops before or after bring-up.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "common/lib/libprop/proplib.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/ic/mptvar.h"
#include "kern/subr_prf.h"
#include "tests/dev/ic/mpt/mpt_env.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

extern struct cfattach mpt_pci_ca;

namespace {

constexpr pcireg_t
id(uint32_t vendor, uint32_t product)
{
	// The product goes in the upper half as in the PCI ID register, so id(0x1000, 0x0030) is
	// 0x00301000.
	return product << 16 | vendor;
}

constexpr int QUIRK_REG = 0x68;

// 256 bytes of configuration space as 32-bit words, indexed by register offset / 4. The attach
// test refills it for each case, as c_write changes it in place.
pcireg_t cfg[64];
// Type bits c_write puts in the size mask for 0x14; they have to agree with the BAR value the case
// stores in cfg.
pcireg_t bar14_type;
bool intr_maps, intr_refused;
int intr_established;

pcireg_t
c_read(void *, pci_tag, int reg)
{
	return cfg[reg / 4];
}

// A sizing write of all ones stores the mask instead, which the next c_read returns: 0xffff0000
// plus the type bits for a 64 KiB window. The address is gone from cfg until it is written back.
// Other writes are stored unchanged.
void
c_write(void *, pci_tag, int reg, pcireg_t v)
{
	// The window at 0x14 sizes as 64 KiB of its type; 0x10 is an I/O
	// window of 256 bytes.
	if (v == 0xffffffffu && reg == PCI_MAPREG_START + 4)
		v = bar14_type == PCI_MAPREG_TYPE_IO ? (~0xffu | bar14_type) :
		    (~0xffffu | bar14_type);
	else if (v == 0xffffffffu && reg == PCI_MAPREG_START)
		v = ~0xffu | PCI_MAPREG_TYPE_IO;
	cfg[reg / 4] = v;
}

int
c_intr_map(const struct pci_attach_record *, pci_intr_handle *ih)
{
	*ih = 5;
	return intr_maps ? 0 : 1;
}

const char *
c_intr_string(void *, pci_intr_handle)
{
	return "irq 5";
}

// The handler is dropped, so no interrupt arrives this way. The counter's address serves only as a
// non-null cookie.
void *
c_intr_establish(void *, pci_intr_handle, int, int (*)(void *), void *)
{
	if (intr_refused)
		return nullptr;
	intr_established++;
	return &intr_established;
}

struct bus_space memt, iot;

// The handle is the bus address itself, which lets the attach test compare sc_sh with
// MPT_ENV_BASE.
int
c_bs_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

struct mpt_softc sc;
struct device dev;

} // namespace

KTEST(mpt_pci, the_products_that_match)
{
	static const uint16_t products[] = {0x0030, 0x0620, 0x0621, 0x0622, 0x0623, 0x0624,
		0x0625, 0x0626, 0x0628, 0x0642, 0x0640, 0x0050, 0x005C, 0x0056, 0x0057, 0x005E,
		0x005A, 0x0054, 0x0055, 0x0058, 0x0059};
	for (uint16_t p : products) {
		struct pci_attach_record pa = {};
		pa.id = id(0x1000, p);
		KT_EXPECT_EQ(mpt_pci_ca.ca_match(nullptr, nullptr, &pa), 1);
	}
	// Two unlisted products of the right vendor, then a listed product under another vendor: both
	// halves of the ID must count.
	const pcireg_t others[] = {id(0x1000, 0x0060), id(0x1000, 0x000f), id(0x1001, 0x0030)};
	for (pcireg_t o : others) {
		struct pci_attach_record pa = {};
		pa.id = o;
		KT_EXPECT_EQ(mpt_pci_ca.ca_match(nullptr, nullptr, &pa), 0);
	}
}

KTEST(mpt_pci, attach_on_a_configuration_space)
{
	prop_kern_init();
	constexpr pcireg_t MEM32 = PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT;
	// Revisions 7 and 8 sit on either side of the quirk's limit. The last three rows fail one step
	// each: register mapping, interrupt mapping, interrupt establishment.
	const struct {
		u_int revision;
		pcireg_t bar14;
		bool intr, refuse;
		const char *line;	// the console shows it
		bool quirk;		// "applying 1030 quirk" and register 0x68 masked
		bool up;		// brought up: the scsibus attached
	} cases[] = {
		{8, MEM32, true, false, "mpt0: interrupting at irq 5\n", false, true},
		{7, MEM32, true, false, "mpt0: applying 1030 quirk\n", true, true},
		{0, MEM32, true, false, "mpt0: interrupting at irq 5\n", true, true},
		{8, PCI_MAPREG_TYPE_IO, true, false, "mpt0: unable to map device registers\n", false,
		    false},
		{8, MEM32, false, false, "mpt0: unable to map interrupt\n", false, false},
		{8, MEM32, true, true, "mpt0: unable to establish interrupt at irq 5\n", false, false},
	};
	for (const auto &c : cases) {
		struct bus_space *regs = mpt_env_model();
		// A copy, so that replacing bs_map leaves the model's own bus_space as it was while its
		// register accessors are kept.
		memt = *regs;
		memt.bs_map = c_bs_map;
		iot.bs_map = c_bs_map;
		memset(cfg, 0, sizeof(cfg));
		cfg[0] = id(0x1000, 0x0030);
		cfg[2] = 0x01000000u | c.revision;
		// Bus mastering starts off and the ROM decode, below, starts on, so the checks after
		// attach see changes the attachment made.
		cfg[PCI_COMMAND_STATUS_REG / 4] = PCI_COMMAND_MEM_ENABLE;
		cfg[PCI_MAPREG_START / 4] = 0xe000 | PCI_MAPREG_TYPE_IO;
		bar14_type = c.bar14;
		cfg[PCI_MAPREG_START / 4 + 1] =
		    c.bar14 == PCI_MAPREG_TYPE_IO ? (0xe100 | c.bar14) : (MPT_ENV_BASE | c.bar14);
		cfg[PCI_MAPREG_ROM / 4] = 0xfff00000u | PCI_MAPREG_ROM_ENABLE;
		// Nearly all ones shows which bits the quirk clears: 0xfffffffe becomes 0x008ffffe. Bit 0
		// starts clear and must stay so, which tells masking from storing a constant.
		cfg[QUIRK_REG / 4] = 0xfffffffeu;
		intr_maps = c.intr;
		intr_refused = c.refuse;
		intr_established = 0;
		static struct pci_chipset_tag pc;
		pc = {};
		pc.conf_read = c_read;
		pc.conf_write = c_write;
		pc.intr_map = c_intr_map;
		pc.intr_string = c_intr_string;
		pc.intr_establish = c_intr_establish;
		struct pci_attach_record pa = {};
		pa.iot = &iot;
		pa.memt = &memt;
		pa.pc = &pc;
		pa.dmat = &tsup_dma_tag;
		pa.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
		pa.id = cfg[0];
		pa.class_ = cfg[2];
		memset(&sc, 0, sizeof(sc));
		dev = {};
		strlcpy(dev.dv_xname, "mpt0", sizeof(dev.dv_xname));
		dev.dv_private = &sc;
		dev.dv_properties = prop_dictionary_create();
		// Cleared for each case, or a bus left by an earlier successful attach would pass for this
		// one's.
		mpt_env_bus = nullptr;
		mpt_env_console_start();
		mpt_pci_ca.ca_attach(nullptr, &dev, &pa);
		v_putc = nullptr;
		// The comparison runs only once the search has failed, so it fails too, and reports the
		// console's text.
		if (!mpt_env_console_has(c.line))
			KT_EXPECT_STREQ(mpt_env_console(), c.line);
		KT_EXPECT_EQ(mpt_env_console_has("applying 1030 quirk"), c.quirk);
		KT_EXPECT_EQ(cfg[QUIRK_REG / 4], c.quirk ? 0x008ffffeu : 0xfffffffeu);
		// The I/O BAR case stops before the command and ROM registers are touched; the two
		// interrupt failures come later and leave both changed.
		const bool mapped = c.bar14 != PCI_MAPREG_TYPE_IO;
		KT_EXPECT_EQ((cfg[PCI_COMMAND_STATUS_REG / 4] & PCI_COMMAND_MASTER_ENABLE) != 0,
		    mapped);
		KT_EXPECT_EQ((cfg[PCI_MAPREG_ROM / 4] & PCI_MAPREG_ROM_ENABLE) == 0, mapped);
		KT_EXPECT_EQ(intr_established, c.intr && !c.refuse && mapped ? 1 : 0);
		KT_EXPECT_EQ(mpt_env_bus != nullptr, c.up);
		if (c.up) {
			KT_EXPECT_EQ(sc.sc_sh, (bus_space_handle_t)MPT_ENV_BASE);
			KT_EXPECT_EQ(sc.sc_dmat, &tsup_dma_tag);
			KT_EXPECT(sc.is_scsi);
		}
	}
}

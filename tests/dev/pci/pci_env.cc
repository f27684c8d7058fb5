/*
 * Boots enough of the kernel to attach a PCI bus over the simulated host bridge, and gives tests
 * the means to build and inspect the tree below it. pci_env_boot comes first: it registers the
 * drivers and captures the console. The test then makes functions through the hook wrappers, and
 * pci_env_attach optionally assigns resources and attaches the bus. Configuration accesses by the
 * kernel and by the tests take the same path, through cycle_address to the host's address and data
 * registers. Results come back in globals such as tfn_log, tfn_last and the console buffer.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/extent.h"
#include "sys/reboot.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "sys/pmf.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/dev/pci/pci_env.h"

int tpci_maxdevs = 32;
// pci_env_boot does not clear this, nor does it restore tpci_maxdevs or tpci_route.
int tpci_bad_offsets;
int tpci_route;
char tfn_log[512];
struct pci_attach_record tfn_last;
pcireg_t tfn_only_id;
unsigned tpci_delays[16];
int tpci_ndelays;

// Waits are recorded, and take their time on the machine's clock.
void
delay(unsigned int us)
{
	// Delays after the sixteenth go unrecorded but still pass on the clock.
	if (tpci_ndelays < 16)
		tpci_delays[tpci_ndelays++] = us;
	// Widened before multiplying: 5,000,000 us is 5,000,000,000 ns, more than 32 bits hold.
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

// Offsets in the host's registers. A configuration cycle writes its address to CCAR and then moves
// the data through CCDR; XSR supplies the bridge's own bus number.
constexpr uint32_t ISR = 0x88, CCAR = 0xa4, CCDR = 0xac, XSR = 0xe4;

char console[16384];
size_t console_len;

void
console_putc(int c)
{
	// Carriage returns are dropped so that tests can search for plain lines. Text beyond the
	// buffer is lost, with the last byte kept for the terminator.
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

void
hb_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

int
hb_bus_maxdevs(void *, int)
{
	return tpci_maxdevs;
}

// Bus 1, device 2, function 3 gives 0x10000 | 0x1000 | 0x300 = 0x11300. The low 8 bits stay clear
// for the register offset that cycle_address adds.
pci_tag
hb_make_tag(void *, int b, int d, int f)
{
	return (pci_tag)(b << 16 | d << 11 | f << 8);
}

// The inverse of hb_make_tag. Callers may pass null for the parts they don't want.
void
hb_decompose_tag(void *, pci_tag tag, int *b, int *d, int *f)
{
	if (b != nullptr)
		*b = (int)(tag >> 16 & 0xff);
	if (d != nullptr)
		*d = (int)(tag >> 11 & 0x1f);
	if (f != nullptr)
		*f = (int)(tag >> 8 & 0x7);
}

// Type 0 on the bridge's own bus (devices 0-15), type 1 beyond it.
bool
cycle_address(pci_tag tag, int reg, uint32_t *addr)
{
	// Offsets such as 0x42 or 0x100 never reach the host. They are counted so that a test can
	// prove the kernel made no such access.
	if (reg < 0 || reg > 0xfc || (reg & 3) != 0) {
		tpci_bad_offsets++;
		return false;
	}
	uint32_t xsr = 0;
	(void)hw_reg_read(TPCI_REGS + XSR, 4, &xsr);
	// The bridge's bus number is in bits 8 to 15 of XSR; 0xff there is taken as bus 0.
	int own = (int)(xsr >> 8 & 0xff);
	if (own == 0xff)
		own = 0;
	int b, d, f;
	hb_decompose_tag(nullptr, tag, &b, &d, &f);
	// Bit 0 marks a type 1 cycle, which bridges pass on by bus number. Tag 0x11300 with register
	// 0x10 becomes 0x11311.
	if (b != own) {
		*addr = tag | 1 | (uint32_t)reg;
		return true;
	}
	if (d > 15)
		return false;
	*addr = 1u << (16 + d) | (uint32_t)d << 11 | (uint32_t)f << 8 | (uint32_t)reg;
	return true;
}

pcireg_t
hb_conf_read(void *, pci_tag tag, int reg)
{
	uint32_t addr, v;
	// An access that cannot be made reads as all ones, just like an empty slot.
	if (!cycle_address(tag, reg, &addr))
		return 0xffffffff;
	// CCAR and CCDR work as a pair. An interrupt handler making its own configuration access
	// between the two would change the address under this one.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	(void)hw_reg_write(TPCI_REGS + CCAR, 4, addr);
	if (hw_reg_read(TPCI_REGS + CCDR, 4, &v) != 0) {
		// A failed read is how an absent function shows itself during enumeration. The flags it
		// raised are written back to ISR, low five bits only, before the all-ones answer is given.
		uint32_t isr = 0;
		(void)hw_reg_read(TPCI_REGS + ISR, 4, &isr);
		(void)hw_reg_write(TPCI_REGS + ISR, 4, isr & 0x1f);
		v = 0xffffffff;
	}
	// Restores the caller's interrupt state, so a caller that already had them masked keeps them
	// masked.
	hw_cpsr_set_if(HW_PSR_I, s & HW_PSR_I);
	return v;
}

// Follows the same order and masking as hb_conf_read. A write that has no valid address is
// dropped.
void
hb_conf_write(void *, pci_tag tag, int reg, pcireg_t v)
{
	uint32_t addr;
	if (!cycle_address(tag, reg, &addr))
		return;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	(void)hw_reg_write(TPCI_REGS + CCAR, 4, addr);
	(void)hw_reg_write(TPCI_REGS + CCDR, 4, v);
	hw_cpsr_set_if(HW_PSR_I, s & HW_PSR_I);
}

int
hb_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ih)
{
	// Pin 0 means the function uses no interrupt, so there is nothing to map.
	if (pa->intrpin == 0)
		return 1;
	*ih = pa->intrpin;
	return 0;
}

// The host bridge: a root device offering "pcibus".
const struct cflocdesc pcibus_cl[] = {{"bus", "-1", -1}};
const struct cfiattrdata pcibus_iattr = {"pcibus", 1, pcibus_cl};
const struct cfiattrdata *const tpcihb_attrs[] = {&pcibus_iattr, nullptr};
struct cfdriver tpcihb_cd = {{}, {}, nullptr, "tpcihb", DV_DULL, 0, tpcihb_attrs};
// The count in pci_iattr below must equal the number of entries here, and the locator arrays in
// tables follow the same order.
const struct cflocdesc pci_cl[] = {{"device", "-1", -1}, {"function", "-1", -1}};
const struct cfiattrdata pci_iattr = {"pci", 2, pci_cl};
const struct cfiattrdata *const pci_attrs[] = {&pci_iattr, nullptr};
const struct cfiattrdata *const ppb_attrs[] = {&pcibus_iattr, nullptr};

int
hb_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
hb_attach(device_t, device_t, void *)
{
}

struct cfattach tpcihb_ca = {"tpcihb", {}, sizeof(struct device), 0, hb_match, hb_attach,
	nullptr, nullptr, nullptr, nullptr};

int
tfn_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	// Bridges are ppb's.
	if (PCI_CLASS(pa->class_) == PCI_CLASS_BRIDGE && PCI_SUBCLASS(pa->class_) == PCI_SUBCLASS_BRIDGE_PCI)
		return 0;
	// With tfn_only_id zero it takes everything except PCI-to-PCI bridges.
	return tfn_only_id == 0 || pa->id == tfn_only_id;
}

void
tfn_attach(device_t, device_t self, void *aux)
{
	(void)pmf_device_register(self, nullptr, nullptr);
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	tfn_last = *pa;
	// Appends to what earlier attaches left, so the log shows the order of enumeration. snprintf
	// cuts the entry short once the buffer is full.
	const size_t n = strlen(tfn_log);
	snprintf(tfn_log + n, sizeof(tfn_log) - n, "+%u:%u:%u ", pa->bus, pa->device,
	    pa->function);
	aprint_normal("\n");
}

// Always agrees, so a tfn child never stops the bus above it from detaching.
int
tfn_detach(device_t, int)
{
	return 0;
}

struct cfattach tfn_ca = {"tfn", {}, sizeof(struct device), 0, tfn_match, tfn_attach,
	tfn_detach, nullptr, nullptr, nullptr};

// Unit -1 accepts any instance of the named parent driver.
const struct cfparent pci_at_hb = {"pcibus", "tpcihb", -1};
const struct cfparent pci_at_ppb = {"pcibus", "ppb", -1};
const struct cfparent tfn_at_pci = {"pci", "pci", -1};
int any1[] = {-1};
int any2[] = {-1, -1};
int any1b[] = {-1};
int any2b[] = {-1, -1};
// pci_env_attach uses the first row by index, so the host bridge must stay there. The pci rows
// allow a bus under the host bridge and under any ppb, and ppb itself sits on pci, so trees nest
// to any depth. The locators are all -1, wildcards, and the row of nulls ends the table.
struct cfdata tables[] = {
	{"tpcihb", "tpcihb", 0, FSTATE_STARRED, nullptr, 0, nullptr},
	{"pci", "pci", 0, FSTATE_STARRED, any1, 0, &pci_at_hb},
	{"pci", "pci", 0, FSTATE_STARRED, any1b, 0, &pci_at_ppb},
	{"ppb", "ppb", 0, FSTATE_STARRED, any2b, 0, &tfn_at_pci},
	{"tfn", "tfn", 0, FSTATE_STARRED, any2, 0, &tfn_at_pci},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

} // namespace

// The driver records the configuration's tables would hold.
struct cfdriver tfn_cd = {{}, {}, nullptr, "tfn", DV_DULL, 0, nullptr};
struct cfdriver pci_cd = {{}, {}, nullptr, "pci", DV_BUS, 0, pci_attrs};
struct cfdriver ppb_cd = {{}, {}, nullptr, "ppb", DV_DULL, 0, ppb_attrs};

// Stays -1 until rec_mmap is called, which tells "never mapped" from flags of 0.
int tpci_mmap_flags = -1;

namespace {

// Answers with a page number for 4 KiB pages: address 0x80001000 with offset 0x2000 gives 0x80003.
paddr_t
rec_mmap(void *, bus_addr_t addr, off_t off, int prot, int flags)
{
	tpci_mmap_flags = flags;
	return (paddr_t)((addr + (bus_addr_t)off) >> 12);
}

// The handle is the bus address itself, so a test can read from it where a region was mapped.
int
plain_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

} // namespace

struct bus_space tpci_memt = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_map = plain_map;
	t.bs_mmap = rec_mmap;
	return t;
}();

// Initialised by position, so the entries must follow the order of the structure's members. The
// null ones must not be called.
struct pci_chipset_tag tpci_chipset = {
	nullptr, hb_attach_hook, hb_bus_maxdevs, hb_make_tag, hb_decompose_tag, hb_conf_read,
	hb_conf_write, nullptr, hb_intr_map, nullptr, nullptr, nullptr, nullptr, 0,
};

// With tpci_route zero, *line keeps what the caller put there. Otherwise bus 1, swizzle 1, device
// 2, pin 1 gives 0x40 + 8 + 4 + 1 = 0x4d.
void
pci_conf_interrupt(pci_chipset_tag_t, int bus, int dev, int pin, int swizzle, int *line)
{
	// With routing on, a line that tells the arguments apart.
	if (tpci_route)
		*line = 0x40 * bus + 8 * swizzle + 2 * dev + pin;
}

void
pci_env_boot(int howto)
{
	thread_boot();
	prop_kern_init();
	config_init();
	extent_init();
	// Drivers are registered before their attachments, because an attachment is looked up under
	// its driver's name. The table that refers to both goes last.
	KASSERT(config_cfdriver_attach(&tpcihb_cd) == 0);
	KASSERT(config_cfdriver_attach(&pci_cd) == 0);
	KASSERT(config_cfdriver_attach(&tfn_cd) == 0);
	KASSERT(config_cfdriver_attach(&ppb_cd) == 0);
	KASSERT(config_cfattach_attach("ppb", &ppb_ca) == 0);
	KASSERT(config_cfattach_attach("tpcihb", &tpcihb_ca) == 0);
	KASSERT(config_cfattach_attach("pci", &pci_ca) == 0);
	KASSERT(config_cfattach_attach("tfn", &tfn_ca) == 0);
	KASSERT(config_cfdata_attach(tables, 0) == 0);
	tfn_log[0] = '\0';
	tfn_only_id = 0;
	tpci_ndelays = 0;
	boothowto = howto;
	// Output before this point does not reach the buffer.
	v_putc = console_putc;
	pci_env_console_reset();
}

device_t
pci_env_attach(int flags, bool configure, int *conf)
{
	device_t hb = config_attach_pseudo(&tables[0]);
	KASSERT(hb != nullptr);
	// Resources are assigned before the bus attaches, so that drivers find their BARs already set.
	if (configure) {
		// Extent ends are inclusive, hence the - 1. The range starts at 0x1000, which keeps I/O
		// address 0 from being handed out; the model's check skips a BAR with base 0.
		struct extent *io = extent_create("pciio", 0x1000, TPCI_IO_SIZE - 1, nullptr, 0, 0);
		struct extent *mem = extent_create("pcimem", TPCI_MEM_PCI,
		    TPCI_MEM_PCI + TPCI_MEM_SIZE - 1, nullptr, 0, 0);
		const int r = pci_configure_bus(&tpci_chipset, io, mem, nullptr, 0, 32);
		// A failure is only reported, not acted on: the bus is attached all the same, and a caller
		// that cares must pass conf.
		if (conf != nullptr)
			*conf = r;
		extent_destroy(io);
		extent_destroy(mem);
	}
	struct pcibus_attach_record pba;
	memset(&pba, 0, sizeof(pba));
	pba.pc = &tpci_chipset;
	pba.memt = &tpci_memt;
	pba.iot = &tpci_memt;
	pba.flags = flags;
	pba.bus = 0;
	const int locs[1] = {0};
	return config_found_sm_loc(hb, "pcibus", locs, &pba, pcibusprint, config_stdsubmatch);
}

const char *
pci_env_console(void)
{
	return console;
}

void
pci_env_console_reset(void)
{
	console_len = 0;
	console[0] = '\0';
}

bool
pci_env_console_has(const char *s)
{
	return strstr(console, s) != nullptr;
}

// Packs the arguments as the hook unpacks them; device 2, function 3 fills the low 16 bits with
// 0x0203. The handle returned is what the other wrappers take, and parent 0 is the root bus.
int64_t
tpci_fn(int parent, unsigned kind, int dev, int fn)
{
	return hw_test_hook("pci.fn", (int64_t)parent << 40 | (int64_t)kind << 16 | dev << 8 | fn);
}

void
tpci_poke(int h, int reg, uint32_t v)
{
	(void)hw_test_hook("pci.poke", (int64_t)h << 48 | (int64_t)reg << 32 | v);
}

uint32_t
tpci_peek(int h, int reg)
{
	return (uint32_t)hw_test_hook("pci.peek", (int64_t)h << 48 | (int64_t)reg << 32);
}

void
tpci_masks(int h, int reg, uint32_t writable)
{
	(void)hw_test_hook("pci.masks", (int64_t)h << 48 | (int64_t)reg << 32 | writable);
}

void
tpci_bar(int h, int reg, unsigned kind, int log2size, bool prefetch)
{
	(void)hw_test_hook("pci.bar", (int64_t)h << 48 | (int64_t)reg << 40 |
	    (int64_t)kind << 36 | (int64_t)prefetch << 35 | log2size);
}

int
tpci_cap(int h, int id, int dwords, uint32_t upper)
{
	return (int)hw_test_hook("pci.cap", (int64_t)h << 48 | (int64_t)id << 40 |
	    (int64_t)dwords << 32 | (upper & 0xffff));
}

int
tpci_pm(int h, bool d1, bool d2)
{
	return (int)hw_test_hook("pci.pm", (int64_t)h << 48 | (d1 ? 2 : 0) | (d2 ? 1 : 0));
}

int64_t
tpci_writes(int h)
{
	return hw_test_hook("pci.writes", h);
}

int
tpci_dev(int parent, int dev, int fn, pcireg_t id, pcireg_t class_, uint8_t hdr)
{
	const int h = (int)tpci_fn(parent, TPCI_FUNCTION, dev, fn);
	tpci_poke(h, PCI_ID_REG, id);
	tpci_poke(h, PCI_CLASS_REG, class_);
	// The header type is the third byte of this register, so 0x80, the multi-function bit, lands
	// as 0x00800000.
	tpci_poke(h, PCI_BHLC_REG, (uint32_t)hdr << 16);
	return h;
}

pci_tag
tpci_tag(int bus, int dev, int fn)
{
	return hb_make_tag(nullptr, bus, dev, fn);
}

// Runs the kernel's own access path, so a bad offset from a test is counted in tpci_bad_offsets as
// well.
pcireg_t
tpci_read(pci_tag tag, int reg)
{
	return hb_conf_read(nullptr, tag, reg);
}

void
tpci_write(pci_tag tag, int reg, pcireg_t v)
{
	hb_conf_write(nullptr, tag, reg, v);
}

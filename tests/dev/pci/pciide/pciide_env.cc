/*
 * Boots the kernel inside the test program and gives a test body a PCI bus whose functions and
 * disks are set up by calls into the simulated machine. pciide_env_run starts the kernel, a
 * start-up hook makes a thread for the body, and the end of the body jumps back out to
 * pciide_env_run, which returns the reason as a string. Within a body the order matters: tide_add
 * and tide_disk put hardware on the bus, pciide_env_attach then assigns addresses and attaches
 * drivers, and after that controllers, drives and transfers can be asked for. Driver accesses go
 * through function tables that turn PCI addresses into windows of the machine's address space,
 * while the tide_ helpers mostly bypass them through hw_test_hook, with arguments packed into one
 * 64-bit number. Console output gathers in one shared buffer, and tests search it from an offset
 * taken earlier.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/extent.h"
#include "sys/fcntl.h"
#include "sys/reboot.h"
#include "sys/stat.h"
#include "kern/init_main.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/pci/pciide/pciide_env.h"
#include "tests/dev/pci/pciide/pciide_regs.h"

extern int hz;
extern struct arm32_bus_dma_tag mvsoc_bus_dma_tag;

// Read by pciide_env_attach when it configures the bus, so a test that wants another value has to
// set it before that call.
int tide_cacheline = 32;
int tide_nunmaps;
uint32_t tide_unmaps[8][2];

namespace {

constexpr uint32_t ISR = 0x88, CCAR = 0xa4, CCDR = 0xac;

// Five words is the buffer size __builtin_setjmp asks for. It holds the frame of pciide_env_run,
// so a jump through it is valid only while that call is still active.
void *boot_jb[5];
const char *volatile boot_end = "";
void (*boot_body)(void);

// The text only grows and is kept NUL-terminated, so an offset into it stays valid. The last byte
// is kept for the NUL; once the rest is full, console_pull reads no more.
char console[262144];
size_t console_len;

void console_pull();

// The console reaches the machine as the line sends it: waits until a
// few ticks pass without a new byte.
void
console_settle()
{
	// No real length equals this value, so the first pass never counts as quiet. With no output at
	// all the loop makes four passes: one to learn the length and three that find it unchanged. A
	// new byte sets the count back to 0.
	size_t last = (size_t)-1;
	for (int quiet = 0; quiet < 3;) {
		console_pull();
		quiet = console_len == last ? quiet + 1 : 0;
		last = console_len;
		// Nothing wakes this address; the one-tick time-out ends the sleep. Callers must therefore
		// be in a thread that may sleep.
		tsleep(&last, 0, "idecons", 1);
	}
}

void
console_pull()
{
	while (console_len < sizeof(console) - 1) {
		uint32_t n = hw_test_console_read(console + console_len,
		    (uint32_t)(sizeof(console) - 1 - console_len));
		if (n == 0)
			break;
		console_len += n;
	}
	console[console_len] = '\0';
}

// Configuration cycles: type 0 on the one bus, one address line per
// device 0-15.
bool
cycle_address(pci_tag tag, int reg, uint32_t *addr)
{
	const int d = (int)(tag >> 11 & 0x1f), f = (int)(tag >> 8 & 7);
	// Device 15 already uses address bit 31, so a higher one has no select line left in 32 bits.
	// Device 1, function 0, register 0x20 gives 1 << 17 | 1 << 11 | 0x20 = 0x20820.
	if ((tag >> 16 & 0xff) != 0 || d > 15 || reg < 0 || reg > 0xfc || (reg & 3) != 0)
		return false;
	*addr = 1u << (16 + d) | (uint32_t)d << 11 | (uint32_t)f << 8 | (uint32_t)reg;
	return true;
}

// Run after a failed access: the low five status bits are written back as they were read, the
// others as 0.
void
clear_abort()
{
	uint32_t isr = 0;
	(void)hw_reg_read(TIDE_REGS + ISR, 4, &isr);
	(void)hw_reg_write(TIDE_REGS + ISR, 4, isr & 0x1f);
}

pcireg_t
hb_conf_read(void *, pci_tag tag, int reg)
{
	uint32_t addr, v;
	if (!cycle_address(tag, reg, &addr))
		return 0xffffffff;
	// The address and data registers are used as a pair. An interrupt handler making its own
	// configuration access between the two would leave this one pointing at the wrong register.
	int s = splhigh();
	(void)hw_reg_write(TIDE_REGS + CCAR, 4, addr);
	// An absent function makes the data access fail. All ones is an invalid vendor ID, which is
	// how a PCI bus scan recognises an empty slot.
	if (hw_reg_read(TIDE_REGS + CCDR, 4, &v) != 0) {
		clear_abort();
		v = 0xffffffff;
	}
	splx(s);
	return v;
}

void
hb_conf_write(void *, pci_tag tag, int reg, pcireg_t v)
{
	uint32_t addr;
	if (!cycle_address(tag, reg, &addr))
		return;
	int s = splhigh();
	(void)hw_reg_write(TIDE_REGS + CCAR, 4, addr);
	(void)hw_reg_write(TIDE_REGS + CCDR, 4, v);
	splx(s);
}

int
hb_maxdevs(void *, int)
{
	// Matches the device range that cycle_address accepts, 0 to 15.
	return 16;
}

pci_tag
hb_make_tag(void *, int b, int d, int f)
{
	// The layout that cycle_address and hb_decompose_tag take apart again: bus from bit 16, device
	// from bit 11, function from bit 8. Device 2, function 0 on bus 0 is 0x1000.
	return (pci_tag)(b << 16 | d << 11 | f << 8);
}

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

void
hb_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

// Odd devices raise main interrupt 26, even ones 27.
int
hb_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ih)
{
	// Pin 0 in configuration space means the function uses no interrupt, so there is nothing to
	// map and the caller gets a failure.
	if (pa->intrpin == 0)
		return 1;
	*ih = (pa->device & 1) ? (int)TIDE_IRQ : (int)TIDE_IRQ + 1;
	return 0;
}

const char *
hb_intr_string(void *, pci_intr_handle ih)
{
	// Two buffers used in turn let two results appear in one print call; a third call overwrites
	// the first string.
	static char buf[2][16];
	static int n;
	char *b = buf[n++ & 1];
	snprintf(b, 16, "irq %d", ih);
	return b;
}

void *
hb_intr_establish(void *, pci_intr_handle ih, int ipl, int (*fn)(void *), void *arg)
{
	return intr_establish(ih, ipl, IST_LEVEL, fn, arg);
}

void
hb_intr_disestablish(void *, void *cookie)
{
	intr_disestablish(cookie);
}

// PCI I/O through the window; an access no function claims reads as
// all ones, as a master abort does on most host bridges.
uint32_t
io_read(bus_space_handle_t h, bus_size_t o, uint32_t width)
{
	uint32_t v = 0;
	if (hw_reg_read((uint32_t)(h + o), width, &v) != 0) {
		clear_abort();
		// Width 4 is a case of its own because shifting a 32-bit 1 by 32 is undefined. Widths 1
		// and 2 give 0xff and 0xffff.
		return width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
	}
	return v;
}

void
io_write(bus_space_handle_t h, bus_size_t o, uint32_t width, uint32_t v)
{
	if (hw_reg_write((uint32_t)(h + o), width, v) != 0)
		clear_abort();
}

int
io_map(void *, bus_addr_t a, bus_size_t s, int, bus_space_handle_t *h)
{
	// The second test catches a sum that wraps past the top of the address type. A block ending
	// exactly at TIDE_IO_SIZE is accepted. The handle is the address inside the window, so the
	// accessors only add an offset.
	if (a + s > TIDE_IO_SIZE || a + s < a)
		return EINVAL;
	*h = TIDE_IO_WINDOW + a;
	return 0;
}

void
io_unmap(void *, bus_space_handle_t h, bus_size_t s)
{
	// Only the first eight calls are recorded, but the counter goes on, so tide_nunmaps can exceed
	// the number of valid rows in tide_unmaps.
	if (tide_nunmaps < 8) {
		tide_unmaps[tide_nunmaps][0] = (uint32_t)h;
		tide_unmaps[tide_nunmaps][1] = (uint32_t)s;
	}
	tide_nunmaps++;
}

int
io_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nh)
{
	*nh = h + o;
	return 0;
}

uint8_t io_r_1(void *, bus_space_handle_t h, bus_size_t o) { return (uint8_t)io_read(h, o, 1); }
uint16_t io_r_2(void *, bus_space_handle_t h, bus_size_t o) { return (uint16_t)io_read(h, o, 2); }
uint32_t io_r_4(void *, bus_space_handle_t h, bus_size_t o) { return io_read(h, o, 4); }
void io_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { io_write(h, o, 1, v); }
void io_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) { io_write(h, o, 2, v); }
void io_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { io_write(h, o, 4, v); }

void
io_rm_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	// The offset stays the same for every item: this drains a data port, it does not copy a
	// region. The count is in 16-bit units, so one 512-byte sector is 256.
	for (bus_size_t i = 0; i < n; i++)
		b[i] = (uint16_t)io_read(h, o, 2);
}

void
io_wm_2(void *, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		io_write(h, o, 2, b[i]);
}

void
io_rm_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = io_read(h, o, 4);
}

void
io_wm_4(void *, bus_space_handle_t h, bus_size_t o, const uint32_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		io_write(h, o, 4, b[i]);
}

void
io_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

// The host bridge: a root device offering "pcibus"; the drivers' records.
const struct cflocdesc pcibus_cl[] = {{"bus", "-1", -1}};
const struct cfiattrdata pcibus_iattr = {"pcibus", 1, pcibus_cl};
// These null-terminated lists link the levels of the device tree: tidehb offers "pcibus", pci
// offers "pci" and the IDE drivers offer "ata". A child attaches where its cfparent names the same
// attribute.
const struct cfiattrdata *const tidehb_attrs[] = {&pcibus_iattr, nullptr};
const struct cflocdesc pci_cl[] = {{"device", "-1", -1}, {"function", "-1", -1}};
const struct cfiattrdata pci_iattr = {"pci", 2, pci_cl};
const struct cfiattrdata *const pci_attrs[] = {&pci_iattr, nullptr};
const struct cflocdesc ata_cl[] = {{"channel", "-1", -1}};
const struct cfiattrdata ata_iattr = {"ata", 1, ata_cl};
const struct cfiattrdata *const ide_attrs[] = {&ata_iattr, nullptr};
struct cfdriver tidehb_cd = {{}, {}, nullptr, "tidehb", DV_DULL, 0, tidehb_attrs};

int
hb_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
hb_attach(device_t, device_t, void *)
{
}

struct cfattach tidehb_ca = {"tidehb", {}, sizeof(struct device), 0, hb_match, hb_attach,
	nullptr, nullptr, nullptr, nullptr};

const struct cfparent pci_at_hb = {"pcibus", "tidehb", -1};
const struct cfparent ide_at_pci = {"pci", "pci", -1};
int any1[] = {-1};
// Two wildcards each, one for the device and one for the function, in the order of pci_cl. The
// array length has to match the two locators declared in pci_iattr.
int any2a[] = {-1, -1};
int any2b[] = {-1, -1};
int any2c[] = {-1, -1};
int any2d[] = {-1, -1};
int any2e[] = {-1, -1};
int any2f[] = {-1, -1};
// The host bridge must stay in the first row, because pciide_env_attach attaches &tables[0] as the
// root. The row of nulls ends the table.
struct cfdata tables[] = {
	{"tidehb", "tidehb", 0, FSTATE_STARRED, nullptr, 0, nullptr},
	{"pci", "pci", 0, FSTATE_STARRED, any1, 0, &pci_at_hb},
	{"acardide", "acardide", 0, FSTATE_STARRED, any2a, 0, &ide_at_pci},
	{"cmdide", "cmdide", 0, FSTATE_STARRED, any2c, 0, &ide_at_pci},
	{"hptide", "hptide", 0, FSTATE_STARRED, any2d, 0, &ide_at_pci},
	{"pdcide", "pdcide", 0, FSTATE_STARRED, any2e, 0, &ide_at_pci},
	{"satalink", "satalink", 0, FSTATE_STARRED, any2f, 0, &ide_at_pci},
	{"artsata", "artsata", 0, FSTATE_STARRED, any2f, 0, &ide_at_pci},
	{"pdcsata", "pdcsata", 0, FSTATE_STARRED, any2f, 0, &ide_at_pci},
	{"pciide", "pciide", 0, FSTATE_STARRED, any2b, 0, &ide_at_pci},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

void
run(void *)
{
	// Set before the body runs, so that verbose attach messages reach the console, where tests
	// look for them.
	boothowto |= AB_VERBOSE;
	boot_body();
	pciide_env_end("done");
}

void
trace(const char *name)
{
	// Start-up reports its steps by name. Waiting for this one and using a separate thread gives
	// the body a context that can sleep, which biowait and console_settle need.
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, run, nullptr, nullptr, "idetest");
}

} // namespace

// The driver records a configuration's tables would hold.
struct cfdriver pci_cd = {{}, {}, nullptr, "pci", DV_BUS, 0, pci_attrs};
// This record and the seven after it share ide_attrs, which lets an ATA bus attach below each of
// these controllers.
struct cfdriver pciide_cd = {{}, {}, nullptr, "pciide", DV_DULL, 0, ide_attrs};
struct cfdriver acardide_cd = {{}, {}, nullptr, "acardide", DV_DULL, 0, ide_attrs};
struct cfdriver cmdide_cd = {{}, {}, nullptr, "cmdide", DV_DULL, 0, ide_attrs};
struct cfdriver hptide_cd = {{}, {}, nullptr, "hptide", DV_DULL, 0, ide_attrs};
struct cfdriver pdcide_cd = {{}, {}, nullptr, "pdcide", DV_DULL, 0, ide_attrs};
struct cfdriver satalink_cd = {{}, {}, nullptr, "satalink", DV_DULL, 0, ide_attrs};
struct cfdriver artsata_cd = {{}, {}, nullptr, "artsata", DV_DULL, 0, ide_attrs};
struct cfdriver pdcsata_cd = {{}, {}, nullptr, "pdcsata", DV_DULL, 0, ide_attrs};

void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}

// Filled by position, so the entries must keep the order of the struct's members. The hooks ignore
// their first argument, which is why tide_tag can call hb_make_tag with null.
struct pci_chipset_tag tide_chipset = {
	nullptr, hb_attach_hook, hb_maxdevs, hb_make_tag, hb_decompose_tag, hb_conf_read,
	hb_conf_write, nullptr, hb_intr_map, hb_intr_string, nullptr, hb_intr_establish,
	hb_intr_disestablish, 0,
};

namespace {

// Memory space: PCI addresses from 0x80000000 through their own window.
int
mem_map(void *, bus_addr_t a, bus_size_t s, int, bus_space_handle_t *h)
{
	// The lower bound is tested first, so the subtraction after it cannot wrap. The handle keeps
	// the distance from the start of the PCI range: 0x1000 above TIDE_MEM_PCI becomes
	// TIDE_MEM_WINDOW + 0x1000.
	if (a < TIDE_MEM_PCI || a - TIDE_MEM_PCI + s > TIDE_MEM_SIZE || a + s < a)
		return EINVAL;
	*h = TIDE_MEM_WINDOW + (a - TIDE_MEM_PCI);
	return 0;
}

} // namespace


// Starts as a copy of the board's tag, so an operation not replaced here remains the board's own.
struct bus_space tide_iot = [] {
	struct bus_space t = mvsoc_bs_tag;
	t.bs_map = io_map;
	t.bs_unmap = io_unmap;
	t.bs_subregion = io_subregion;
	t.bs_barrier = io_barrier;
	t.bs_r_1 = io_r_1;
	t.bs_r_2 = io_r_2;
	t.bs_r_4 = io_r_4;
	t.bs_w_1 = io_w_1;
	t.bs_w_2 = io_w_2;
	t.bs_w_4 = io_w_4;
	t.bs_rm_2 = io_rm_2;
	t.bs_wm_2 = io_wm_2;
	t.bs_rm_4 = io_rm_4;
	t.bs_wm_4 = io_wm_4;
	return t;
}();

// Must be defined after tide_iot, since initialisers in one file run in order of definition and
// this one copies the finished tag. Only the mapping differs; unmapping memory space is therefore
// counted in tide_nunmaps too.
struct bus_space tide_memt = [] {
	struct bus_space t = tide_iot;
	t.bs_map = mem_map;
	return t;
}();

pci_tag
tide_tag(int dev)
{
	return hb_make_tag(nullptr, 0, dev, 0);
}

// Leaves the kernel in the middle of whatever it was doing: nothing after the call runs and no
// destructor does. The pointer is stored, not the text, so the string must outlive the jump, as a
// literal does.
[[noreturn]] void
pciide_env_end(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

// The machine side's way out (a halt, a reset, no end in time).
void	pciide_boot_escape(const char *why);
void
pciide_boot_escape(const char *why)
{
	pciide_env_end(why);
}

const char *
pciide_env_run(void (*body)(void))
{
	boot_body = body;
	kernel_main_trace = trace;
	static const char args[] = "";
	// The argument string has to be in physical memory before the kernel starts; the same address
	// is passed as the last argument below.
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(boot_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	// Only a pull here, not console_settle: the kernel has been left, so there is no thread to
	// sleep in.
	console_pull();
	hw_test_note(console);
	return boot_end;
}

int
tide_add(int dev, int product, int interface, int subclass, int flags, int revision)
{
	// Product from bit 0, interface from 16, subclass from 24, flags from 32, device from 40,
	// revision from 48. Product 0x0008 with interface 0x85 fills the low 24 bits with 0x850008.
	// The result is the handle that the other tide_ calls take.
	return (int)hw_test_hook("ide.add", (int64_t)revision << 48 | (int64_t)dev << 40 |
	    (int64_t)flags << 32 |
	    (int64_t)subclass << 24 | (int64_t)interface << 16 | product);
}

void
tide_disk(int h, int chan, int drive, int kind, int caps)
{
	// The fields below the handle are four bits wide, so caps must stay under 16: channel 1, drive
	// 1, kind 1 gives 0x1110 plus caps. A refusal ends the whole boot, and the caller of
	// pciide_env_run sees this text in place of "done".
	if (hw_test_hook("ide.disk", (int64_t)h << 32 | chan << 12 | drive << 8 | kind << 4 | caps) != 0)
		pciide_env_end("no disk image");
}

uint8_t
tide_bm_status(int h, int chan)
{
	// One answer carries both registers: the command in the low byte, the status in the byte above
	// it.
	return (uint8_t)(hw_test_hook("ide.bm", (int64_t)h << 8 | chan) >> 8);
}

uint8_t
tide_bm_cmd(int h, int chan)
{
	return (uint8_t)hw_test_hook("ide.bm", (int64_t)h << 8 | chan);
}

void
tide_set_bm_status(int h, int chan, uint8_t v)
{
	(void)hw_test_hook("ide.setbm", (int64_t)h << 16 | chan << 8 | v);
}

uint32_t
tide_cfg(int h, int reg)
{
	// Asks the machine directly, without the address and data registers that hb_conf_read uses.
	// The register number has to fit in eight bits or it would run into the handle.
	return (uint32_t)hw_test_hook("ide.cfg", (int64_t)h << 8 | reg);
}

void
tide_four_disks(int h)
{
	tide_disk(h, 0, 0);
	tide_disk(h, 0, 1, 1);
	tide_disk(h, 1, 0, 1);
	tide_disk(h, 1, 1, 1);
}

uint8_t
tide_apply_modes(int h, struct pciide_softc *sc, int chan, const struct tide_modes d[2])
{
	struct ata_channel *chp = &sc->channels[chan].ata_channel;
	// Both drive DMA bits start set, so a bit that is clear in the result was cleared by the mode
	// routine.
	tide_set_bm_status(h, chan, 0x60);
	// Keeps disk interrupts out while flags and modes change, so the channel is not used with half
	// of the new settings.
	const int s = splbio();
	for (int k = 0; k < 2; k++) {
		struct ata_drive *drvp = &chp->ch_drive[k];
		// Other flags are kept. 'U' gives both DMA bits, 'D' only plain DMA, and another letter
		// leaves neither, which means PIO.
		uint16_t f = (uint16_t)(drvp->drv_flags & ~(DRV_DMA | DRV_UDMA));
		if (d[k].kind == 'U')
			f |= DRV_DMA | DRV_UDMA;
		else if (d[k].kind == 'D')
			f |= DRV_DMA;
		drvp->drv_flags = f;
		drvp->drv_pio_mode = d[k].pio;
		drvp->drv_dma_mode = d[k].dma;
		drvp->drv_udma_mode = d[k].udma;
	}
	sc->wdcdev.sc_atac.ac_apply_modes(chp);
	splx(s);
	return (uint8_t)(tide_bm_status(h, chan) & 0x60);
}

void
tide_poke(int h, int reg, uint32_t v)
{
	(void)hw_test_hook("ide.poke", (int64_t)h << 40 | (int64_t)reg << 32 | v);
}

uint64_t
tide_polls(int h, int chan)
{
	return (uint64_t)hw_test_hook("ide.polls", (int64_t)h << 8 | chan);
}

uint32_t
tide_bm_word(int h, int off)
{
	return (uint32_t)hw_test_hook("ide.bmword", (int64_t)h << 8 | off);
}

bool
pciide_env_reads_image(struct wd_softc *wd, int blk)
{
	constexpr int kBlk = 65536;
	uint8_t *a = (uint8_t *)kmem_zalloc(kBlk, KM_SLEEP);
	// blk counts 64 KiB blocks, while pciide_env_strat wants 512-byte sectors: block 3 starts at
	// sector 384. The data is checked by comparing its hash with the one the host computes for
	// that block.
	const bool ok = pciide_env_strat(wd, (int64_t)blk * (kBlk / 512), kBlk, a, true) == 0 &&
	    hw_test_hook("img_fnv", blk) == (int64_t)pciide_env_fnv(a, kBlk);
	kmem_free(a, kBlk);
	return ok;
}

bool
pciide_env_writes_back(struct wd_softc *wd, int64_t blk, int seed)
{
	constexpr int kBlk = 65536;
	uint8_t *out = (uint8_t *)kmem_alloc(kBlk, KM_SLEEP);
	uint8_t *in = (uint8_t *)kmem_zalloc(kBlk, KM_SLEEP);
	// The i / 251 term keeps the pattern from repeating every 256 bytes. With seed 1, byte 0 is 0
	// but byte 512 is 2, so a sector that lands in the wrong place shows up.
	for (int i = 0; i < kBlk; i++)
		out[i] = (uint8_t)(i * seed + i / 251);
	// Here blk is already a sector number, unlike in pciide_env_reads_image. The 128 sectors from
	// there on are overwritten; a failing write skips the read and the comparison.
	const bool ok = pciide_env_strat(wd, blk, kBlk, out, false) == 0 &&
	    pciide_env_strat(wd, blk, kBlk, in, true) == 0 && memcmp(in, out, kBlk) == 0;
	kmem_free(out, kBlk);
	kmem_free(in, kBlk);
	return ok;
}

void
tide_sstatus(int h, int port, uint32_t v)
{
	(void)hw_test_hook("ide.sstatus", (int64_t)h << 40 | (int64_t)port << 32 | v);
}

uint32_t
tide_ba5(int h, int off)
{
	return (uint32_t)hw_test_hook("ide.ba5", (int64_t)h << 16 | off);
}

int64_t
tide_pdc_write(int h, int i)
{
	return hw_test_hook("ide.pdcw", (int64_t)h << 32 | (uint32_t)i);
}

int
tide_prd_entries(int h, int chan)
{
	// The hook returns two figures in one number: this one in the low 16 bits, and the one for
	// tide_prd_over_8k above them.
	return (int)(hw_test_hook("ide.prd8k", (int64_t)h << 8 | chan) & 0xffff);
}

int
tide_prd_over_8k(int h, int chan)
{
	return (int)(hw_test_hook("ide.prd8k", (int64_t)h << 8 | chan) >> 16);
}

namespace {

struct pciide_softc *ctlrs[8];
int nctlrs;

} // namespace

device_t
pciide_env_attach(void)
{
	static bool tables_in;
	// The driver records and tables are registered on the first call only; the bus set-up below
	// runs on each call.
	if (!tables_in) {
		KASSERT(config_cfdriver_attach(&tidehb_cd) == 0);
		KASSERT(config_cfdriver_attach(&pci_cd) == 0);
		KASSERT(config_cfdriver_attach(&pciide_cd) == 0);
		KASSERT(config_cfdriver_attach(&acardide_cd) == 0);
		KASSERT(config_cfdriver_attach(&cmdide_cd) == 0);
		KASSERT(config_cfdriver_attach(&hptide_cd) == 0);
		KASSERT(config_cfdriver_attach(&pdcide_cd) == 0);
		KASSERT(config_cfdriver_attach(&satalink_cd) == 0);
		KASSERT(config_cfdriver_attach(&artsata_cd) == 0);
		KASSERT(config_cfdriver_attach(&pdcsata_cd) == 0);
		KASSERT(config_cfattach_attach("tidehb", &tidehb_ca) == 0);
		KASSERT(config_cfattach_attach("pci", &pci_ca) == 0);
		KASSERT(config_cfattach_attach("pciide", &pciide_ca) == 0);
		KASSERT(config_cfattach_attach("acardide", &acardide_ca) == 0);
		KASSERT(config_cfattach_attach("cmdide", &cmdide_ca) == 0);
		KASSERT(config_cfattach_attach("hptide", &hptide_ca) == 0);
		KASSERT(config_cfattach_attach("pdcide", &pdcide_ca) == 0);
		KASSERT(config_cfattach_attach("satalink", &satalink_ca) == 0);
		KASSERT(config_cfattach_attach("artsata", &artsata_ca) == 0);
		KASSERT(config_cfattach_attach("pdcsata", &pdcsata_ca) == 0);
		KASSERT(config_cfdata_attach(tables, 0) == 0);
		tables_in = true;
	}
	// Starting at 0x1000 keeps address 0 from being handed out, since a base register of 0 counts
	// as unset. Addresses must be assigned before the bus attaches, because the drivers map their
	// registers then. The extents serve only this assignment and are freed right after it.
	struct extent *io = extent_create("pciio", 0x1000, TIDE_IO_SIZE - 1, nullptr, 0, 0);
	struct extent *mem = extent_create("pcimem", 0x80000000, 0x80ffffff, nullptr, 0, 0);
	(void)pci_configure_bus(&tide_chipset, io, mem, nullptr, 0, tide_cacheline);
	extent_destroy(io);
	extent_destroy(mem);
	device_t hb = config_attach_pseudo(&tables[0]);
	KASSERT(hb != nullptr);
	struct pcibus_attach_record pba;
	memset(&pba, 0, sizeof(pba));
	pba.pc = &tide_chipset;
	pba.iot = &tide_iot;
	pba.memt = &tide_memt;
	pba.dmat = &mvsoc_bus_dma_tag;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
	pba.bus = 0;
	const int locs[1] = {0};
	device_t bus = config_found_sm_loc(hb, "pcibus", locs, &pba, pcibusprint,
	    config_stdsubmatch);
	// Every channel's bus probes its drives in a thread of its own.
	for (int i = 0; i < 60 * hz && config_pending != 0; i++)
		tsleep(&boot_end, 0, "idewait", 1);
	// The list is rebuilt by unit first and then by the order of the names: acardide0, cmdide0 and
	// so on, before any unit 1. A lone controller is thus index 0 whichever driver took it. Units
	// above 3 are not looked for.
	nctlrs = 0;
	for (int u = 0; u < 4; u++) {
		static const char *const names[] = {"acardide", "cmdide", "hptide", "pdcide",
		    "satalink", "artsata", "pdcsata", "pciide"};
		for (const char *n : names) {
			char x[16];
			snprintf(x, sizeof(x), "%s%d", n, u);
			device_t d = device_find_by_xname(x);
			if (d != nullptr && nctlrs < 8)
				ctlrs[nctlrs++] = (struct pciide_softc *)device_private(d);
		}
	}
	console_pull();
	return bus;
}

struct pciide_softc *
pciide_env_ctlr(int i)
{
	// An index past the end gives null, which pciide_env_wd passes on as null, so a test can check
	// just the final result.
	return i < nctlrs ? ctlrs[i] : nullptr;
}

dev_t
pciide_env_raw(struct wd_softc *wd)
{
	// Each disk unit owns eight minor numbers, one per partition. The raw partition covers the
	// whole disk, so block numbers count from its first sector.
	return makedev(16, (uint32_t)(device_unit(wd->sc_dev) * 8 + RAW_PART));
}

namespace {

struct wd_softc *
opened(device_t dv)
{
	if (dv == nullptr)
		return nullptr;
	struct wd_softc *wd = (struct wd_softc *)device_private(dv);
	// Transfers go straight to wdstrategy, so the unit is opened here first. Null stands for a
	// missing drive as well as for a failed open.
	if (wd_cdevsw.d_open(pciide_env_raw(wd), FREAD | FWRITE, S_IFCHR, nullptr) != 0)
		return nullptr;
	return wd;
}

} // namespace

struct wd_softc *
pciide_env_wd(struct pciide_softc *sc, int chan, int drive)
{
	if (sc == nullptr)
		return nullptr;
	return opened(sc->channels[chan].ata_channel.ch_drive[drive].drv_softc);
}

struct wd_softc *
pciide_env_sata_wd(void)
{
	// The name is fixed, so the SATA disk has to be the first wd unit to attach.
	return opened(device_find_by_xname("wd0"));
}

int
pciide_env_strat(struct wd_softc *wd, int64_t blk, int nbytes, void *data, bool reading)
{
	// Synchronous: biowait sleeps until the driver finishes the request, so the data buffer must
	// stay valid until then. The result is 0 or an errno value such as EIO, and the buffer header
	// is released in both cases.
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = pciide_env_raw(wd);
	bp->b_flags = reading ? B_READ : B_WRITE;
	bp->b_blkno = blk;
	bp->b_bcount = bp->b_bufsize = nbytes;
	bp->b_data = data;
	wdstrategy(bp);
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

const char *
pciide_env_console(void)
{
	console_settle();
	return console;
}

size_t
pciide_env_console_mark(void)
{
	// Waiting first puts output that is still on its way before the mark, so a later search from
	// it does not find old lines.
	console_settle();
	return console_len;
}

bool
pciide_env_console_has(const char *s, size_t from)
{
	console_settle();
	// The offset must come from pciide_env_console_mark or be 0; it is not checked against the
	// length.
	return strstr(console + from, s) != nullptr;
}

int
pciide_env_console_count(const char *s, size_t from)
{
	console_settle();
	int n = 0;
	// The search resumes one byte after each match, so overlapping matches are counted too.
	for (const char *p = console + from; (p = strstr(p, s)) != nullptr; p++)
		n++;
	return n;
}

uint32_t
pciide_env_fnv(const void *p, size_t n)
{
	const uint8_t *b = (const uint8_t *)p;
	// 32-bit FNV-1a: xor first, then multiply, wrapping modulo 2^32. Changing the order or a
	// constant would break the comparison with the host's hashes. Zero bytes of input return this
	// start value.
	uint32_t x = 2166136261u;
	for (size_t i = 0; i < n; i++)
		x = (x ^ b[i]) * 16777619u;
	return x;
}

/*
 * Replaces the kernel services that the I/O processor code calls with small table-driven ones
 * whose effects a test can inspect. pmap_kenter_pa, pmap_kremove and pmap_extract share one
 * mapping table, uvm_km_alloc takes addresses from a counter, and config_found_ia records children
 * without attaching them. This state is global and outlives a test case, so iop_env_reset has to
 * run before iop_env_softc builds a softc for the next one.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/extent.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/arm/xscale/iopiicvar.h"
#include "tests/arch/arm/xscale/i80321_iop_env.h"

struct pmap kernel_pmap_store;
struct vm_map *kernel_map;
int arm_dcache_align = 32;
bool iop_env_va_fails;
vaddr_t iop_env_last_va;
struct iop_env_pciconf iop_env_pciconf;
char iop_env_console[2048];
void *iop_env_private;

namespace {

struct iop_env_mapping maps[64];
int nmaps;
struct iop_env_child children[16];
int nchildren;
vaddr_t next_va;
size_t console_len;
void (*saved_putc)(int);

void
capture(int c)
{
	// Dropping '\r' lets expected strings end in a plain "\n". One byte stays reserved for the
	// terminator, so text past 2047 characters is discarded.
	if (c != '\r' && console_len < sizeof(iop_env_console) - 1)
		iop_env_console[console_len++] = (char)c;
	iop_env_console[console_len] = '\0';
}

} // namespace

void
iop_env_reset(void)
{
	nmaps = 0;
	nchildren = 0;
	next_va = 0xd0000000u;
	iop_env_va_fails = false;
	iop_env_pciconf = {};
	console_len = 0;
	iop_env_console[0] = '\0';
	// The register block (two pages) and the PCI I/O window, as the
	// board's start-up maps them.
	maps[nmaps++] = {I80321_PMMR_VBASE, VERDE_PMMR_BASE, PMAP_NOCACHE};
	maps[nmaps++] = {I80321_PMMR_VBASE + PAGE_SIZE, VERDE_PMMR_BASE + PAGE_SIZE,
	    PMAP_NOCACHE};
	// pmap_extract matches page bases, so a region needs one entry for each of its pages.
	for (uint32_t off = 0; off < VERDE_OUT_XLATE_IO_WIN_SIZE; off += PAGE_SIZE)
		maps[nmaps++] = {I80321_IOW_VBASE + off, VERDE_OUT_XLATE_IO_WIN0_BASE + off,
		    PMAP_NOCACHE};
}

void
iop_env_softc(struct i80321_softc *sc)
{
	// Whatever a test sets in the softc itself, such as sc_is_host, has to be set after this call.
	memset(sc, 0, sizeof(*sc));
	i80321_bs_init(&i80321_bs_tag, sc);
	sc->sc_st = &i80321_bs_tag;
	sc->sc_sh = I80321_PMMR_VBASE;
	sc->sc_iow_vaddr = I80321_IOW_VBASE;
	(void)bus_space_subregion(sc->sc_st, sc->sc_sh, VERDE_MCU_BASE, VERDE_MCU_SIZE,
	    &sc->sc_mcu_sh);
	(void)bus_space_subregion(sc->sc_st, sc->sc_sh, VERDE_ATU_BASE, VERDE_ATU_SIZE,
	    &sc->sc_atu_sh);
	i80321_softc = sc;
}

int
iop_env_nmappings(void)
{
	return nmaps;
}

const struct iop_env_mapping *
iop_env_mapping_at(int i)
{
	// The index is good only until the next pmap_kremove, which may move the last entry into a
	// freed slot.
	return &maps[i];
}

int
iop_env_nchildren(void)
{
	return nchildren;
}

const struct iop_env_child *
iop_env_child_at(int i)
{
	return &children[i];
}

void
iop_env_capture(bool on)
{
	if (on) {
		console_len = 0;
		iop_env_console[0] = '\0';
		// Calls must alternate between on and off: a second "on" would save capture itself and
		// lose the real output routine. The text stays readable after "off".
		saved_putc = v_putc;
		v_putc = capture;
	} else {
		v_putc = saved_putc;
	}
}

// The kernel pmap.
bool
pmap_extract(struct pmap *, vaddr_t va, paddr_t *pa)
{
	// A page at 0xd0000000 mapped to 0x80100000 turns address 0xd0000123 into 0x80100123.
	for (int i = 0; i < nmaps; i++) {
		if (trunc_page(va) == maps[i].va) {
			*pa = maps[i].pa + (va & PAGE_MASK);
			return true;
		}
	}
	return false;
}

void
pmap_kenter_pa(vaddr_t va, paddr_t pa, vm_prot_t, u_int flags)
{
	if (nmaps < (int)__arraycount(maps))
		maps[nmaps++] = {va, pa, flags};
}

void
pmap_kremove(vaddr_t va, vsize_t len)
{
	// After a removal the index stays put, because the entry moved in from the end has yet to be
	// checked.
	for (int i = 0; i < nmaps;) {
		if (maps[i].va >= va && maps[i].va < va + len)
			maps[i] = maps[--nmaps];
		else
			i++;
	}
}

void
pmap_update(struct pmap *)
{
}

vaddr_t
uvm_km_alloc(struct vm_map *, vsize_t size, vsize_t, uvm_flag_t)
{
	// The failure is used up by one call, so the allocation after it succeeds again.
	if (iop_env_va_fails) {
		iop_env_va_fails = false;
		return 0;
	}
	iop_env_last_va = next_va;
	// Rounding keeps allocations on page boundaries: a size of 0x1001 advances the counter by
	// 0x2000. Freed space is not handed out again before a reset.
	next_va += round_page(size);
	return iop_env_last_va;
}

void
uvm_km_free(struct vm_map *, vaddr_t, vsize_t, uvm_flag_t)
{
}

// Autoconfiguration: offers recorded, nothing attached.
device_t
config_found_ia(device_t, const char *attr, void *aux, cfprint_t)
{
	if (nchildren >= (int)__arraycount(children))
		return nullptr;
	struct iop_env_child *c = &children[nchildren++];
	*c = {};
	c->attr = attr;
	// The attribute string decides which structure aux points to, so a new attribute with its own
	// arguments needs its own branch here.
	if (strcmp(attr, "iopxs") == 0) {
		const struct iopxs_attach_args *ia = (const struct iopxs_attach_args *)aux;
		strlcpy(c->name, ia->ia_name, sizeof(c->name));
		c->offset = ia->ia_offset;
	} else if (strcmp(attr, "pcibus") == 0) {
		const struct pcibus_attach_record *pba = (const struct pcibus_attach_record *)aux;
		strlcpy(c->name, pba->busname, sizeof(c->name));
		c->bus = pba->bus;
		c->flags = pba->flags;
	} else {
		strlcpy(c->name, attr, sizeof(c->name));
	}
	return nullptr;
}

const char *
device_xname(device_t)
{
	return "iopxs0";
}

int
pcibusprint(void *, const char *)
{
	return UNCONF;
}

// The bus lock of the I2C units: one thread here.
void
mutex_init(kmutex_t *, kmutex_type_t, int)
{
}

void
mutex_enter(kmutex_t *)
{
}

void
mutex_exit(kmutex_t *)
{
}

void
aprint_normal_dev(device_t dev, const char *fmt, ...)
{
	va_list ap;
	printf("%s: ", device_xname(dev));
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

void
aprint_error_dev(device_t dev, const char *fmt, ...)
{
	va_list ap;
	printf("%s: ", device_xname(dev));
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

// The clock, which these tests do not start.
int hz = 100;
int stathz;
int profhz;

void
hardclock(struct clockframe *)
{
}

void
tc_init(struct timecounter *)
{
}

void *
kmem_alloc(size_t size, km_flag_t)
{
	return kern_malloc(size, M_DEVBUF, M_NOWAIT);
}

void
kmem_free(void *, size_t)
{
}

void *
device_private(device_t)
{
	// Gives the same pointer for every device, so a test sets iop_env_private before running code
	// that looks up its softc.
	return iop_env_private;
}

// A test host bridge over the host model of tests/dev/pci/host: its
// chipset tag, the records that attach the "pci" bus under it, a test
// function driver "tfn" that records what it was given, and the console's
// text.
#ifndef _TESTS_DEV_PCI_PCI_ENV_H_
#define _TESTS_DEV_PCI_PCI_ENV_H_

#include "sys/types.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"
#include "tests/dev/pci/pci_regs.h"

extern struct pci_chipset_tag tpci_chipset;
extern int tpci_maxdevs;
// The memory and I/O tag the bus is given; its mmap records the flags.
extern struct bus_space tpci_memt;
extern int tpci_mmap_flags;
extern int tpci_maxdevs_unused;	// what bus_maxdevs answers (32)

// Autoconfiguration with pci, tfn and the test host bridge; the console
// captured; boothowto as given.
void	pci_env_boot(int howto = 0);

// Attaches the host bridge and, under it, the pci bus with these flags;
// with configure, pci_configure_bus runs first (its result in *conf). The
// bus device, or null.
device_t pci_env_attach(int flags, bool configure = false, int *conf = nullptr);

extern struct cfdriver tfn_cd;

// What tfn attached to, in order: "+0:1:0 +0:2:3 ".
extern char tfn_log[512];
extern struct pci_attach_record tfn_last;
// Non-zero: tfn matches only functions of that id.
extern pcireg_t tfn_only_id;

// The console since the last reset.
const char *pci_env_console(void);
void	pci_env_console_reset(void);
bool	pci_env_console_has(const char *);

// The model's hooks.
int64_t	tpci_fn(int parent, unsigned kind, int dev, int fn);
void	tpci_poke(int h, int reg, uint32_t v);
uint32_t tpci_peek(int h, int reg);
void	tpci_masks(int h, int reg, uint32_t writable);
void	tpci_bar(int h, int reg, unsigned kind, int log2size, bool prefetch = false);
int	tpci_cap(int h, int id, int dwords, uint32_t upper);
int	tpci_pm(int h, bool d1, bool d2);
int64_t	tpci_writes(int h);
// A function with this id and class at (parent, dev, fn).
int	tpci_dev(int parent, int dev, int fn, pcireg_t id, pcireg_t class_, uint8_t hdr = 0);

pci_tag	tpci_tag(int bus, int dev, int fn);
pcireg_t tpci_read(pci_tag, int reg);
void	tpci_write(pci_tag, int reg, pcireg_t);

// Configuration accesses the kernel asked for outside 0-0xfc or unaligned.
extern int tpci_bad_offsets;

// Non-zero: pci_conf_interrupt gives each function the line
// 0x40 * bus + 8 * swizzle + 2 * device + pin.
extern int tpci_route;

// Recorded delays, in microseconds.
extern unsigned tpci_delays[16];
extern int tpci_ndelays;

#endif

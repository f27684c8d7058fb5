// The PCI IDE tests on the booted DE2120: a kernel-world host bridge over
// the PCI host model the machine side adds (tests/dev/pci/pciide/host), the
// "pci" bus with the PCI IDE drivers attached under it at run time, the
// image's own ATA buses and disk driver on their channels, and the body
// run in a kernel thread once the scheduler runs.
#ifndef _TESTS_DEV_PCI_PCIIDE_PCIIDE_ENV_H_
#define _TESTS_DEV_PCI_PCIIDE_PCIIDE_ENV_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"
#include "dev/ata/wdvar.h"

// Boots the image in verbose mode and runs body in a kernel thread; the
// body ends with pciide_env_end("done"). The reason the run ended.
const char *pciide_env_run(void (*body)(void));
[[noreturn]] void pciide_env_end(const char *why);

// Machine-side functions and disks (see host/pciide_board.cc).
enum : int {
	TIDE_GENERIC = 1,	// ids no chip driver knows
	TIDE_NO_CHIP_REGS = 2,
	TIDE_NO_BM = 4,
	TIDE_NO_CMD1 = 8,
	TIDE_CABLE40_0 = 0x10,
	TIDE_CABLE40_1 = 0x20,
	TIDE_CMD = 0x40,	// the CMD vendor's id and registers
	TIDE_HPT = 0x2000,	// the HighPoint vendor's
	TIDE_PDC = 0x4000,	// the Promise vendor's
	TIDE_INTEL = 0x6000,	// the Intel vendor's
	TIDE_NO_CACHELINE = 0x80,	// Intel: a cache-line register that reads 0
};
enum : int { TIDE_UDMA6 = 0, TIDE_UDMA5 = 1, TIDE_MDMA = 2, TIDE_PIO = 3 };
// revision 0: the model's own.
int	tide_add(int dev, int product, int interface, int subclass = 1, int flags = 0,
	    int revision = 0);
// kind 0: the shared random 64 MiB image (also behind SATA port 0);
// 1: a fresh 8 MiB image of zeros.
void	tide_disk(int h, int chan, int drive, int kind = 0, int caps = TIDE_UDMA6);
uint8_t	tide_bm_status(int h, int chan);
uint8_t	tide_bm_cmd(int h, int chan);
void	tide_set_bm_status(int h, int chan, uint8_t v);
uint32_t tide_cfg(int h, int reg);
// Disks on both drives of both channels (channel 0 drive 0 the shared image).
void	tide_four_disks(int h);
// A drive's modes for the chip's setup: kind 'U' Ultra-DMA, 'D' multiword
// DMA only, 'P' PIO only.
struct tide_modes {
	char kind;
	uint8_t pio, dma, udma;
};
// Sets a channel's two (attached) drives to these modes and applies them
// as the ATA layer would; the drive-DMA bits of the bus-master status
// after, preset to both (a setup of no DMA drive leaves them).
uint8_t	tide_apply_modes(int h, struct pciide_softc *, int chan, const struct tide_modes d[2]);
void	tide_poke(int h, int reg, uint32_t v);
// Reads of a channel's interrupt state by the driver so far.
uint64_t tide_polls(int h, int chan);
// A 32-bit word of the bus-master block past the channels' registers.
uint32_t tide_bm_word(int h, int off);
// SATALink: a port's SATA status from now on; a BA5 word.
void	tide_sstatus(int h, int port, uint32_t v);
uint32_t tide_ba5(int h, int off);
// Promise: the i-th 32-bit write to the register BAR as offset << 32 |
// value, or -1.
int64_t	tide_pdc_write(int h, int i);
// The last DMA transfer's table on a channel: entries, and how many of
// them crossed or exceeded an 8 KiB boundary.
int	tide_prd_entries(int h, int chan);
int	tide_prd_over_8k(int h, int chan);

// Configures the bus and attaches it with the drivers; returns once every
// channel's disks are attached. The attach flags as pci_attach_record's.
device_t pciide_env_attach(void);
// The i-th controller the drivers attached (0 first), or null.
struct pciide_softc *pciide_env_ctlr(int i);
// The disk on (channel, drive) of a controller, or null; opened raw.
struct wd_softc *pciide_env_wd(struct pciide_softc *, int chan, int drive);
// The disk the SATA controller found on its port 0, opened raw.
struct wd_softc *pciide_env_sata_wd(void);
dev_t	pciide_env_raw(struct wd_softc *);
// One buffer through the disk driver, waited for: errno.
int	pciide_env_strat(struct wd_softc *, int64_t blk, int nbytes, void *data, bool reading);

// The host bridge's pieces, for tests that build records themselves.
// The cache-line size, in bytes, the bus is configured with (32).
extern int tide_cacheline;
// I/O windows given back: how many, and the first eight's handle and size.
extern int tide_nunmaps;
extern uint32_t tide_unmaps[8][2];
extern struct pci_chipset_tag tide_chipset;
extern struct bus_space tide_iot;
extern struct bus_space tide_memt;
pci_tag	tide_tag(int dev);

// The console since the boot, and from a mark on.
const char *pciide_env_console(void);
size_t	pciide_env_console_mark(void);
bool	pciide_env_console_has(const char *, size_t from = 0);
int	pciide_env_console_count(const char *, size_t from = 0);

// 64 KiB block blk of the shared image read through the disk driver
// equals the image's own bytes (their digest, taken on the host).
bool	pciide_env_reads_image(struct wd_softc *, int blk);

// 64 KiB of a pattern (seed: its step) written at sector blk through the
// disk driver read back equal.
bool	pciide_env_writes_back(struct wd_softc *, int64_t blk, int seed);

// The 32-bit FNV-1a of a buffer.
uint32_t pciide_env_fnv(const void *, size_t);

#endif

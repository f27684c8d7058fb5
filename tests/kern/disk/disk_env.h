// Disks for tests: start-up as far as processes, autoconfiguration, the
// device switches and the I/O statistics; and "wd", a test disk driver
// whose units keep their medium in kernel memory (filled from host image
// files by the tests' peer).
#ifndef _TESTS_KERN_DISK_DISK_ENV_H_
#define _TESTS_KERN_DISK_DISK_ENV_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/disk.h"

struct buf;

struct tdisk_softc {
	struct device	sc_devrec;	// autoconfiguration's, first
	struct device	*sc_dev;
	struct disk	sc_dk;
	uint8_t		*sc_data;
	uint64_t	sc_nsect;	// sectors of sc_secsize bytes
	int		sc_secsize;
	int		sc_fail_blkno;	// a read or write covering it fails with EIO; -1 none
	int		sc_opens;	// raw opens minus closes
	int		sc_strategies;	// requests served
	int		sc_writes;
};

// Boots the environment; with wedges, dkwedge_init runs too.
void	disk_boot(bool wedges);

// Attaches wd<unit> with a zeroed medium of nsect sectors.
struct tdisk_softc *tdisk_attach(int unit, uint64_t nsect, int secsize);
// The unit's device number: block major with minor unit * 8 + part.
dev_t	tdisk_dev(int unit, int part);
extern int tdisk_bmajor;
void	tdisk_strategy(struct buf *);

// Synchronous transfer of len bytes at 512-byte block blkno through strat.
int	tdisk_rw(void (*strat)(struct buf *), dev_t dev, daddr_t blkno, void *data, int len,
	    bool read, int *resid);

// What the console printed since the last call; what it reads next (each
// line ended by a newline; an exhausted input reads empty lines).
const char *console_take(void);
void	console_input(const char *);

#endif

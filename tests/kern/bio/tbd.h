// A test block device: 512-byte sectors in kernel memory, requests
// finished in order by its interrupt, each a chosen stretch of virtual
// time after it was started.
#ifndef _TESTS_KERN_BIO_TBD_H_
#define _TESTS_KERN_BIO_TBD_H_

#include "sys/types.h"

struct buf;
struct bdevsw;

constexpr int TBD_IRQ = 5;
constexpr int TBD_SECTORS = 4096;	// 2 MiB

extern uint8_t tbd_disk[TBD_SECTORS * 512];
extern uint64_t tbd_latency_ns;		// from start to interrupt
extern int tbd_short;			// bytes the next transfer leaves undone
extern int tbd_reads, tbd_writes, tbd_intrs, tbd_intr_depth_seen;
extern int tbd_opens, tbd_closes, tbd_started_writes;
extern int64_t tbd_last_blkno;
extern int tbd_last_bcount;
extern uint64_t tbd_last_done_ns;
extern const struct bdevsw tbd_bdevsw;
extern const struct cdevsw tbd_cdevsw;

// Attaches both switches; the block and character majors.
void	tbd_devsw(int *bmajor, int *cmajor);

// Attaches the test interrupt controller and the device's handler.
void	tbd_attach(void);
void	tbd_strategy(struct buf *);

#endif

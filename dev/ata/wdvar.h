// The ATA disk driver's record.
#ifndef _DEV_ATA_WDVAR_H_
#define _DEV_ATA_WDVAR_H_

#include "sys/rnd.h"
#include "sys/types.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "dev/ata/atavar.h"
#include "sys/disk.h"

struct buf;
struct lwp;
struct bdevsw;
struct cdevsw;
struct uio;
struct bufq_state;

constexpr int WD_LABEL_WRITABLE = 0x4;
constexpr int WD_SETTING_LABEL = 0x8;
constexpr int WD_PARAMS_LOADED = 0x10;
constexpr int WD_USE_LBA = 0x40;
constexpr int WD_KEEP_LABEL = 0x80;
constexpr int WD_USE_LBA48 = 0x100;

constexpr int WD_QUIRK_SPLIT_MOD15_WRITE = 0x1;
constexpr int WD_QUIRK_FORCE_LBA48 = 0x2;

struct wd_softc {
	device_t	 sc_dev;
	struct disk	 sc_dk;
	struct bufq_state *sc_q;
	callout_t	 sc_restart_ch;
	int		 sc_quirks;
	struct ata_bio	 sc_wdc_bio;
	struct buf	*sc_bp;		// the buffer being served, null when idle
	struct ata_drive *drvp;
	const struct ata_bustype *atabus;
	int		 openings;
	uint16_t	 sc_params[256];	// IDENTIFY DEVICE words
	int		 sc_flags;
	uint64_t	 sc_capacity;
	uint32_t	 sc_capacity28;
	int		 retries;
	krndsource_t	 rnd_source;	// block numbers for the entropy pool
};

// Label drive types.
constexpr uint16_t WD_DTYPE_ESDI = 5;
constexpr uint16_t WD_DTYPE_ST506 = 6;

// Minor numbers: unit * 8 + partition.
inline int WDUNIT(dev_t dev) { return (int)(minor(dev) / 8); }
inline int WDPART(dev_t dev) { return (int)(minor(dev) % 8); }

struct disklabel;
extern struct cfdriver wd_cd;

// Installs the bad-sector table of the label area.
inline constexpr u_long WD_DIOCSETBADSECT = 0x8200646e;
// The bad-sector table of the label area as absolute sectors, -1 after
// the last.
void	bad144intern(struct wd_softc *);

// The label of a disk without one on it.
void	wdgetdefaultlabel(struct wd_softc *, struct disklabel *);

// The device switches' entry points.
int	wdopen(dev_t, int, int, struct lwp *);
int	wdclose(dev_t, int, int, struct lwp *);
int	wdread(dev_t, struct uio *, int);
int	wdwrite(dev_t, struct uio *, int);
int	wdioctl(dev_t, u_long, void *, int, struct lwp *);
int	wdsize(dev_t);
int	wddump(dev_t, daddr_t, void *, size_t);
int	wddetach(device_t, int);
// The last close of the disk: flush, and forget the parameters unless kept.
int	wdlastclose(device_t);
// Power hooks: suspend flushes and stands the drive by; shutdown flushes
// (and stands by for a halt with power-down), polled.
bool	wd_suspend(device_t, const pmf_qual_t *);
bool	wd_shutdown(device_t, int);
// Prints the drive's error register of the last block request.
void	wdperror(const struct wd_softc *);
extern const struct bdevsw wd_bdevsw;
extern const struct cdevsw wd_cdevsw;

// Buffer I/O: the block switch's strategy and the transfer size limit.
void	wdstrategy(struct buf *);
void	wdminphys(struct buf *);

// The disk cache commands and their bits.
inline constexpr u_long DIOCGCACHEMODE = 0x40046474;
inline constexpr u_long DIOCSCACHEMODE = 0x80046475;
constexpr int DKCACHE_READ = 0x1;
constexpr int DKCACHE_WRITE = 0x2;
constexpr int DKCACHE_RCHANGE = 0x100;
constexpr int DKCACHE_WCHANGE = 0x200;
constexpr int DKCACHE_SAVE = 0x10000;

struct atareq;

int	wd_getcache(struct wd_softc *, int *);
int	wd_setcache(struct wd_softc *, int);
int	wd_flushcache(struct wd_softc *, int);
int	wd_standby(struct wd_softc *, int);
// Whether a descriptor opened for reading only may send this command:
// only those that change nothing on the drive.
bool	wd_atacmd_readonly_ok(const struct atareq *);
// Runs the raw command of a WD_IOC_ATACMD buffer; the request's record
// gets the result.
void	wdioctlstrategy(struct buf *);
// The drive's answer to a raw command into the user's record; the data
// moves between the drive and data (kernel addresses).
void	wd_atacmd_run(struct wd_softc *, struct atareq *, void *);

// What a finished block request means for its buffer.
enum wd_outcome {
	WD_DONE,		// success (possibly after a corrected error)
	WD_RETRY_RESET,		// reset the drive, then retry
	WD_RETRY,		// retry without a drive reset
	WD_FAIL,		// EIO at once
};
enum wd_outcome wd_classify(int result, uint8_t reg_error);
// The message of the disk error line for a retried result, or null.
const char *wd_outcome_message(int result);

// Where the split quirk cuts a write of nsectors: whole sectors, neither
// piece itself 15k + 1 sectors. False when the write is not split.
bool	wd_split_mod15(int nsectors, int *first, int *second);

// The model text of IDENTIFY data, blank runs folded, trailing blanks gone.
void	wd_model_string(const uint16_t *params, char *buf, size_t len);
int	wd_get_params(struct wd_softc *, uint8_t, uint16_t *);

#endif

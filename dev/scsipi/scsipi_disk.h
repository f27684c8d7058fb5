// What the disk drivers over the SCSI/ATAPI midlayer (cd, sd) share: the
// match by inquiry patterns, the attachment of the peripheral and its disk
// and their detachment, the first open's readiness and its undoing, the
// completion of a buffer, the transfer cap of old devices, the published
// geometry, the label's raw partition, and the disk requests both answer
// alike.
#ifndef _DEV_SCSIPI_SCSIPI_DISK_H_
#define _DEV_SCSIPI_SCSIPI_DISK_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "common/lib/libprop/proplib.h"

struct scsipi_periph;
struct scsipi_xfer;
struct periphsw;
struct disk;
struct dkdriver;
struct disklabel;
struct buf;
struct bufq_state;
struct bdevsw;
struct cdevsw;
struct knote;
struct lwp;

// The best priority of the patterns (n of them, size bytes apart) for the
// attach arguments aux.
int	scsipi_disk_match(void *aux, const void *patterns, size_t n, size_t size);
// The peripheral bound to its driver self (sw its completion switch), its
// slots, and its disk attached under the driver's name.
void	scsipi_disk_attach(device_t self, struct scsipi_periph *, const struct periphsw *,
	    struct disk *, const struct dkdriver *);
// Detachment in its three steps: the device nodes revoked and the restart
// timer stopped; the queue drained and freed and what is pending killed;
// the disk gone, then the restart timer (when given), the power handler
// and the entropy source.
void	scsipi_disk_revoke(device_t self, const struct bdevsw *, const struct cdevsw *,
	    callout_t *);
void	scsipi_disk_drain(struct scsipi_periph *, struct bufq_state *);
void	scsipi_disk_gone(device_t self, struct disk *, callout_t *, krndsource_t *);
// A first open's unit check: TEST UNIT READY, and a START when it says EIO.
int	scsipi_disk_ready(struct scsipi_periph *, int quiet);
// A failed open's undoing while no partition is open: with in_use, the
// medium unlocked (when unlock, with unlock_flags) and the unit left;
// then the adapter's reference dropped.
void	scsipi_disk_open_failed(struct scsipi_periph *, const struct disk *, bool in_use,
	    bool unlock, int unlock_flags);
// Whether the label has partition part (the raw partition always is).
bool	scsipi_disk_has_part(const struct disk *, int part);
// A finished transfer's buffer: its error and residue, the disk's
// statistics and the entropy source told, the buffer done.
void	scsipi_disk_done(struct scsipi_xfer *, int, struct disk *, krndsource_t *);
// An old device's cap of 255 sectors a transfer, then the adapter's.
void	scsipi_disk_minphys(struct buf *, struct scsipi_periph *, bool ancient, uint32_t secsize);
// geom published as the device's geometry (released here).
void	scsipi_disk_set_info(device_t self, struct disk *, prop_dictionary_t geom);
// The raw partition of fstype over the whole unit closes a default label.
void	scsipi_disk_label_finish(struct disklabel *, uint8_t fstype);
// Whether ejecting from partition part must wait for other openers.
bool	scsipi_disk_eject_busy(const struct disk *, int part);
// The disk requests both answer alike (after disk_ioctl's own);
// EPASSTHROUGH for any other.
int	scsipi_disk_ioctl(struct disk *, struct bufq_state **, int part, u_long cmd, void *data,
	    int flag, struct lwp *);
// The unit held for ticks (one hold however often it is asked), its thaw
// timer set.
void	scsipi_periph_hold_for(struct scsipi_periph *, int ticks);
int	scsipi_disk_poll(dev_t, int, struct lwp *);
int	scsipi_disk_kqfilter(dev_t, struct knote *);

#endif

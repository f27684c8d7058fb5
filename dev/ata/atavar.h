// The ATA layer's records: controllers, channels, drives, the transfer
// queue, block requests and raw commands, and the controller operation
// table through which disk drivers reach a controller.
#ifndef _DEV_ATA_ATAVAR_H_
#define _DEV_ATA_ATAVAR_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "dev/scsipi/scsipiconf.h"

struct ata_channel;
struct ata_drive;
struct ata_xfer;
struct ata_bio;
struct ata_cmdreq;
struct atabus_unit;
struct disklabel;
struct lwp;
struct atapibus_softc;

// Controller capabilities (ac_caps).
constexpr int AC_DATA16 = 0x1;
constexpr int AC_DATA32 = 0x2;
constexpr int AC_DMA = 0x8;
constexpr int AC_UDMA = 0x10;
constexpr int AC_RAID = 0x20;	// a RAID-class function
constexpr int AC_ATA_NOSTREAM = 0x40;
constexpr int AC_ATAPI_NOSTREAM = 0x80;
constexpr int AC_POLL_ONLY = 0x1000;

// Channel state (ch_opflags).
constexpr int CHF_SHUTDOWN = 0x2;
constexpr int CHF_IRQ_WAIT = 0x10;
constexpr int CHF_DMA_WAIT = 0x20;
constexpr int CHF_DISABLED = 0x80;
constexpr int CHF_THREAD_AWAKE = 0x100;
constexpr int CHF_RESET_PENDING = 0x200;
constexpr int CHF_RESCAN_PENDING = 0x400;

// Transfer flags (c_flags).
constexpr int C_PACKET = 0x1;
constexpr int C_TIMEDOUT = 0x2;
constexpr int C_POLL = 0x4;
constexpr int C_USEDMA = 0x8;
constexpr int C_SLEEPOK = 0x10;
constexpr int C_AWAITING = 0x20;
constexpr int C_DISCARD = 0x40;
constexpr int C_DMA_LIKE = 0x80;

constexpr int XFER_ABORT_GONE = 1;
constexpr int XFER_ABORT_RESET = 2;

// Drive bits (drv_flags).
constexpr uint16_t DRV_ATA = 0x1;
constexpr uint16_t DRV_ATAPI = 0x2;
constexpr uint16_t DRV_LEGACY = 0x4;
constexpr uint16_t DRV_DATA32 = 0x8;
constexpr uint16_t DRV_DMA = 0x10;
constexpr uint16_t DRV_UDMA = 0x20;
constexpr uint16_t DRV_MODE_SET = 0x40;
constexpr uint16_t DRV_NEEDS_SETUP = 0x80;
constexpr uint16_t DRV_DRAINING = 0x100;
constexpr uint16_t DRV_POLL_DSC = 0x200;
constexpr uint16_t DRV_NO_STREAM = 0x400;

// Block request bits (ata_bio flags).
constexpr uint16_t ATA_BUSY_WAIT = 0x1;
constexpr uint16_t ATA_POLLED = 0x2;
constexpr uint16_t ATA_FINISHED = 0x4;
constexpr uint16_t ATA_SINGLE = 0x8;
constexpr uint16_t ATA_LBA28 = 0x10;
constexpr uint16_t ATA_READING = 0x20;
constexpr uint16_t ATA_CORRECTED = 0x40;
constexpr uint16_t ATA_LBA48_ADDR = 0x80;

// Block request results.
constexpr int ATABIO_OK = 0;
constexpr int ATABIO_ERROR = 1;
constexpr int ATABIO_FAULT = 2;
constexpr int ATABIO_DMA_ERROR = 3;
constexpr int ATABIO_TIMEOUT = 4;
constexpr int ATABIO_NO_DEVICE = 5;
constexpr int ATABIO_RESET = 6;

// Raw-command and reset flags.
constexpr int ATREQ_READ = 0x1;
constexpr int ATREQ_WRITE = 0x2;
constexpr int ATREQ_SLEEP = 0x8;
constexpr int ATREQ_POLL = 0x10;
constexpr int ATREQ_DONE = 0x20;
constexpr int ATREQ_XFERRED = 0x40;
constexpr int ATREQ_ERROR = 0x80;
constexpr int ATREQ_TIMEOUT = 0x100;
constexpr int ATREQ_FAULT = 0x200;
constexpr int ATREQ_RESET = 0x400;
constexpr int ATREQ_GONE = 0x800;
constexpr int ATREQ_READBACK = 0x1000;
constexpr int ATREQ_LBA = 0x2000;
constexpr int ATREQ_LBA48 = 0x4000;
constexpr int ATRST_EMERGENCY = 0x10000;
constexpr int ATRST_KEEP_QUEUE = 0x20000;

constexpr int ATACMD_DONE = 1;
constexpr int ATACMD_PENDING = 2;
constexpr int ATACMD_RETRY = 3;

constexpr int ATAPARAM_OK = 0;
constexpr int ATAPARAM_ERROR = 1;
constexpr int ATAPARAM_RETRY = 2;

constexpr int ATABUS_TYPE_ATA = 2;

struct ata_bustype {
	int	bustype_type;
	int	(*ata_bio)(struct ata_drive *, struct ata_bio *);
	void	(*ata_reset_drive)(struct ata_drive *, int);
	void	(*ata_reset_channel)(struct ata_channel *, int);
	int	(*ata_exec_command)(struct ata_drive *, struct ata_cmdreq *);
	int	(*ata_get_params)(struct ata_drive *, uint8_t, void *);
	int	(*ata_addref)(struct ata_drive *);
	void	(*ata_delref)(struct ata_drive *);
	void	(*ata_killpending)(struct ata_drive *);
};

struct atac {
	device_t	ac_dev;
	int		ac_caps;
	uint8_t		ac_pio_max, ac_dma_max, ac_udma_max;
	struct ata_channel **ac_channel_list;
	int		ac_channel_count;
	const struct ata_bustype *ac_ata_bustype;
	int		ac_adapter_refcnt;	// the ATAPI adapter's reference count
	int		(*ac_adapter_enable)(device_t, int);
	device_t	(*ac_attach_atapibus)(struct atabus_unit *);
	void		(*ac_probe_drives)(struct ata_channel *);
	int		(*ac_hw_claim)(struct ata_channel *, int);
	void		(*ac_hw_release)(struct ata_channel *);
	void		(*ac_apply_modes)(struct ata_channel *);
	// The ATAPI side: the adapter every channel's ATAPI bus shares, and
	// the probe of one drive of such a bus.
	struct scsipi_adapter ac_atapi_adapter;
	void		(*ac_atapi_probe_device)(struct atapibus_softc *, int);
};

struct ata_xfer {
	int		 c_flags;
	struct ata_channel *c_chan;
	int		 c_unit;
	void		*c_req;
	void		*c_data;
	int		 c_bcount;
	int		 c_skip;
	int		 c_seek_polls, c_excess;
	TAILQ_ENTRY(ata_xfer) c_link;
	void	(*c_begin)(struct ata_channel *, struct ata_xfer *);
	int	(*c_intr)(struct ata_channel *, struct ata_xfer *, int);
	void	(*c_abort)(struct ata_channel *, struct ata_xfer *, int);
};

struct ata_xferq {
	TAILQ_HEAD(xferhead, ata_xfer) queue_list;
	int		 queue_freeze;
	struct ata_xfer *queue_active;
	int		 queue_waitflags;
};

struct ata_drive {
	uint8_t		 drv_unit;
	int8_t		 drv_ata_level;
	uint16_t	 drv_flags;
	uint8_t		 drv_pio_mode, drv_dma_mode, drv_udma_mode;
	uint8_t		 drv_pio_max, drv_dma_max, drv_udma_max;
	uint8_t		 drv_state;
	uint8_t		 drv_dma_errors;
	int		 drv_xfer_count;
	void		(*drv_complete)(device_t);
	device_t	 drv_softc;
	struct ata_channel *drv_chan;
};

struct ata_channel {
	callout_t	 ch_timer;
	int		 ch_number;
	struct atac	*ch_ctlr;
	int		 ch_opflags;
	uint8_t		 ch_last_status, ch_last_error;
	int		 ch_pending_reset;
	int		 ch_ndrive;
	struct ata_drive ch_drive[2];
	device_t	 atabus_dev;
	device_t	 atapibus;
	device_t	 ata_drives[2];
	struct ata_xferq *ch_queue;
	struct lwp	*ch_kthread;
	struct scsipi_channel ch_scsipi_chan;	// the channel's ATAPI bus
};

struct ata_bio {
	uint16_t	 flags;
	int		 multi_count;
	struct disklabel *label;
	int64_t		 start_block;
	int64_t		 blocks_done;
	int64_t		 chunk_blocks;
	int		 chunk_bytes;
	int		 byte_count;
	void		*buffer;
	int		 result;
	uint8_t		 reg_error;
	int64_t		 bad_blocks[127];
};

struct ata_cmdreq {
	uint64_t	 lba;
	uint16_t	 count;
	uint16_t	 features;
	uint8_t		 command;
	uint8_t		 device;
	uint8_t		 ready_mask;
	uint8_t		 data_mask;
	uint16_t	 rq_flags;
	int		 timeout_ms;
	void		*rq_data;
	int		 length;
	void		(*done_cb)(void *);
	void		*done_arg;
};

struct ata_hl_args {
	const struct ata_bustype *aha_bustype;
	int		 aha_channel;
	int		 aha_openings;
	struct ata_drive *aha_drive;
};

struct atabus_unit {
	device_t	 au_dev;
	struct ata_channel *au_chan;
	int		 au_flags;
};

// The bus, its queue and the drive identification.
void	ata_channel_attach(struct ata_channel *);
struct ata_xfer *ata_get_xfer(int);
// A transfer for a disk's block request, without a wait for the record,
// its flags from the request and the drive; the controller adds its steps.
struct ata_xfer *ata_bio_xfer(struct ata_drive *, struct ata_bio *);
// The end of a block request's transfer once the controller is done with
// it: the record back to the pool, the disk told, the queue started again.
void	ata_bio_finish(struct ata_channel *, struct ata_xfer *);
void	ata_free_xfer(struct ata_channel *, struct ata_xfer *);
void	ata_exec_xfer(struct ata_channel *, struct ata_xfer *);
void	atastart(struct ata_channel *);
void	ata_kill_pending(struct ata_drive *);
void	ata_reset_channel(struct ata_channel *, int);
void	ata_queue_idle(struct ata_xferq *);
int	ata_addref(struct ata_channel *);
void	ata_delref(struct ata_channel *);
int	ata_get_params(struct ata_drive *, uint8_t, void *);
int	ata_set_mode(struct ata_drive *, uint8_t, uint8_t);
void	ata_probe_caps(struct ata_drive *);
void	ata_print_modes(struct ata_channel *);
int	ata_downgrade_mode(struct ata_drive *, int);
void	ata_dmaerr(struct ata_drive *, int);
int	ataprint(void *, const char *);

// The time-out ticks of a command limit: rounded up, never zero.
int	ata_timeout_ticks(int);

#endif

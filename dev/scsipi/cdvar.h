// The CD driver's unit record and what its control requests share with it.
#ifndef _DEV_SCSIPI_CDVAR_H_
#define _DEV_SCSIPI_CDVAR_H_

#include "sys/types.h"
#include "sys/disk.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "dev/scsipi/scsipiconf.h"

struct bufq_state;
struct disklabel;

// The table-of-contents entries request (8 bytes).
struct cd_toc_entries_req {
	uint8_t	address_format;	// 1 block address, 2 minute/second/frame
	uint8_t	starting_track;
	uint16_t data_len;	// 8 to 800
	uint32_t data;		// user address of the entries
};
static_assert(sizeof(struct cd_toc_entries_req) == 8);

// The table-of-contents entries request with room for the entries.
struct cd_toc_entries_inline_req {
	struct cd_toc_entries_req req;
	uint8_t	entries[800];
};
static_assert(sizeof(struct cd_toc_entries_inline_req) == 808);

// The sub-channel request (12 bytes) and its inline form.
struct cd_sub_channel_req {
	uint8_t	address_format;
	uint8_t	data_format;
	uint8_t	track;
	uint8_t	pad;
	uint32_t data_len;	// 4 to 48
	uint32_t data;		// user address
};
static_assert(sizeof(struct cd_sub_channel_req) == 12);
struct cd_sub_channel_inline_req {
	struct cd_sub_channel_req req;
	uint8_t	buf[48];
};
static_assert(sizeof(struct cd_sub_channel_inline_req) == 60);

struct cd_play_track { uint8_t start_track, start_index, end_track, end_index; };
struct cd_play_blocks { uint32_t blk, len; };
struct cd_play_msf { uint8_t start_m, start_s, start_f, end_m, end_s, end_f; };
struct cd_vol { uint8_t vol[4]; };
struct cd_patch { uint8_t patch[4]; };
static_assert(sizeof(struct cd_play_track) == 4 && sizeof(struct cd_play_blocks) == 8);
static_assert(sizeof(struct cd_play_msf) == 6 && sizeof(struct cd_vol) == 4);

// Disc and track state for writing programs; the 64-bit fields sit on
// 4-byte boundaries so that the record is 116 bytes.
typedef uint64_t mmc_u64 __attribute__((aligned(4)));
struct mmc_discinfo {
	uint16_t mmc_profile;
	uint16_t mmc_class;
	uint8_t	disc_state;
	uint8_t	last_session_state;
	uint8_t	bg_format_state;
	uint8_t	link_block_penalty;
	mmc_u64	mmc_cur;
	mmc_u64	mmc_cap;
	uint32_t disc_flags;
	uint32_t disc_id;
	mmc_u64	disc_barcode;
	uint8_t	application_code;
	uint8_t	pad[3];
	uint32_t last_possible_lba;
	uint32_t sector_size;
	uint16_t num_sessions;
	uint16_t num_tracks;
	uint16_t first_track_on_disc;
	uint16_t first_track_last_session;
	uint16_t last_track_last_session;
	uint8_t	reserved[54];
};
static_assert(sizeof(struct mmc_discinfo) == 116);
static_assert(offsetof(struct mmc_discinfo, last_possible_lba) == 44);
static_assert(offsetof(struct mmc_discinfo, disc_barcode) == 32);
static_assert(offsetof(struct mmc_discinfo, last_track_last_session) == 60);

struct mmc_trackinfo {
	uint16_t tracknr;
	uint16_t sessionnr;
	uint8_t	track_mode;
	uint8_t	data_mode;
	uint16_t flags;
	uint32_t track_start;
	uint32_t next_writable;
	uint32_t free_blocks;
	uint32_t packet_size;
	uint32_t track_size;
	uint32_t last_recorded;
};
static_assert(sizeof(struct mmc_trackinfo) == 32);

struct mmc_op {
	uint16_t operation;
	uint16_t mmc_profile;
	uint16_t tracknr;
	uint16_t sessionnr;
	uint32_t extent;
	uint8_t	reserved[16];
};
static_assert(sizeof(struct mmc_op) == 28);

struct mmc_writeparams {
	uint16_t tracknr;
	uint16_t mmc_class;
	uint32_t mmc_cur;
	uint32_t blockingnr;
	uint8_t	track_mode;
	uint8_t	data_mode;
	uint8_t	reserved[2];
};
static_assert(sizeof(struct mmc_writeparams) == 16);

// The DVD structure record (2056 bytes).
struct dvd_layer {
	uint8_t	book;		// version low nibble, type high nibble
	uint8_t	rate_size;	// minimum rate and disc size
	uint8_t	layers;		// layer type, track path, number of layers
	uint8_t	density;	// track and linear density
	uint32_t start_sector, end_sector, end_sector_l0;
	uint8_t	bca;		// bit 0: burst cutting area present
	uint8_t	pad[3];
};
static_assert(sizeof(struct dvd_layer) == 20);
struct dvd_struct {
	uint8_t	type;
	uint8_t	layer_num;
	uint8_t	pad[2];
	union {
		struct dvd_layer layer[4];
		struct {
			uint32_t len;
			uint8_t	value[2048];
		} data;
	} u;
};
static_assert(sizeof(struct dvd_struct) == 2056);

inline constexpr u_long CD_PLAY_BLOCKS = 0x80086302, CD_READ_SUBCHANNEL = 0xc00c6303,
	CD_READ_SUBCHANNEL_INLINE = 0xc03c6303, CD_READ_TOC_ENTRIES_INLINE = 0xc3286305,
	CD_SET_PATCH = 0x80046309, CD_GET_VOLUME = 0x4004630a, CD_SET_VOLUME = 0x8004630b,
	CD_SET_MONO = 0x2000630c, CD_SET_STEREO = 0x2000630d, CD_SET_MUTE = 0x2000630e,
	CD_SET_LEFT = 0x2000630f, CD_SET_RIGHT = 0x20006310, CD_SET_DEBUG = 0x20006311,
	CD_CLR_DEBUG = 0x20006312, CD_PAUSE = 0x20006313, CD_RESUME = 0x20006314,
	CD_PLAY_MSF = 0x80066319, MMC_GET_DISCINFO = 0x4074631c, MMC_GET_TRACKINFO = 0xc020631d,
	MMC_OPERATION = 0xc01c631e, MMC_SETUP_WRITEPARAMS = 0x8010631f,
	DVD_READ_STRUCTURE = 0xc8086400, DIOCEJECTMEDIA = 0x80046470;

inline constexpr u_long CD_PLAY_TRACKS = 0x80046301, CD_READ_TOC_HEADER = 0x40046304,
	CD_READ_TOC_ENTRIES = 0xc0086305, CD_READ_MSADDR = 0xc0046306,
	CD_ALLOW_REMOVAL = 0x20006319, CD_PREVENT_REMOVAL = 0x2000631a,
	CD_RESET = 0x20006315, CD_START = 0x20006316, CD_STOP = 0x20006317,
	CD_EJECT = 0x20006318, CD_CLOSE_TRAY = 0x2000631b, CD_LOAD_UNLOAD = 0x8002631a,
	SCSI_RESET_UNIT = 0x20005107, ODIOCEJECTMEDIA = 0x20006470,
	DIOCLOCKMEDIA = 0x80046471, DIOCTESTUNIT = 0x40046480;

struct cd_private {
	device_t sc_dev;
	struct disk sc_dk;
	kmutex_t sc_lock;		// opens and closes; a leaf
	int	flags;
	struct scsipi_periph *sc_periph;
	struct {
		uint32_t blksize;	// bytes
		uint32_t disksize;	// blocks
		uint32_t disksize512;	// 512-byte units
	} params;
	struct bufq_state *buf_queue;
	callout_t sc_callout;		// restarts cdstart
	int	sc_debug;		// CD_SET_DEBUG's two bits
	krndsource_t rnd_source;	// block numbers for the entropy pool
};

int	mmc_gettrackinfo(struct scsipi_periph *, struct mmc_trackinfo *);
int	read_cd_capacity(struct scsipi_periph *, uint32_t *, uint32_t *);
void	cdgetdefaultlabel(struct cd_private *, struct disklabel *);
void	cdbounce(struct buf *);
void	cdstrategy(struct buf *);
int	cdopen(dev_t, int, int, struct lwp *);
int	cdclose(dev_t, int, int, struct lwp *);
int	cdread(dev_t, struct uio *, int);
int	cdwrite(dev_t, struct uio *, int);
int	cdioctl(dev_t, u_long, void *, int, struct lwp *);
int	cdsize(dev_t);
int	cddump(dev_t, daddr_t, void *, size_t);
int	cdmatch(device_t, cfdata_t, void *);
void	cdattach(device_t, device_t, void *);
int	cddetach(device_t, int);

#endif

// What the two Symbios 53c8xx/53c1010 drivers share: the chip's registers
// as the drivers use them, the feature flags of the product table and the
// chip description the bus attachment fills in.
#ifndef _DEV_IC_SIOPVAR_COMMON_H_
#define _DEV_IC_SIOPVAR_COMMON_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/scsipi/scsipiconf.h"

// Registers (byte offsets).
enum : u_int {
	SIOP_SCNTL0 = 0x00, SIOP_SCNTL1 = 0x01, SIOP_SCNTL2 = 0x02, SIOP_SCNTL3 = 0x03,
	SIOP_SCID = 0x04, SIOP_SXFER = 0x05, SIOP_SDID = 0x06, SIOP_GPREG = 0x07,
	SIOP_SFBR = 0x08, SIOP_DSTAT = 0x0c, SIOP_SSTAT0 = 0x0d, SIOP_SSTAT1 = 0x0e,
	SIOP_SSTAT2 = 0x0f, SIOP_DSA = 0x10, SIOP_ISTAT = 0x14, SIOP_CTEST3 = 0x1b,
	SIOP_DFIFO = 0x20, SIOP_CTEST4 = 0x21, SIOP_CTEST5 = 0x22, SIOP_DBC = 0x24,
	SIOP_DSP = 0x2c, SIOP_DSPS = 0x30, SIOP_SCRATCHA = 0x34, SIOP_DMODE = 0x38,
	SIOP_DIEN = 0x39, SIOP_DCNTL = 0x3b, SIOP_SIEN0 = 0x40, SIOP_SIEN1 = 0x41,
	SIOP_SIST0 = 0x42, SIOP_SIST1 = 0x43, SIOP_GPCNTL = 0x47, SIOP_STIME0 = 0x48,
	SIOP_RESPID0 = 0x4a, SIOP_STEST1 = 0x4d, SIOP_STEST2 = 0x4e, SIOP_STEST3 = 0x4f,
	SIOP_STEST4 = 0x52, SIOP_SCRATCHB = 0x5c, SIOP_SCRATCHC = 0x60,
	SIOP_SCRATCHD = 0x64, SIOP_SCRATCHE = 0x68, SIOP_SCRATCHF = 0x6c,
	SIOP_SCNTL4 = 0xbc, SIOP_AIPCNTL1 = 0xbf, SIOP_DFBC = 0xf0,
};

// Feature flags.
enum : uint32_t {
	SIOPF_WIDE = 0x00000001,
	SIOPF_ULTRA3 = 0x00000008,
	SIOPF_LED0 = 0x00000100,
	SIOPF_DOUBLER = 0x00000400,
	SIOPF_QUADRUPLER = 0x00000800,
	SIOPF_BIGFIFO = 0x00001000,
	SIOPF_PREFETCH = 0x00002000,
	SIOPF_RAM = 0x00004000,
	SIOPF_LDST = 0x00008000,
	SIOPF_SCRATCH10 = 0x00010000,
	SIOPF_DFBC = 0x00020000,
	SIOPF_DT = 0x00040000,
	SIOPF_NARROWBUG = 0x00080000,
	SIOPF_AIP = 0x00100000,
	SIOPF_BE = 0x00200000,
	SIOPF_PCICLK = 0x00400000,
	SIOPF_PCI_RL = 0x01000000,
	SIOPF_PCI_RM = 0x02000000,
	SIOPF_PCI_BOF = 0x04000000,
	SIOPF_PCI_CLS = 0x08000000,
	SIOPF_PCI_WRI = 0x10000000,
};

// One entry of a transfer table: a table-indirect block move's count and
// bus address (chip order).
struct siop_table_entry {
	uint32_t count;
	uint32_t addr;
};
static_assert(sizeof(struct siop_table_entry) == 8, "a table entry is 8 bytes");

// The table a command's SCRIPTS address relative to DSA; every multi-byte
// field in chip order.
struct siop_xfer_table {
	uint8_t	msg_out[16];
	uint8_t	msg_in[16];	// [0] first byte, [1] length, [2] code, [3..] data
	uint32_t status;	// the SCSI status byte low; 0xff none yet
	uint32_t pad1;
	uint32_t id;		// SELECT FROM 40
	uint32_t pad2;
	struct siop_table_entry t_msgin;
	struct siop_table_entry t_extmsgin;
	struct siop_table_entry t_extmsgdata;
	struct siop_table_entry t_msgout;
	struct siop_table_entry cmd;
	struct siop_table_entry t_status;
	struct siop_table_entry data[17];
};
static_assert(sizeof(struct siop_xfer_table) == 232, "the common table is 232 bytes");
static_assert(__builtin_offsetof(struct siop_xfer_table, status) == 32, "status at 32");
static_assert(__builtin_offsetof(struct siop_xfer_table, id) == 40, "id at 40");
static_assert(__builtin_offsetof(struct siop_xfer_table, t_msgin) == 48, "message in at 48");
static_assert(__builtin_offsetof(struct siop_xfer_table, t_msgout) == 72, "message out at 72");
static_assert(__builtin_offsetof(struct siop_xfer_table, cmd) == 80, "command at 80");
static_assert(__builtin_offsetof(struct siop_xfer_table, t_status) == 88, "status entry at 88");
static_assert(__builtin_offsetof(struct siop_xfer_table, data) == 96, "data from 96");

// Negotiation states and target flags.
enum : int {
	TARST_PROBING = 0, TARST_ASYNC = 1, TARST_WIDE_NEG = 2, TARST_SYNC_NEG = 3,
	TARST_PPR_NEG = 4, TARST_OK = 5,
};
enum : uint32_t {
	TARF_SYNC = 0x01, TARF_WIDE = 0x02, TARF_TAG = 0x04, TARF_DT = 0x08,
	TARF_ISWIDE = 0x10, TARF_ISDT = 0x20,
};

struct siop_common_lun;

// The first part of each driver's target record.
struct siop_common_tgt {
	int	state;		// negotiation state
	uint32_t flags;
	uint32_t id;		// SCNTL3 << 24 | target << 16 | SXFER << 8 | SCNTL4
	int	period, offset;
	struct siop_common_lun *lun_records[8];
	int	table_pos;	// the SCRIPTS word this target owns
};

// Command states and flags.
enum : int { CMDST_FREE = 0, CMDST_READY = 1, CMDST_ACTIVE = 2, CMDST_DONE = 3 };
enum : uint32_t { CMDFL_TIMEOUT = 0x1, CMDFL_TAG = 0x2, CMDFL_RESID = 0x4 };

struct siop_common_adapter;

// What each driver's command record embeds.
struct siop_common_command {
	struct siop_common_adapter *sc;
	struct siop_common_tgt *target;
	struct scsipi_xfer *xfer;
	struct siop_xfer_table *table;
	uint32_t dsa;
	bus_dmamap_t cmd_map;	// 16 bytes, one segment
	bus_dmamap_t data_map;	// 64 KiB, 17 segments
	int	status;
	uint32_t flags;
	int	tag;
	int	residual;
};

// The chip as the bus attachment describes it (its limits from the
// product table, where its registers and on-chip RAM are, the bus-specific
// set-up the chip reset ends with) and the SCSI bus it drives.
struct siop_common_adapter {
	device_t dev;
	struct scsipi_channel chan;
	struct scsipi_adapter adapter;
	uint32_t feature_flags;
	int	script_ram_bytes;	// on-chip RAM, or 4096 in host memory
	int	max_burst;		// burst code plus one; 0 no bursts
	int	max_offset;
	int	clock_divisor;
	int	core_clock_period;	// 0.1 ns
	int	min_sync_period, min_dt_period;
	int	max_sync_period, max_dt_period;
	int	bus_mode;		// STEST4 & 0xc0
	bus_space_tag_t reg_tag;
	bus_space_handle_t reg_handle;
	bus_addr_t reg_busaddr;
	bus_space_tag_t ram_tag;
	bus_space_handle_t ram_handle;
	bus_dma_tag_t dma_tag;
	void	(*chip_reset_hook)(struct siop_common_adapter *);
	bus_dmamap_t script_map;
	uint32_t script_busaddr;
	uint32_t *script_kva;
	struct siop_common_tgt *tgt_records[16];
};

// A 32-bit value in chip order: as the host keeps it (both little-endian),
// byte-swapped for a chip that reads big-endian.
inline uint32_t
siop_htoc32(const struct siop_common_adapter *sc, uint32_t v)
{
	return (sc->feature_flags & SIOPF_BE) ? __builtin_bswap32(v) : v;
}
inline uint32_t
siop_ctoh32(const struct siop_common_adapter *sc, uint32_t v)
{
	return siop_htoc32(sc, v);
}

// The negotiation messages written into a command's message-out bytes at
// pos; the message-out count becomes pos plus the message's length.
void	siop_sdtr_msg(struct siop_common_command *, int pos, int period, int offset);
void	siop_wdtr_msg(struct siop_common_command *, int pos, int width);
void	siop_ppr_msg(struct siop_common_command *, int pos, int period, int offset);

// The attach both drivers call once the bus attachment has described the
// chip: the SCRIPTS page (unless on-chip RAM), the adapter and channel
// records, our id, the period limits of the chip's clock. 0 or the error
// of the DMA set-up (printed).
int	siop_common_attach(struct siop_common_adapter *);
// The full chip reset and set-up both drivers' resets run, ending with
// the bus attachment's hook.
void	siop_common_reset(struct siop_common_adapter *);
// SCSI RST pulsed for 100 us.
void	siop_resetbus(struct siop_common_adapter *);
// After a bus-mode change: 1 when the bus settled in a valid mode (the
// mode's line printed, the differential bit set to it), else 0.
int	siop_modechange(struct siop_common_adapter *);
// The DMA FIFO emptied, for 1 ms at most.
void	siop_clearfifo(struct siop_common_adapter *);
// The adapter's ioctl: the bus reset request aborts the SCRIPTS (the
// handler resets the bus); anything else ENOTTY.
int	siop_ioctl(struct scsipi_channel *, u_long cmd, void *data, int flag, struct lwp *);
// A buffer passed to the system's limit unchanged.
void	siop_minphys(struct buf *);
// A command's transfer table filled before it starts: the target's id
// word, IDENTIFY (with tag, and a negotiation message while the target is
// asynchronous), no status yet, the command and data entries.
void	siop_setuptables(struct siop_common_command *);

// The answers to a received SDTR, WDTR or PPR (message-in bytes of the
// table), and to IGNORE WIDE RESIDUE: SIOP_NEG_MSGOUT when a message is
// ready in the message-out bytes, SIOP_NEG_ACK when the SCRIPTS only
// acknowledge.
enum : int { SIOP_NEG_MSGOUT = 1, SIOP_NEG_ACK = 2 };
int	siop_sdtr_neg(struct siop_common_command *);
int	siop_wdtr_neg(struct siop_common_command *);
int	siop_ppr_neg(struct siop_common_command *);
int	siop_iwr(struct siop_common_command *);
// The target's agreed mode reported to the midlayer.
void	siop_update_xfer_mode(struct siop_common_adapter *, int target);
// After a phase mismatch during data: the bytes the interrupted move left
// (with those still in the chip on the way out) kept as the residual.
void	siop_ma(struct siop_common_command *);
// The transfer's residual count less data entries 0..offset-1 and what
// was moved of entry offset.
void	siop_update_resid(struct siop_common_command *, int offset);
// SAVE DATA POINTER: the data entries still to move (a partial one
// trimmed) brought to the front of the table; offset 17 is all done.
void	siop_sdp(struct siop_common_command *, int offset);

// What both drivers' command blocks and requests share.
// A new command's table: the message, extended-message and status
// entries pointing into its own bytes, for the table at bus address dsa.
void	siop_table_init(struct siop_common_adapter *, struct siop_xfer_table *, uint32_t dsa);
// A request's time in ticks for its timer, at least one.
int	siop_timeout_ticks(int ms);
// The command and data maps loaded for the transfer: 0, or the result
// the transfer fails with (printed).
int	siop_load_maps(struct siop_common_command *);
// The transfer's result from its status byte; the byte returned for the
// driver's own steps (CHECK CONDITION, QUEUE FULL).
int	siop_status_result(struct scsipi_xfer *);
// The maps unloaded and the timer stopped at a command's end.
void	siop_unload_maps(struct siop_common_command *);
// One page of DMA memory, mapped coherent and loaded; the messages name
// what it is for (the mapping's by a word of its own: the tag tables'
// says "tbls"). 0, or the error (what was made is left for the
// caller to free: seg->ds_len 0 when nothing was allocated, *kva and *map
// null when not made).
int	siop_dma_page(struct siop_common_adapter *, const char *what, const char *what_mapped,
	    bus_dma_segment_t *seg, void **kva, bus_dmamap_t *map);
// A command's data (64 KiB, 17 segments) and command (16 bytes) maps; a
// map not made is left null.
int	siop_cmd_maps_create(struct siop_common_adapter *, struct siop_common_command *);
// A polled transfer's interrupt work done here until it is done; past
// its time the driver's time-out runs and the wait starts again.
void	siop_poll(struct scsipi_xfer *, void (*timeout)(void *), void *cmd, int (*intr)(void *),
	    void *sc);

#endif

// The aic7xxx driver's records: chip kinds, feature, erratum and flag
// words, the adapter, its SCBs and per-target transfer state, the device
// identity of a connection, and the sequencer program image with its patch
// and critical-section tables.
#ifndef _DEV_IC_AIC7XXXVAR_H_
#define _DEV_IC_AIC7XXXVAR_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/pci/pcivar.h"

// Chip kinds (low byte of the chip word).
enum ahc_chip : uint32_t {
	AHC_NONE = 0,
	AHC_AIC7770 = 1,
	AHC_AIC7850 = 2,
	AHC_AIC7855 = 3,
	AHC_AIC7859 = 4,
	AHC_AIC7860 = 5,
	AHC_AIC7870 = 6,
	AHC_AIC7880 = 7,
	AHC_AIC7895 = 8,
	AHC_AIC7895C = 9,
	AHC_AIC7890 = 10,
	AHC_AIC7896 = 11,
	AHC_AIC7892 = 12,
	AHC_AIC7899 = 13,
	// The chip id is this low byte and AHC_PCI lies above it, so kinds are compared only after
	// masking: 0x40c & 0xff is 12, the 7892.
	AHC_CHIPID_MASK = 0xff,
	AHC_PCI = 0x400,
};
// Indexed by the masked id, 0 to 13. A new chip kind needs a name here too, and an unmasked word
// such as 0x40c would index far past the end.
extern const char *const ahc_chip_names[14];

enum ahc_feature : uint32_t {
	AHC_ULTRA = 0x1,
	AHC_ULTRA2 = 0x2,
	AHC_WIDE = 0x4,
	AHC_TWIN = 0x8,
	AHC_MORE_SRAM = 0x10,
	AHC_CMD_CHAN = 0x20,
	AHC_QUEUE_REGS = 0x40,
	AHC_SG_PRELOAD = 0x80,
	// Has to be tested before SEECTL_2840 is read, because that register shares address 0x1b with
	// TARGID. When it is set, bit 0x08 there must be on before ahc_acquire_seeprom will ask for
	// the SEEPROM.
	AHC_SPIOCAP = 0x100,
	AHC_MULTI_TID = 0x200,
	AHC_HS_MAILBOX = 0x400,
	AHC_DT = 0x800,
	AHC_NEW_TERMCTL = 0x1000,
	AHC_MULTI_FUNC = 0x2000,
	AHC_LARGE_SCBS = 0x4000,
	AHC_AUTORATE = 0x8000,
	AHC_AUTOPAUSE = 0x10000,
	AHC_TARGETMODE = 0x20000,
	AHC_REMOVABLE = 0x80000,
};

enum ahc_bug : uint32_t {
	AHC_TMODE_WIDEODD_BUG = 0x1,
	AHC_AUTOFLUSH_BUG = 0x2,
	AHC_CACHETHEN_BUG = 0x4,
	AHC_CACHETHEN_DIS_BUG = 0x8,
	AHC_PCI_2_1_RETRY_BUG = 0x10,
	AHC_PCI_MWI_BUG = 0x20,
	AHC_SCBCHAN_UPLOAD_BUG = 0x40,
};

enum ahc_flag : uint32_t {
	// A two-bit field and not a flag. ahc_check_extport ORs CFBOOTCHAN into it shifted right by 8,
	// so 0x200 arrives as 2; the OR gives the right number only while the field is still zero.
	AHC_PRIMARY_CHANNEL = 0x3,
	AHC_USEDEFAULTS = 0x4,
	// Starts the SEEPROM read with eight address bits and not six. Without it ahc_check_extport
	// still tries eight after a checksum failure, so a missing flag costs one extra read.
	AHC_LARGE_SEEPROM = 0x20,
	AHC_RESET_BUS_A = 0x40,
	AHC_RESET_BUS_B = 0x80,
	AHC_EXTENDED_TRANS_A = 0x100,
	AHC_TERM_ENB_A = 0x400,
	AHC_INITIATORROLE = 0x1000,
	AHC_NEWEEPROM_FMT = 0x4000,
	// Leaves the internal 50-pin connector out of the count in ahc_configure_termination: with
	// internal 50-pin and external cables the count is 1, not 2, and the low byte is terminated.
	AHC_INT50_SPEEDFLEX = 0x20000,
	AHC_SCB_BTT = 0x40000,
	AHC_BIOS_ENABLED = 0x80000,
	AHC_ALL_INTERRUPTS = 0x100000,
	AHC_PAGESCBS = 0x400000,
	AHC_39BIT_ADDRESSING = 0x1000000,
	AHC_LSCBS_ENABLED = 0x2000000,
	AHC_SCB_CONFIG_USED = 0x4000000,
	AHC_NO_BIOS_INIT = 0x8000000,
	AHC_DISABLE_PCI_PERR = 0x10000000,
	AHC_NO_SEEPROM = 0x20000000,
};

enum ahc_scb_flag : uint32_t {
	// Zero, so flags & SCB_FREE is never true; a free SCB has to be recognised by comparing the
	// whole word.
	SCB_FREE = 0x0,
	SCB_OTHERTCL_TIMEOUT = 0x2,
	SCB_DEVICE_RESET = 0x4,
	SCB_SENSE = 0x8,
	SCB_CDB32_PTR = 0x10,
	SCB_RECOVERY_SCB = 0x20,
	SCB_AUTO_NEGOTIATE = 0x40,
	SCB_NEGOTIATE = 0x80,
	SCB_ABORT = 0x100,
	SCB_UNTAGGEDQ = 0x200,
	SCB_ACTIVE = 0x400,
	SCB_TRANSMISSION_ERROR = 0x1000,
	SCB_SILENT = 0x4000,
	SCB_FREEZE_QUEUE = 0x8000,
};

// A tag is one byte and 0xff is SCB_LIST_NULL, so at most 255 tags, 0 to 254, can name an SCB.
// Neither limit can grow beyond that, and numscbs and maxhscbs are single bytes as well.
constexpr int AHC_SCB_MAX = 255;		// hardware slots probed
constexpr int AHC_SCB_MAX_ALLOC = 254;		// software SCBs
// A 64 KB transfer that starts inside a 4 KB page touches 17 pages, so 32 segments hold
// AHC_MAXTRANSFER_SIZE even when no two pages adjoin.
constexpr int AHC_NSEG = 32;
constexpr int AHC_MAXTRANSFER_SIZE = 64 * 1024;
constexpr int AHC_SENSE_BUFSIZE = 32;
constexpr int AHC_NUM_TARGETS = 16;
constexpr int AHC_NUM_LUNS = 64;
constexpr int AHC_TMODE_CMDS = 256;

struct ahc_softc;
struct scsipi_xfer;

struct sg_map_node {
	bus_dmamap_t sg_dmamap;
	bus_addr_t sg_physaddr;
	bus_dma_segment_t sg_dmasegs;
	int	sg_nseg;
	struct ahc_dma_seg *sg_vaddr;
	SLIST_ENTRY(sg_map_node) links;
};

struct scb_platform_data {
};

struct scb {
	struct hardware_scb *hscb;
	// The free list uses sle and the untagged queues use tqe in the same storage, so an SCB must
	// come off one before it goes on the other. pending_links is separate, which lets an SCB be
	// pending and on an untagged queue at once.
	union {
		SLIST_ENTRY(scb) sle;
		TAILQ_ENTRY(scb) tqe;
	} links;
	LIST_ENTRY(scb) pending_links;
	struct scsipi_xfer *xs;
	struct ahc_softc *ahc_softc;
	uint32_t flags;
	bus_dmamap_t dmamap;
	struct scb_platform_data *platform_data;
	struct sg_map_node *sg_map;
	struct ahc_dma_seg *sg_list;
	// Element n is at sg_list_phys + (n - 1) * 8 on the bus, while the kernel reaches it as
	// sg_list[n]; element 3 therefore lies 16 bytes past this address.
	bus_addr_t sg_list_phys;	// element 1, not 0
	u_int	sg_count;
};

SLIST_HEAD(scb_list, scb);
TAILQ_HEAD(scb_tailq, scb);
LIST_HEAD(scb_pending_list, scb);
SLIST_HEAD(sg_map_list, sg_map_node);

struct scb_data {
	struct scb_list free_scbs;
	// Finds an SCB from its one-byte tag without a search; 256 entries keep every byte value in
	// bounds.
	struct scb *scbindex[256];
	struct hardware_scb *hscbs;
	bus_dmamap_t hscb_dmamap;
	bus_addr_t hscb_busaddr;
	bus_dma_segment_t hscb_seg;
	int	hscb_nseg;
	int	hscb_size;
	struct scb *scbarray;
	uint8_t	*sense;		// AHC_SENSE_BUFSIZE bytes per SCB
	bus_dmamap_t sense_dmamap;
	bus_addr_t sense_busaddr;
	bus_dma_segment_t sense_seg;
	int	sense_nseg;
	int	sense_size;
	struct sg_map_list sg_maps;
	uint8_t	numscbs;
	uint8_t	maxhscbs;
	uint8_t	init_level;
};

// Transfer settings of one target.
struct ahc_transinfo {
	uint8_t	protocol_version;
	uint8_t	transport_version;
	uint8_t	width;
	uint8_t	period;
	uint8_t	offset;
	uint8_t	ppr_options;
};
constexpr uint8_t AHC_WIDTH_UNKNOWN = 0xff;
constexpr uint8_t MSG_EXT_PPR_DT_REQ = 0x02, MSG_EXT_PPR_IU_REQ = 0x01;

struct ahc_initiator_tinfo {
	uint8_t	scsirate;
	struct ahc_transinfo curr;
	struct ahc_transinfo goal;
	struct ahc_transinfo user;
};
// One rate byte and three six-byte settings make 1 + 3 * 6 = 19, with no padding because all the
// members are bytes. A wider member would change the layout and stop the build here.
static_assert(sizeof(struct ahc_initiator_tinfo) == 19);

struct ahc_tmode_lstate;
struct ahc_tmode_tstate {
	struct ahc_tmode_lstate *enabled_luns[AHC_NUM_LUNS];
	struct ahc_initiator_tinfo transinfo[AHC_NUM_TARGETS];
	uint16_t auto_negotiate;
	uint16_t ultraenb;
	uint16_t discenable;
	uint16_t tagenable;
};

enum role_t { ROLE_UNKNOWN = 0, ROLE_INITIATOR = 1, ROLE_TARGET = 2 };

struct ahc_devinfo {
	int	our_scsiid;
	int	target_offset;
	uint16_t target_mask;
	u_int	target;
	u_int	lun;
	char	channel;
	role_t	role;
};

enum ahc_msg_type {
	MSG_TYPE_NONE = 0,
	MSG_TYPE_INITIATOR_MSGOUT = 1,
	MSG_TYPE_INITIATOR_MSGIN = 2,
	MSG_TYPE_TARGET_MSGOUT = 3,
	MSG_TYPE_TARGET_MSGIN = 4,
};

// The sequencer program: instruction words, the patches that tailor it
// and the stretches the host must never interrupt.
typedef int ahc_patch_func_t(struct ahc_softc *);
struct patch {
	ahc_patch_func_t *patch_func;
	// The three fields fill one 32-bit word: begin and skip_instr reach 1023, skip_patch 4095. A
	// larger value assigned at run time loses its high bits, so a longer program or patch table
	// needs wider fields.
	uint32_t begin : 10, skip_instr : 10, skip_patch : 12;
};
struct cs {
	uint16_t begin;
	uint16_t end;
};
struct ahc_seq_image {
	const uint32_t *seqprog;
	u_int	ninstr;
	const struct patch *patches;
	u_int	npatches;
	const struct cs *critical_sections;
	u_int	ncritical;
};
extern const struct ahc_seq_image ahc_builtin_seq;
extern ahc_patch_func_t *const ahc_patch_funcs[24];

struct ahc_pci_busdata {
	struct pci_chipset_tag *pc;
	pci_tag	tag;
	u_int	dev;
	u_int	func;
	uint32_t class_;
};

struct ahc_suspend_channel_state {
	uint8_t	scsiseq, sxfrctl0, sxfrctl1, simode0, simode1, seltimer, seqctl;
};
struct ahc_suspend_state {
	struct ahc_suspend_channel_state channel[2];
	uint8_t	optionmode, dscommand0, dspcistatus, crccontrol1, scbbaddr, dff_thrsh;
	// 64 bytes for the first range and 16 for the second. The index is the address minus 0x20 in
	// the first, and the second starts at index 64: SCSICONF (0x5a) is at 58, TARG_OFFSET + 3
	// (0x73) at 67. Saving and restoring must split it alike.
	uint8_t	scratch_ram[80];	// 0x20-0x5f, then 0x70-0x7f
	uint8_t	btt[16 * 64];		// the SCB-RAM busy-target table
};

TAILQ_HEAD(ahc_softc_tailq, ahc_softc);

struct ahc_softc {
	device_t sc_dev;
	struct scsipi_channel sc_channel;
	struct scsipi_channel sc_channel_b;
	struct scsipi_adapter sc_adapter;
	bus_space_tag_t tag;
	bus_space_handle_t bsh;
	bus_dma_tag_t buffer_dmat;
	struct scb_data *scb_data;
	struct scb *next_queued_scb;
	struct scb_pending_list pending_scbs;
	uint32_t untagged_queue_lock;
	struct scb_tailq untagged_queues[AHC_NUM_TARGETS];
	int	(*bus_intr)(struct ahc_softc *);
	struct ahc_tmode_tstate *enabled_targets[AHC_NUM_TARGETS];
	uint8_t	inited_target[AHC_NUM_TARGETS];
	uint32_t chip;
	uint32_t features;
	uint32_t bugs;
	uint32_t flags;
	// Null or an M_DEVBUF allocation that ahc_check_extport uses as 32 16-bit words, so it needs
	// 64 bytes and two-byte alignment. After that call it is non-null only if the image passed its
	// checksum.
	uint8_t	*seep_config;
	uint8_t	unpause;
	uint8_t	pause;
	// One-byte indexes into 256-entry queues wrap by themselves: 255 + 1 is 0. Another
	// AHC_QUEUE_SIZE would need explicit wrapping.
	uint8_t	qoutfifonext;
	uint8_t	qinfifonext;
	uint8_t	*qoutfifo;
	uint8_t	*qinfifo;
	struct cs *critical_sections;
	u_int	num_critical_sections;
	TAILQ_ENTRY(ahc_softc) links;
	// An upper-case letter, since ahc_check_extport computes channel - 'A' to find the SEEPROM
	// block: 'A' gives word 0 and 'B' word 32.
	char	channel;
	uint8_t	our_id;
	uint8_t	our_id_b;
	uint32_t unsolicited_ints;
	void	*targetcmds;
	uint8_t	tqinfifonext;
	uint8_t	send_msg_perror;
	ahc_msg_type msg_type;
	// The longest extended message defined below, PPR, takes 8 bytes: MSG_EXTENDED, the length and
	// the 6 bytes MSG_EXT_PPR_LEN counts. That leaves 4 for anything sent ahead of it.
	uint8_t	msgout_buf[12];
	uint8_t	msgin_buf[12];
	u_int	msgout_len;
	u_int	msgout_index;
	u_int	msgin_index;
	void	*ih;
	bus_dma_tag_t parent_dmat;
	bus_dmamap_t shared_data_dmamap;
	bus_addr_t shared_data_busaddr;
	bus_dma_segment_t shared_data_seg;
	int	shared_data_nseg;
	int	shared_data_size;
	int	dma_bug_buf;
	u_int	dmaflags;
	struct ahc_suspend_state suspend_state;
	u_int	init_level;
	u_int	pci_cachesize;
	const char *description;
	const char *name;
	int	unit;
	int	seltime;
	int	seltime_b;
	uint16_t user_discenable;
	uint16_t user_tagenable;
	// May be null, so code that needs PCI configuration space checks it first, as
	// ahc_check_extport does before touching register 0x40.
	struct ahc_pci_busdata *bd;
	// The program downloaded; null: the driver's own.
	const struct ahc_seq_image *seq_image;
};

// Phase table.
struct ahc_phase_table_entry {
	uint8_t	phase;
	uint8_t	mesg_out;
	const char *phasemsg;
};
extern const struct ahc_phase_table_entry ahc_phase_table[10];
constexpr int num_phases = 9;	// the last row is the unknown phase

// Phases as SCSISIGI shows them.
enum : uint8_t {
	P_DATAOUT = 0x00, P_DATAOUT_DT = 0x20, P_DATAIN = 0x40, P_DATAIN_DT = 0x60,
	P_COMMAND = 0x80, P_MESGOUT = 0xa0, P_STATUS = 0xc0, P_MESGIN = 0xe0, P_BUSFREE = 0x01,
	// Keeps the top three bits, where the bus phases differ. P_BUSFREE has to be checked before
	// masking: 0x01 & 0xe0 is 0, which is P_DATAOUT.
	PHASE_MASK = 0xe0,
};

// Chip interface.
uint8_t	ahc_inb(struct ahc_softc *, u_int port);
void	ahc_outb(struct ahc_softc *, u_int port, uint8_t);
void	ahc_pause(struct ahc_softc *);
void	ahc_unpause(struct ahc_softc *);
int	ahc_is_paused(struct ahc_softc *);

void	ahc_compile_devinfo(struct ahc_devinfo *, u_int our_id, u_int target, u_int lun,
	    char channel, role_t role);
void	ahc_fetch_devinfo(struct ahc_softc *, struct ahc_devinfo *);
void	ahc_print_devinfo(struct ahc_softc *, struct ahc_devinfo *);
const struct ahc_phase_table_entry *ahc_lookup_phase_entry(int phase);
u_int	ahc_index_busy_tcl(struct ahc_softc *, u_int tcl);
void	ahc_unbusy_tcl(struct ahc_softc *, u_int tcl);
void	ahc_busy_tcl(struct ahc_softc *, u_int tcl, u_int busyid);
// Packs target and LUN into one index. The high nibble of scsiid goes to bits 8 to 11 and the low
// nibble is dropped, so scsiid 0x37 with LUN 2 gives 0x302. The LUN is not masked; 256 or more
// would spill into the target bits.
inline u_int
BUILD_TCL(u_int scsiid, u_int lun)
{
	return ((scsiid >> 4) & 0xf) << 8 | lun;
}
// The same layout from a target number already shifted down: offset 3 with LUN 2 gives 0x302. A
// whole scsiid passed here, such as 0x37, would give 0x3702.
inline u_int
BUILD_TCL_OFFSET(u_int target_offset, u_int lun)
{
	return target_offset << 8 | lun;
}

// Program download and chip control.
void	ahc_loadseq(struct ahc_softc *);
void	ahc_restart(struct ahc_softc *);
void	ahc_clear_critical_section(struct ahc_softc *);
int	ahc_reset(struct ahc_softc *);
int	ahc_softc_init(struct ahc_softc *);
void	ahc_intr_enable(struct ahc_softc *, int enable);
void	ahc_clear_msg_state(struct ahc_softc *);
void	ahc_add_curscb_to_free_list(struct ahc_softc *);
void	ahc_download_constants(u_int cachesize, uint8_t out[7]);
// Synchronous rates.
struct ahc_syncrate {
	u_int	sxfr_u2;	// Ultra2 rate code
	u_int	sxfr;		// legacy rate code; 0x100: an Ultra rate
	uint8_t	period;		// SCSI period factor
	const char *rate;
};
extern const struct ahc_syncrate ahc_syncrates[15];
enum { AHC_SYNCRATE_DT = 0, AHC_SYNCRATE_ULTRA2 = 1, AHC_SYNCRATE_ULTRA = 3,
	AHC_SYNCRATE_FAST = 6 };
u_int	ahc_find_period(struct ahc_softc *, u_int scsirate, u_int maxsync);

// Negotiation.
enum ahc_trans_type : u_int {
	// Separate bits, so one type argument can name several: AHC_TRANS_CUR | AHC_TRANS_GOAL is 5.
	// The ahc_neg_type values below are alternatives and cannot be combined.
	AHC_TRANS_CUR = 0x01,
	AHC_TRANS_ACTIVE = 0x02,
	AHC_TRANS_GOAL = 0x04,
	AHC_TRANS_USER = 0x08,
};
enum ahc_neg_type { AHC_NEG_TO_GOAL = 0, AHC_NEG_IF_NON_ASYNC = 1, AHC_NEG_ALWAYS = 2 };
enum { AHC_MSGTYPE_1B = 0, AHC_MSGTYPE_EXT = 2 };
enum { MSGLOOP_IN_PROG = 0, MSGLOOP_MSGCOMPLETE = 1, MSGLOOP_TERMINATED = 2 };
constexpr uint8_t AHC_ASYNC_XFER_PERIOD = 0x45;
constexpr int AC_TRANSFER_NEG = 512, AC_BUS_RESET = 1, AC_SENT_BDR = 16;
// Two number spaces share this enum: MSG_EXT_PPR and MSG_DISCONNECT are both 4. An MSG_EXT code
// has its meaning only as the third byte, after MSG_EXTENDED and the length. The length counts
// from that code on, so an SDTR is 5 bytes: 0x01, 0x03, 0x01, period, offset.
enum : uint8_t {
	MSG_CMDCOMPLETE = 0x00, MSG_EXTENDED = 0x01, MSG_SAVEDATAPOINTER = 0x02,
	MSG_RESTOREPOINTERS = 0x03, MSG_DISCONNECT = 0x04, MSG_MESSAGE_REJECT = 0x07,
	MSG_NOOP = 0x08, MSG_IGN_WIDE_RESIDUE = 0x23, MSG_EXT_SDTR = 0x01, MSG_EXT_WDTR = 0x03,
	MSG_EXT_PPR = 0x04, MSG_EXT_SDTR_LEN = 3, MSG_EXT_WDTR_LEN = 2, MSG_EXT_PPR_LEN = 6,
	MSG_EXT_WDTR_BUS_8_BIT = 0, MSG_EXT_WDTR_BUS_16_BIT = 1,
};
const struct ahc_syncrate *ahc_find_syncrate(struct ahc_softc *, u_int *period,
	    u_int *ppr_options, u_int maxsync);
const struct ahc_syncrate *ahc_devlimited_syncrate(struct ahc_softc *,
	    struct ahc_initiator_tinfo *, u_int *period, u_int *ppr_options, role_t);
void	ahc_validate_offset(struct ahc_softc *, struct ahc_initiator_tinfo *,
	    const struct ahc_syncrate *, u_int *offset, int wide, role_t);
void	ahc_validate_width(struct ahc_softc *, struct ahc_initiator_tinfo *, u_int *bus_width,
	    role_t);
struct ahc_initiator_tinfo *ahc_fetch_transinfo(struct ahc_softc *, char channel,
	    u_int our_id, u_int remote_id, struct ahc_tmode_tstate **);
void	ahc_set_syncrate(struct ahc_softc *, struct ahc_devinfo *, const struct ahc_syncrate *,
	    u_int period, u_int offset, u_int ppr_options, u_int type, int paused);
void	ahc_set_width(struct ahc_softc *, struct ahc_devinfo *, u_int width, u_int type,
	    int paused);
int	ahc_update_neg_request(struct ahc_softc *, struct ahc_devinfo *,
	    struct ahc_tmode_tstate *, struct ahc_initiator_tinfo *, ahc_neg_type);
void	ahc_update_pending_scbs(struct ahc_softc *);
void	ahc_build_transfer_msg(struct ahc_softc *, struct ahc_devinfo *);
int	ahc_sent_msg(struct ahc_softc *, int type, u_int msgval, int full);
int	ahc_parse_msg(struct ahc_softc *, struct ahc_devinfo *);
int	ahc_handle_msg_reject(struct ahc_softc *, struct ahc_devinfo *);
void	ahc_assert_atn(struct ahc_softc *);
// Command execution and completion.
struct scb *ahc_get_scb(struct ahc_softc *);
void	ahc_free_scb(struct ahc_softc *, struct scb *);
inline struct scb *
ahc_lookup_scb(struct ahc_softc *ahc, u_int tag)
{
	// SCB_LIST_NULL gives null without a table read, and a tag whose entry is null gives null as
	// well, so the result needs a check. The mask keeps larger values within the 256 entries.
	return tag == SCB_LIST_NULL ? nullptr : ahc->scb_data->scbindex[tag & 0xff];
}
void	ahc_queue_scb(struct ahc_softc *, struct scb *);
void	ahc_run_untagged_queue(struct ahc_softc *, struct scb_tailq *);
void	ahc_run_untagged_queues(struct ahc_softc *);
void	ahc_run_qoutfifo(struct ahc_softc *);
void	ahc_calc_residual(struct ahc_softc *, struct scb *);
void	ahc_platform_set_tags(struct ahc_softc *, struct ahc_devinfo *, int enable);
void	ahc_set_tags(struct ahc_softc *, struct ahc_devinfo *, int enable);
// Called at the block-I/O level.
void	ahc_done(struct ahc_softc *, struct scb *);
void	ahc_action(struct scsipi_channel *, enum scsipi_adapter_req, void *);
void	ahc_execute_scb(void *arg, bus_dma_segment_t *segs, int nsegs);

// Events to the midlayer (the glue's).
void	ahc_send_async(struct ahc_softc *, char channel, u_int target, u_int lun, int code);

// Initialisation and SCB resources.
int	ahc_init(struct ahc_softc *);
int	ahc_createdmamem(bus_dma_tag_t, int size, int flags, bus_dmamap_t *, void **vaddr,
	    bus_addr_t *baddr, bus_dma_segment_t *seg, int *nseg, const char *myname,
	    const char *what);
// Needs the map, segment, count and size that belong to the memory, not just its address, which is
// why the hardware SCBs, the sense buffers and the shared data each keep a full set of these
// fields.
void	ahc_freedmamem(bus_dma_tag_t, int size, bus_dmamap_t, void *vaddr,
	    bus_dma_segment_t *seg, int nseg);
int	ahc_probe_scbs(struct ahc_softc *);
void	ahc_build_free_scb_list(struct ahc_softc *);
int	ahc_alloc_scbs(struct ahc_softc *);
struct ahc_tmode_tstate *ahc_alloc_tstate(struct ahc_softc *, u_int scsi_id, char channel);
void	ahc_controller_info(struct ahc_softc *, char *buf, size_t len);
void	ahc_shutdown(struct ahc_softc *);
void	ahc_free(struct ahc_softc *);
int	ahc_suspend(struct ahc_softc *);
int	ahc_resume(struct ahc_softc *);
void	ahc_set_name(struct ahc_softc *, const char *);
void	ahc_set_unit(struct ahc_softc *, int);
extern struct ahc_softc_tailq ahc_tailq;
void	ahc_softc_insert(struct ahc_softc *);
struct ahc_softc *ahc_find_softc(struct ahc_softc *);
int	ahc_softc_comp(struct ahc_softc *, struct ahc_softc *);
int	ahc_platform_alloc(struct ahc_softc *, void *platform_arg);
void	ahc_platform_free(struct ahc_softc *);

// SEEPROM, BIOS settings and termination.
struct serial_eeprom_desc;
void	ahc_check_extport(struct ahc_softc *, u_int *sxfrctl1);
int	ahc_acquire_seeprom(struct ahc_softc *, struct serial_eeprom_desc *);
void	ahc_release_seeprom(struct serial_eeprom_desc *);
void	write_brdctl(struct ahc_softc *, uint8_t);
uint8_t	read_brdctl(struct ahc_softc *);
int	ahc_verify_cksum(const uint16_t *words);

// SEEPROM image words and bits.
enum : uint16_t {
	// The bits fall into three groups with overlapping values: this line is for the target words,
	// the next for SEEP_BIOS_CONTROL and the rest for SEEP_ADAPTER_CONTROL. 0x10 is CFDISC,
	// CFSTPWLEVEL or CFSPARITY depending on the word, so a mask tested on the wrong word compiles
	// and misreads.
	CFXFER = 0x07, CFSYNCH = 0x08, CFDISC = 0x10, CFWIDEB = 0x20, CFSYNCHISULTRA = 0x40,
	CFBIOSEN = 0x04, CFSTPWLEVEL = 0x10, CFEXTEND = 0x80,
	CFAUTOTERM = 0x01, CFULTRAEN = 0x02, CFSTERM = 0x04, CFWSTERM = 0x08, CFSPARITY = 0x10,
	CFRESETB = 0x40, CFBOOTCHAN = 0x300, CFSEAUTOTERM = 0x400, CFSELOWTERM = 0x800,
	CFSEHIGHTERM = 0x1000,
};
// Words 0 to 15 are the per-target flags, which is why ahc_check_extport stops at 16 even if
// SEEP_MAX_TARGETS holds more. The checksum is the last word and is not part of its own sum.
enum { SEEP_BIOS_CONTROL = 16, SEEP_ADAPTER_CONTROL = 17, SEEP_BRTIME_ID = 18,
	SEEP_MAX_TARGETS = 19, SEEP_SIGNATURE = 30, SEEP_CHECKSUM = 31, SEEP_WORDS = 32 };

// Interrupts, sequencer requests, bus events, sweeps, resets, time-outs.
int	ahc_intr(struct ahc_softc *);
void	ahc_platform_intr(struct ahc_softc *);
void	ahc_pause_and_flushwork(struct ahc_softc *);
void	ahc_clear_intstat(struct ahc_softc *);
void	ahc_handle_brkadrint(struct ahc_softc *);
void	ahc_handle_seqint(struct ahc_softc *, u_int intstat);
void	ahc_handle_scsiint(struct ahc_softc *, u_int intstat);
void	ahc_force_renegotiation(struct ahc_softc *, struct ahc_devinfo *);
int	ahc_match_scb(struct ahc_softc *, struct scb *, int target, char channel, int lun,
	    u_int tag, role_t);
void	ahc_reset_current_bus(struct ahc_softc *);
int	ahc_reset_channel(struct ahc_softc *, char channel, int initiate_reset);
int	ahc_abort_scbs(struct ahc_softc *, int target, char channel, int lun, u_int tag, role_t,
	    int status);
// Search actions: 0 complete, 1 count, 2 remove.
int	ahc_search_qinfifo(struct ahc_softc *, int target, char channel, int lun, u_int tag,
	    role_t, int status, int action);
int	ahc_search_disc_list(struct ahc_softc *, int target, char channel, int lun, u_int tag,
	    int stop_on_first, int remove, int save_state);
int	ahc_search_untagged_queues(struct ahc_softc *, struct scsipi_xfer *, int target,
	    char channel, int lun, int status, int action);
void	ahc_qinfifo_requeue(struct ahc_softc *, struct scb *prev, struct scb *);
void	ahc_qinfifo_requeue_tail(struct ahc_softc *, struct scb *);
void	ahc_freeze_devq(struct ahc_softc *, struct scb *);
void	ahc_timeout(void *scb);
void	ahc_set_recoveryscb(struct ahc_softc *, struct scb *);
// The recovery SCB's completion: time-outs re-armed, channels thawed.
void	ahc_recovery_done(struct ahc_softc *, struct scb *);
int	ahc_ioctl(struct scsipi_channel *, u_long cmd, void *data, int flag, struct lwp *);
void	ahc_minphys(struct buf *);
// The adapter's channels to the midlayer, their buses attached.
int	ahc_attach(struct ahc_softc *);
// Interrupts off, the SCSI buses detached, power handling dropped and the
// adapter freed; an error when a bus would not go.
int	ahc_detach(struct ahc_softc *, int flags);

// Card-state dump (the diagnostics' own file).
void	ahc_dump_card_state(struct ahc_softc *);
// Prints the SCB, its hardware image and its S/G list.
void	ahc_print_scb(struct scb *);
void	ahc_print_register(const void *table, u_int num_entries, const char *name,
	    u_int address, u_int value, u_int *cur_column, u_int wrap_point);

#endif

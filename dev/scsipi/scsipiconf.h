// The SCSI/ATAPI midlayer's records: host adapters and their channels,
// attached target/LUNs (periphs) and the transfers that carry commands
// between peripheral drivers and adapters. Every queue, counter and flag
// word here is changed at the block-I/O level (splbio), the midlayer's lock.
#ifndef _DEV_SCSIPI_SCSIPICONF_H_
#define _DEV_SCSIPI_SCSIPICONF_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/device.h"

// Defines the records and flag bits that carry a SCSI or ATAPI command from a peripheral driver to
// a host adapter and back. A driver obtains a scsipi_xfer for its periph, fills in command block,
// data and limits, and passes it to scsipi_execute_xs; the adapter is entered through hba_request.
// The outcome lies in xs_result and the sense bytes, which psw_error turns into an errno, a retry
// or a request for the bus's own interpretation, and psw_done is told of the end. The links run
// from xs_owner to the periph, its channel and then the adapter and bus type.
struct buf;
struct lwp;
struct scsipi_xfer;
struct scsipi_periph;
struct scsipi_channel;
struct scsipi_match_pattern;
struct atapibus_softc;

// Adapter request codes.
enum scsipi_adapter_req { SCSIPI_REQ_RUN = 0, SCSIPI_REQ_GROW = 1, SCSIPI_REQ_SETMODE = 2 };

constexpr int HBA_F_NO_INTR = 0x1;

struct scsipi_adapter {
	device_t hba_dev;
	int	hba_nchan;
	int	hba_refs;
	// Command slots shared by the channels that lack CHN_F_OWN_SLOTS; a channel with that flag
	// counts in its own chn_slots instead. Code that takes or returns a slot must pick the same
	// counter both times.
	int	hba_slots;
	int	hba_periph_max;
	int	hba_opts;
	// The single entry for adapter work. The last argument depends on the request code: with
	// SCSIPI_REQ_RUN it is the scsipi_xfer to start.
	void	(*hba_request)(struct scsipi_channel *, enum scsipi_adapter_req, void *);
	void	(*hba_minphys)(struct buf *);
	int	(*hba_ioctl)(struct scsipi_channel *, u_long, void *, int, struct lwp *);
	int	(*hba_enable)(device_t, int);
	// May be null. A return of 0 means that no geometry was filled in, and sd then makes one up.
	int	(*hba_getgeom)(struct scsipi_periph *, void *, u_long);
	int	(*hba_accesschk)(struct scsipi_periph *, struct scsipi_match_pattern *);
	// An ATAPI adapter that is not an ATA channel probes its own targets.
	void	(*hba_atapi_probe)(struct atapibus_softc *, int);
};

// Bus-type operations: SCSI and ATAPI differ only here.
struct scsipi_bustype {
	// Only the low byte tells SCSI from ATAPI, so compare the result of scsipi_bustype_kind, not
	// this field.
	int	bustype_type;
	void	(*bustype_cmd)(struct scsipi_xfer *);
	int	(*bustype_interpret_sense)(struct scsipi_xfer *);
	void	(*bustype_printaddr)(struct scsipi_periph *);
	void	(*bustype_kill_pending)(struct scsipi_periph *);
};
constexpr int SCSIPI_BUSTYPE_SCSI = 0, SCSIPI_BUSTYPE_ATAPI = 1;
inline int scsipi_bustype_kind(const struct scsipi_bustype *bt) { return bt->bustype_type & 0xff; }

// Sizes chn_phash, so a value used as an index there must stay within 0 to 15.
constexpr int SCSIPI_CHAN_PERIPH_BUCKETS = 16;

constexpr int CHN_F_OWN_SLOTS = 0x1, CHN_F_EXPANDABLE = 0x2, CHN_F_SKIP_DELAY = 0x4,
	CHN_F_WORKER_UP = 0x8;
constexpr int CHN_T_EXIT = 0x1, CHN_T_RUN_FN = 0x2, CHN_T_RUNQ = 0x4, CHN_T_MORE_SLOTS = 0x8;

TAILQ_HEAD(scsipi_xfer_queue, scsipi_xfer);
LIST_HEAD(scsipi_periph_list, scsipi_periph);

struct scsipi_channel {
	const struct scsipi_bustype *chn_btype;
	const char *chn_label;
	struct scsipi_adapter *chn_hba;
	struct scsipi_periph_list chn_phash[SCSIPI_CHAN_PERIPH_BUCKETS];
	int	chn_number;
	int	chn_opts;
	// Takes the place of hba_slots when chn_opts has CHN_F_OWN_SLOTS.
	int	chn_slots;
	int	chn_max_per_periph;
	int	chn_targets;
	int	chn_luns;
	int	chn_own_id;
	int	chn_def_quirks;
	struct lwp *chn_worker;
	int	chn_requests;
	int	chn_freeze;
	struct scsipi_xfer_queue chn_waitq;
	struct scsipi_xfer_queue chn_done_queue;
	void	(*chn_deferred_fn)(struct scsipi_channel *, void *);
	void	*chn_deferred_arg;
	void	(*chn_start_cb)(struct scsipi_channel *, void *);
	void	*chn_start_arg;
};

// Peripheral-driver switch; any member may be null.
struct periphsw {
	// Returns 0 or an errno as the final result, ERESTART to have the command retried, or
	// SCSIPI_EPASSTHROUGH to leave the decision to bustype_interpret_sense.
	int	(*psw_error)(struct scsipi_xfer *);
	void	(*psw_start)(struct scsipi_periph *);
	int	(*psw_async)(struct scsipi_periph *, int, void *);
	// Receives the finished transfer together with its final error; the driver completes its own
	// buffer and statistics here.
	void	(*psw_done)(struct scsipi_xfer *, int);
};

// Bits of periph_state. PSTATE_IN_USE and PSTATE_MEDIA_IN are independent: an open unit can lose
// its medium, and sd then fails queued buffers until a new open finds the medium again.
constexpr int PSTATE_REMOVABLE = 0x1, PSTATE_MEDIA_IN = 0x2, PSTATE_WAIT_XS = 0x4,
	PSTATE_IN_USE = 0x8, PSTATE_WAIT_DRAIN = 0x10, PSTATE_MAY_GROW = 0x20,
	PSTATE_MODE_KNOWN = 0x40, PSTATE_ERROR_RECOVERY = 0x80, PSTATE_PRIO_BUSY = 0x100,
	PSTATE_LABEL_PINNED = 0x200, PSTATE_SENSING = 0x400, PSTATE_UNTAGGED = 0x800;

constexpr int CAP_RELATIVE_ADDR = 0x4, CAP_WIDE32 = 0x8, CAP_WIDE16 = 0x10, CAP_SYNC = 0x80,
	CAP_LINKED = 0x100, CAP_TAGGED = 0x200, CAP_SOFTRESET = 0x400, CAP_DT = 0x1000,
	CAP_QAS = 0x2000, CAP_IUS = 0x4000;

// Bits of periph_quirkbits, which combine. QUIRK_BIG_CMDS_ONLY rules out 6-byte reads and writes,
// but with QUIRK_NO_BIG_MODESENSE also set, sd still sends the short MODE SENSE.
constexpr int QUIRK_ASYNC_ONLY = 0x2, QUIRK_NARROW_ONLY = 0x4, QUIRK_UNTAGGED = 0x8,
	QUIRK_LUN0_ONLY = 0x10, QUIRK_ALL_LUNS = 0x20, QUIRK_NO_SYNC_CACHE = 0x100,
	QUIRK_TOC_LITTLE_ENDIAN = 0x400, QUIRK_SKIP_CAPACITY = 0x800, QUIRK_SKIP_TUR = 0x1000,
	QUIRK_SKIP_LOCK = 0x2000, QUIRK_ERRREG_SENSE = 0x4000, QUIRK_BIG_CMDS_ONLY = 0x8000,
	QUIRK_NO_BIG_MODESENSE = 0x40000, QUIRK_FORCE_SYNC = 0x80000,
	QUIRK_FORCE_WIDE16 = 0x100000, QUIRK_IGNORE_CLOCKING = 0x200000;

struct scsipi_periph {
	device_t periph_dev;
	struct scsipi_channel *periph_bus;
	LIST_ENTRY(scsipi_periph) periph_hash;
	const struct periphsw *periph_drvsw;
	// Upper limit for periph_inuse; a start routine issues further transfers only while
	// periph_inuse is below it.
	int	periph_slots;
	int	periph_inuse;
	// Commands handed to the adapter and not yet completed. Completion lowers it, so code that
	// calls hba_request directly must raise it first, as sddump does.
	int	periph_issued;
	int	periph_xmode;
	int	periph_syncper;
	int	periph_syncoff;
	uint8_t	periph_devtype;
	int	periph_caps;
	int	periph_quirkbits;
	int	periph_state;
	int	periph_debug;
	int	periph_tgt;
	int	periph_lunno;
	int	periph_ansi;
	int	periph_holds;
	// Eight words of 32 bits give 256 bits, as many as the 8-bit xs_tagnum has values.
	uint32_t periph_tagmap[8];
	struct scsipi_xfer_queue periph_xfers;
	callout_t periph_thaw_timer;
	struct scsipi_xfer *periph_sensexs;
};

// Bits of xs_ctl, also given as the flags of the command builders. A transfer with data needs
// XS_CTL_IN or XS_CTL_OUT, and XS_CTL_POLLED serves callers that cannot count on interrupts, such
// as dumps and shutdown.
constexpr int XS_CTL_NOWAIT = 0x1, XS_CTL_POLLED = 0x2, XS_CTL_PROBING = 0x4,
	XS_CTL_ASYNC = 0x8, XS_CTL_USER = 0x10, XS_CTL_QUIET = 0x20, XS_CTL_OK_NOTREADY = 0x40,
	XS_CTL_OK_MEDIACHG = 0x80, XS_CTL_OK_ILLREQ = 0x100, XS_CTL_QUIET_NOMEDIA = 0x200,
	XS_CTL_DEV_RESET = 0x400, XS_CTL_IN = 0x1000, XS_CTL_OUT = 0x2000,
	XS_CTL_USER_TARGET = 0x4000, XS_CTL_USER_ESCAPE = 0x8000, XS_CTL_PRIO = 0x10000,
	XS_CTL_TAG_SIMPLE = 0x20000, XS_CTL_TAG_ORDERED = 0x40000, XS_CTL_TAG_HEAD = 0x80000,
	XS_CTL_THAW_ON_ENQUEUE = 0x100000, XS_CTL_HOLD_ON_DONE = 0x200000,
	XS_CTL_SENSE_REQ = 0x800000;
// Covers the three tag kinds, 0x20000, 0x40000 and 0x80000, which makes 0xe0000.
constexpr int XS_CTL_TAGMASK = XS_CTL_TAG_SIMPLE | XS_CTL_TAG_ORDERED | XS_CTL_TAG_HEAD;

constexpr int XS_ST_DONE = 0x1;

// XS_R_OK is 0, so a freshly zeroed transfer already reads as successful. Test XS_ST_DONE in
// xs_state before believing xs_result.
enum scsipi_xs_result {
	XS_R_OK = 0, XS_R_HAVE_SENSE = 1, XS_R_ERRREG = 2, XS_R_DRVFAIL = 3, XS_R_NORESOURCE = 4,
	XS_R_NOTARGET = 5, XS_R_TIMED_OUT = 6, XS_R_TARGET_BUSY = 7, XS_R_BUS_RESET = 8,
	XS_R_AGAIN = 9,
};

// SCSI status bytes the midlayer acts on.
constexpr uint8_t SCSI_CHECK = 0x02, SCSI_BUSY = 0x08, SCSI_QUEUE_FULL = 0x28;
constexpr uint8_t MSG_SIMPLE_Q_TAG = 0x20, MSG_HEAD_OF_Q_TAG = 0x21, MSG_ORDERED_Q_TAG = 0x22;

// The periph error-routine protocol: -2 asks for the bus's own
// interpretation, ERESTART (-3, sys/errno.h) for a retry.
#include "sys/errno.h"
// Negative, so it cannot be mistaken for an ordinary positive errno returned by the same routine.
constexpr int SCSIPI_EPASSTHROUGH = -2;

struct scsipi_xfer {
	// Separate links for the channel's queue and the periph's queue let one transfer be on both at
	// the same time.
	TAILQ_ENTRY(scsipi_xfer) xs_chanlink;
	TAILQ_ENTRY(scsipi_xfer) xs_periphlink;
	callout_t xs_timer;
	int	xs_ctl;
	int	xs_state;
	struct scsipi_periph *xs_owner;
	int	xs_tries_left;
	int	xs_requeues;
	int	xs_time_ms;
	// May point into xs_cdbbuf of the same record, as sd sets it. A structure copy would then
	// leave the copy pointing at the original's bytes.
	uint8_t	*xs_cdb;
	int	xs_cdblen;
	uint8_t	*xs_databuf;
	int	xs_buflen;
	int	xs_leftover;
	int	xs_result;
	// The buffer this transfer serves, or null when no block request stands behind the command.
	struct buf *xs_iobuf;
	uint8_t	xs_sensebuf[32];
	void	*xs_spare;
	uint8_t	xs_status_byte;
	uint8_t	xs_tagmsg;
	uint8_t	xs_tagnum;
	// Sixteen bytes hold the longest read or write command that sd builds.
	uint8_t	xs_cdbbuf[16];
};

// Async events.
enum scsipi_async_ev { SCSIPI_EV_MAX_OPENINGS = 0, SCSIPI_EV_XFER_MODE = 1, SCSIPI_EV_RESET = 2 };
struct scsipi_openings_report {
	int	or_target;
	int	or_lun;		// -1: every LUN of the target
	int	or_openings;
};
struct scsipi_mode_report {
	int	mr_target;
	int	mr_mode;
	int	mr_period;
	int	mr_offset;
};

struct scsipi_match_pattern {
	uint8_t	sm_type;
	int	sm_removable;
	const char *sm_vendor;
	const char *sm_product;
	const char *sm_revision;
};
struct scsipi_quirk_row {
	struct scsipi_match_pattern qr_pattern;
	int	qr_quirks;
};

struct scsipi_attach_info {
	struct scsipi_periph *sa_periph;
	struct scsipi_match_pattern sa_inqpat;
	uint8_t	*sa_inqbuf;
	int	sa_ansi;
};

constexpr int SCSIPI_INQBUF_LEN = 74;

// Queueing and completion.
void	scsipi_init(void);
int	scsipi_channel_init(struct scsipi_channel *);
void	scsipi_channel_shutdown(struct scsipi_channel *);
// Can return null, certainly to be expected with XS_CTL_NOWAIT; the caller must then keep its
// request and try later.
struct scsipi_xfer *scsipi_get_xs(struct scsipi_periph *, int);
void	scsipi_put_xs(struct scsipi_xfer *);
// The arguments after the periph are command and length, data and length, tries, time limit in
// milliseconds, buffer and XS_CTL flags. A call ending in 8, 4, 20000, nullptr, flags thus moves 8
// bytes with 4 tries of 20 seconds.
int	scsipi_command(struct scsipi_periph *, const void *, int, void *, int, int, int,
	    struct buf *, int);
int	scsipi_execute_xs(struct scsipi_xfer *);
int	scsipi_enqueue(struct scsipi_xfer *);
void	scsipi_run_queue(struct scsipi_channel *);
void	scsipi_done(struct scsipi_xfer *);
int	scsipi_complete(struct scsipi_xfer *);
void	scsipi_channel_freeze(struct scsipi_channel *, int);
void	scsipi_channel_thaw(struct scsipi_channel *, int);
void	scsipi_channel_timed_thaw(void *);
void	scsipi_periph_freeze(struct scsipi_periph *, int);
void	scsipi_periph_thaw(struct scsipi_periph *, int);
void	scsipi_periph_timed_thaw(void *);
int	scsipi_thread_call_callback(struct scsipi_channel *,
	    void (*)(struct scsipi_channel *, void *), void *);
void	scsipi_async_event(struct scsipi_channel *, enum scsipi_async_ev, void *);
void	scsipi_set_xfer_mode(struct scsipi_channel *, int, int);
void	scsipi_print_xfer_mode(struct scsipi_periph *);
int	scsipi_sync_period_to_factor(int);
int	scsipi_sync_factor_to_period(int);
int	scsipi_sync_factor_to_freq(int);
int	scsipi_adapter_addref(struct scsipi_adapter *);
void	scsipi_adapter_delref(struct scsipi_adapter *);
void	scsipi_insert_periph(struct scsipi_channel *, struct scsipi_periph *);
void	scsipi_remove_periph(struct scsipi_channel *, struct scsipi_periph *);
struct scsipi_periph *scsipi_lookup_periph(struct scsipi_channel *, int, int);
int	scsipi_target_detach(struct scsipi_channel *, int, int, int);
void	scsipi_wait_drain(struct scsipi_periph *);
void	scsipi_kill_pending(struct scsipi_periph *);
// What the disk drivers (cd, sd) share: a buffer failed whole with the
// error; a periph's start routine run again at disk priority (a callout's
// function, the periph its argument); and the checks a strategy makes
// before it queues bp, false when bp is finished (failed, empty or past
// the media): the media present and the unit active, whole sectors, the
// bounds of the partition or (raw) the media of disksize512 sectors.
struct buf;
struct disk;
void	scsipi_buf_fail(struct buf *, int);
void	scsipi_periph_restart(void *);
bool	scsipi_disk_strategy_ok(struct scsipi_periph *, struct buf *, bool, struct disk *, bool,
	    bool, uint64_t);
unsigned scsipi_periph_bucket(int target, int lun);
void	scsipi_printaddr(struct scsipi_periph *);

// Common command builders.
int	scsipi_test_unit_ready(struct scsipi_periph *, int);
int	scsipi_inquire(struct scsipi_periph *, uint8_t *, int);
// The second argument is 1 to lock the medium in and 0 to release it.
int	scsipi_prevent(struct scsipi_periph *, int, int);
// The second argument is 1 to spin the unit up; sd passes 2 to eject.
int	scsipi_start(struct scsipi_periph *, int, int);
// After the periph come command byte 1, the page, the buffer and its length, then flags, tries and
// milliseconds. The big variant takes the same list but returns an 8-byte header instead of 4.
int	scsipi_mode_sense(struct scsipi_periph *, int, int, void *, int, int, int, int);
int	scsipi_mode_sense_big(struct scsipi_periph *, int, int, void *, int, int, int, int);
int	scsipi_mode_select(struct scsipi_periph *, int, void *, int, int, int, int);
int	scsipi_mode_select_big(struct scsipi_periph *, int, void *, int, int, int, int);

// Sense interpretation and the verbose decoder.
int	scsipi_interpret_sense(struct scsipi_xfer *);
// Has the signature of both scsipi_print_sense_stub and scsipi_print_sense_real, so either can
// stand behind it and callers need not know which.
extern int (*scsipi_print_sense)(struct scsipi_xfer *, int);
extern void (*scsipi_print_sense_data)(const uint8_t *, int);
extern int scsi_verbose_loaded;
int	scsipi_print_sense_stub(struct scsipi_xfer *, int);
void	scsipi_print_sense_data_stub(const uint8_t *, int);
int	scsipi_print_sense_real(struct scsipi_xfer *, int);
void	scsipi_print_sense_data_real(const uint8_t *, int);
void	scsipi_print_cdb(const uint8_t *);
int	scsipi_cdb_length(uint8_t opcode);
void	scsipi_load_verbose(void);
const char *scsipi_decode_sense(const uint8_t *, int);
void	asc2ascii(uint8_t, uint8_t, char *, size_t);
int	scsiverbose_modcmd(int, void *);

// Pass-through and identity helpers.
int	scsipi_do_ioctl(struct scsipi_periph *, dev_t, u_long, void *, int, struct lwp *);
void	scsistrategy(struct buf *);
void	scsipi_user_done(struct scsipi_xfer *);
struct scsipi_periph *scsipi_alloc_periph(int);
void	scsipi_free_periph(struct scsipi_periph *);
const void *scsipi_inqmatch(const struct scsipi_match_pattern *, const void *, size_t, size_t,
	    int *);
const char *scsipi_dtype(int);
void	scsipi_strvis(char *, int, const char *, int);
bool	scsipi_readonly_cmd_ok(const uint8_t *cdb, int flags, int datalen);

#endif

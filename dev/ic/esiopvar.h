// The enhanced Symbios driver, for chips with LOAD/STORE and ten scratch
// registers: no SCRIPTS built at run time; reselections are resolved
// through a target table, per-target LUN tables and per-LUN tag tables,
// commands start from a 256-slot ring in the SCRIPTS memory and good
// completions come back through a 256-entry done ring in host memory.
#ifndef _DEV_IC_ESIOPVAR_H_
#define _DEV_IC_ESIOPVAR_H_

#include "sys/queue.h"
#include "dev/ic/siopvar_common.h"

struct esiop_cbd_page;

// The common table, then the tlq word and the saved progress word (both
// little-endian).
struct esiop_xfer {
	struct siop_xfer_table siop_tables;
	uint32_t tlq;
	uint32_t saved_offset;	// 0xffffffff nothing saved; byte 1 entries done
};
static_assert(sizeof(struct esiop_xfer) == 240, "a table is 240 bytes");
static_assert(__builtin_offsetof(struct esiop_xfer, tlq) == 232, "tlq at 232");
static_assert(__builtin_offsetof(struct esiop_xfer, saved_offset) == 236, "progress at 236");

enum : int { ESIOP_NCMDPB = 17, ESIOP_NTAG = 256, ESIOP_NSLOTS = 256 };

// Words of the SCRIPTS memory after the program.
enum : uint32_t {
	ESIOP_MSGIN_WORD = 466, ESIOP_SEM_WORD = 467, ESIOP_SCHED_WORD = 468,
	ESIOP_TARGET_WORD = 724,
};

// tlq word (also a done-ring entry and SCRATCHC): flags, target, LUN, tag.
enum : uint32_t { A_f_c_target = 0x01, A_f_c_lun = 0x02, A_f_c_tag = 0x04 };
// Semaphore bits.
enum : uint32_t { A_sem_done = 0x01, A_sem_start = 0x02 };
// Scheduler ring slot bits.
enum : uint32_t { A_f_cmd_free = 0x01, A_f_cmd_ignore = 0x02 };

struct esiop_cmd {
	TAILQ_ENTRY(esiop_cmd) next;
	struct siop_common_command cmd_c;
	struct esiop_cbd_page *page;
};

struct esiop_cbd_page {
	TAILQ_ENTRY(esiop_cbd_page) next;
	struct esiop_cmd *cmds;		// ESIOP_NCMDPB of them
	struct esiop_xfer *xfers;
	bus_dmamap_t map;
	bus_dma_segment_t seg;
};

// A LUN's tag table: 256 words, word t the table of the command with tag t.
struct esiop_tagtbl {
	TAILQ_ENTRY(esiop_tagtbl) next;
	uint32_t *tbl;
	uint32_t tbl_dsa;		// bus address
	bus_addr_t tbl_offset;		// in its page
	struct esiop_tagtbl_block *tblblk;
};

struct esiop_tagtbl_block {
	TAILQ_ENTRY(esiop_tagtbl_block) next;
	bus_dmamap_t blkmap;
	bus_dma_segment_t seg;
};

struct esiop_target {
	struct siop_common_tgt target_c;	// table_pos: first word of its LUN table
};

struct esiop_lun {
	struct esiop_cmd *active;		// the untagged command
	struct esiop_cmd *tactive[ESIOP_NTAG];
	struct esiop_tagtbl *lun_tagtbl;
};

TAILQ_HEAD(esiop_cmd_list, esiop_cmd);
TAILQ_HEAD(esiop_page_list, esiop_cbd_page);
TAILQ_HEAD(esiop_tagtbl_list, esiop_tagtbl);
TAILQ_HEAD(esiop_tagtbl_block_list, esiop_tagtbl_block);

struct esiop_softc {
	struct siop_common_adapter sc_c;
	uint32_t sc_semoffset;		// semaphore word (467)
	uint32_t sc_shedoffset;		// scheduler ring's first word (468)
	int	sc_currschedslot;	// 0-255
	struct esiop_page_list cmds;
	struct esiop_cmd_list free_list;
	struct esiop_tagtbl_list free_tagtbl;
	struct esiop_tagtbl_block_list tag_tblblk;
	uint32_t sc_flags;
	uint32_t sc_free_offset;	// first free word for LUN tables
	uint32_t sc_target_table_offset;	// target table's first word (724)
	int	sc_currdoneslot;	// 0-255
	bus_dmamap_t sc_done_map;
	bus_addr_t sc_done_offset;
	uint32_t *sc_done_slot;		// 256 words
};
enum : uint32_t {
	ESIOP_CHAN_NOSLOT = 0x1,	// frozen for want of a scheduler slot
	ESIOP_CHAN_ADAPTREQ = 0x2,	// collecting completions from the request path
};

// Counters.
extern int esiop_stat_intr, esiop_stat_intr_shortxfer, esiop_stat_intr_xferdisc,
    esiop_stat_intr_sdp, esiop_stat_intr_done, esiop_stat_intr_qfull;

void	esiop_attach(struct esiop_softc *);
int	esiop_intr(void *);
void	esiop_reset(struct esiop_softc *);
void	esiop_morecbd(struct esiop_softc *);
void	esiop_moretagtbl(struct esiop_softc *);
void	esiop_target_register(struct esiop_softc *, uint32_t target);
void	esiop_add_dev(struct esiop_softc *, int target, int lun);
void	esiop_del_dev(struct esiop_softc *, int target, int lun);
void	esiop_update_scntl3(struct esiop_softc *, struct siop_common_tgt *);
void	esiop_checkdone(struct esiop_softc *);
void	esiop_table_sync(struct esiop_cmd *, int ops);
void	esiop_scsipi_request(struct scsipi_channel *, enum scsipi_adapter_req, void *);
void	esiop_scsicmd_end(struct esiop_cmd *, int offset);
void	esiop_unqueue(struct esiop_softc *, int target, int lun);
void	esiop_timeout(void *);
int	esiop_handle_qtag_reject(struct esiop_cmd *);
void	esiop_handle_reset(struct esiop_softc *);
void	esiop_dump_script(struct esiop_softc *);
void	esiop_printstats(void);

// The SCRIPTS memory by word, shared by the driver's files: on-chip RAM
// through its window as is, the host page in chip order.
uint32_t esiop_script_read(struct esiop_softc *, uint32_t word);
void	esiop_script_write(struct esiop_softc *, uint32_t word, uint32_t v);
void	esiop_script_sync(struct esiop_softc *, int ops);

#endif

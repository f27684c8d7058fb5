// The classic Symbios driver: command blocks in pages of DMA memory, each
// command with its transfer table and its own DSA loader; LUN and tag
// switches built at run time in the SCRIPTS memory behind the main
// program's reselect switch.
#ifndef _DEV_IC_SIOPVAR_H_
#define _DEV_IC_SIOPVAR_H_

#include "sys/queue.h"
#include "dev/ic/siopvar_common.h"

struct siop_cbd_page;

// The common table and the 25 words of the DSA loader after it.
struct siop_xfer {
	struct siop_xfer_table siop_tables;
	uint32_t resel[25];
};
static_assert(sizeof(struct siop_xfer) == 332, "a table is 332 bytes");

enum : int { SIOP_NCMDPB = 12, SIOP_NSLOTS = 40, SIOP_NTAG = 16 };

struct siop_cmd {
	TAILQ_ENTRY(siop_cmd) next;
	struct siop_common_command cmd_c;
	struct siop_cbd_page *page;
	int	saved_offset;	// entries done at a disconnect without a save; -1 none
};

struct siop_cbd_page {
	TAILQ_ENTRY(siop_cbd_page) next;
	struct siop_cmd *cmds;	// SIOP_NCMDPB of them
	struct siop_xfer *xfers;
	bus_dmamap_t map;
	bus_dma_segment_t seg;
};

struct siop_lunsw_area {
	TAILQ_ENTRY(siop_lunsw_area) next;
	uint32_t first;		// script word
	uint32_t len;		// words
};

struct siop_tgt {
	struct siop_common_tgt tgt_c;	// table_pos: the reselect slot
	struct siop_lunsw_area *lunsw;
};

struct siop_lun {
	struct {
		struct siop_cmd *active;
		int	reseloff;	// script word of the jump to this tag's command
	} siop_tag[SIOP_NTAG];
	int	reseloff;		// script word of this LUN's entry; 0 none
};

TAILQ_HEAD(siop_cmd_list, siop_cmd);
TAILQ_HEAD(siop_page_list, siop_cbd_page);
TAILQ_HEAD(siop_lunsw_list, siop_lunsw_area);

struct siop_softc {
	struct siop_common_adapter sc_c;
	int	sc_currschedslot;
	struct siop_page_list cmds;
	struct siop_cmd_list free_list;
	struct siop_lunsw_list lunsw_list;
	uint32_t free_lo_word, free_hi_word;	// free SCRIPTS words
	int	sc_ntargets;
	uint32_t sc_flags;
};
enum : uint32_t { SCF_CHAN_NOSLOT = 0x1 };	// frozen for want of a slot

// Counters.
extern int siop_stat_intr, siop_stat_intr_shortxfer, siop_stat_intr_xferdisc,
    siop_stat_intr_sdp, siop_stat_intr_saveoffset, siop_stat_intr_done,
    siop_stat_intr_lunresel, siop_stat_intr_qfull;

void	siop_attach(struct siop_softc *);
int	siop_intr(void *);
void	siop_reset(struct siop_softc *);
void	siop_morecbd(struct siop_softc *);
struct siop_lunsw_area *siop_get_lunsw(struct siop_softc *);
void	siop_add_reselsw(struct siop_softc *, int target);
void	siop_add_dev(struct siop_softc *, int target, int lun);
void	siop_del_dev(struct siop_softc *, int target, int lun);
void	siop_update_scntl3(struct siop_softc *, struct siop_common_tgt *);
void	siop_table_sync(struct siop_cmd *, int ops);
void	siop_scsipi_request(struct scsipi_channel *, enum scsipi_adapter_req, void *);
void	siop_scsicmd_end(struct siop_cmd *);
void	siop_unqueue(struct siop_softc *, int target, int lun);
void	siop_timeout(void *);
int	siop_handle_qtag_reject(struct siop_cmd *);
void	siop_handle_reset(struct siop_softc *);
void	siop_dump_script(struct siop_softc *);
void	siop_printstats(void);

#endif

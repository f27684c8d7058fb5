#ifndef _DEV_SDMMC_SDMMCVAR_H_
#define _DEV_SDMMC_SDMMCVAR_H_

// The SD/MMC bus: its record, tasks, commands and card functions.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/intr.h"
#include "dev/sdmmc/sdmmcchip.h"
#include "dev/sdmmc/sdmmcreg.h"

struct sdmmc_softc;
struct lwp;

// The level every host entry point and the bus's locks run at.
enum : int { IPL_SDMMC = IPL_BIO };
inline int splsdmmc(void) { return splbio(); }

struct sdmmc_task {
	void	(*func)(void *);
	void	*arg;
	int	 onqueue;
	struct sdmmc_softc *sc;
	TAILQ_ENTRY(sdmmc_task) next;
};

inline void
sdmmc_init_task(struct sdmmc_task *t, void (*func)(void *), void *arg)
{
	t->func = func;
	t->arg = arg;
	t->onqueue = 0;
	t->sc = nullptr;
}

enum : int {
	SCF_ITSDONE = 0x0001,
	SCF_RSP_PRESENT = 0x0002,
	SCF_RSP_BSY = 0x0004,
	SCF_RSP_136 = 0x0008,
	SCF_RSP_CRC = 0x0010,
	SCF_RSP_IDX = 0x0020,
	SCF_CMD_READ = 0x0040,
	SCF_CMD_AC = 0x0000,
	SCF_CMD_ADTC = 0x0100,
	SCF_CMD_BC = 0x0200,
	SCF_CMD_BCR = 0x0300,
	SCF_CMD_MASK = 0x0300,
	SCF_RSP_SPI_S1 = 0x0400,
	SCF_RSP_SPI_S2 = 0x0800,
	SCF_RSP_SPI_B4 = 0x1000,
	SCF_RSP_SPI_BSY = 0x2000,
	SCF_RSP_R0 = 0,
	SCF_RSP_R1 = SCF_RSP_PRESENT | SCF_RSP_CRC | SCF_RSP_IDX,
	SCF_RSP_R1B = SCF_RSP_R1 | SCF_RSP_BSY,
	SCF_RSP_R2 = SCF_RSP_PRESENT | SCF_RSP_CRC | SCF_RSP_136,
	SCF_RSP_R3 = SCF_RSP_PRESENT,
	SCF_RSP_R4 = SCF_RSP_PRESENT,
	SCF_RSP_R5 = SCF_RSP_R1,
	SCF_RSP_R6 = SCF_RSP_R1,
	SCF_RSP_R7 = SCF_RSP_R1,
	SCF_RSP_SPI_R1 = SCF_RSP_SPI_S1,
	SCF_RSP_SPI_R1B = SCF_RSP_SPI_S1 | SCF_RSP_SPI_BSY,
	SCF_RSP_SPI_R2 = SCF_RSP_SPI_S1 | SCF_RSP_SPI_S2,
	SCF_RSP_SPI_R3 = SCF_RSP_SPI_S1 | SCF_RSP_SPI_B4,
	SCF_RSP_SPI_R7 = SCF_RSP_SPI_S1 | SCF_RSP_SPI_B4,
};
static_assert(SCF_RSP_R1 == 0x32 && SCF_RSP_R1B == 0x36 && SCF_RSP_R2 == 0x1A);

struct sdmmc_command {
	struct sdmmc_task c_task;
	uint16_t c_opcode;
	uint32_t c_arg;
	uint32_t c_resp[4];
	bus_dmamap_t c_dmamap;
	int	 c_dmaseg;
	int	 c_dmaoff;
	void	*c_data;
	int	 c_datalen;
	int	 c_blklen;
	int	 c_flags;
	int	 c_error;
	// The host's programmed-I/O cursor.
	int	 c_resid;
	uint8_t	*c_buf;
};

struct sdmmc_cis {
	uint16_t manufacturer;
	uint16_t product;
	uint8_t	 function;
	uint8_t	 cis1_major;
	uint8_t	 cis1_minor;
	char	 cis1_info_buf[256];
	const char *cis1_info[4];
};

struct sdmmc_csd {
	int	csdver;
	u_int	mmcver;
	int64_t	capacity;	// in 512-byte sectors; a card of 2 TB needs 33 bits
	int	read_bl_len;
	int	write_bl_len;
	int	r2w_factor;
	int	tran_speed;
	int	ccc;
};

struct sdmmc_cid {
	int	mid;
	int	oid;
	char	pnm[8];
	int	rev;
	int	psn;
	int	mdt;
};

struct sdmmc_scr {
	int	sd_ver;
	int	bus_width;
};

enum : int {
	SFF_ERROR = 0x1,
	SFF_SDHC = 0x2,
};

struct sdmmc_function {
	struct sdmmc_softc *sc;
	uint16_t rca;
	int	interface;
	int	width;
	int	flags;
	STAILQ_ENTRY(sdmmc_function) sf_list;
	int	number;
	device_t child;
	struct sdmmc_cis cis;
	struct sdmmc_csd csd;
	struct sdmmc_cid cid;
	uint32_t raw_cid[4];
	uint32_t raw_scr[2];
	struct sdmmc_scr scr;
	// The sector that straddles two DMA segments goes through here on
	// a host that takes one segment per command.
	void	*bbuf;
	bus_dmamap_t bbuf_dmap;
	bus_dma_segment_t bbuf_seg;
};

enum : uint32_t {
	SMF_INITED = 0x0001,
	SMF_SD_MODE = 0x0002,
	SMF_IO_MODE = 0x0004,
	SMF_MEM_MODE = 0x0008,
	SMF_CARD_PRESENT = 0x4000,
	SMF_CARD_ATTACHED = 0x8000,
};

struct sdmmc_softc {
	device_t sc_dev;
	const struct sdmmc_chip_functions *sc_sct;
	const struct sdmmc_spi_chip_functions *sc_spi_sct;
	sdmmc_chipset_handle_t sc_sch;
	bus_dma_tag_t sc_dmat;
	bus_dmamap_t sc_dmap;
	kmutex_t sc_mtx;
	// Who holds the bus for commands (none: idle), how often, and where
	// others wait for it; under sc_mtx.
	struct lwp *sc_bus_owner;
	int	 sc_bus_depth;
	kcondvar_t sc_bus_cv;
	int	 sc_dying;
	uint32_t sc_flags;
	uint32_t sc_caps;
	int	 sc_function_count;
	struct sdmmc_function *sc_card;
	struct sdmmc_function *sc_fn0;
	STAILQ_HEAD(, sdmmc_function) sf_head;
	struct lwp *sc_tskq_lwp;
	TAILQ_HEAD(, sdmmc_task) sc_tskq;
	kmutex_t sc_tskq_mtx;
	kcondvar_t sc_tskq_cv;
	struct sdmmc_task sc_discover_task;
	kmutex_t sc_discover_task_mtx;
	struct sdmmc_task sc_intr_task;
	kmutex_t sc_intr_task_mtx;
	TAILQ_HEAD(, sdmmc_intr_handler) sc_intrq;
	u_int	 sc_clkmin;
	u_int	 sc_clkmax;
	u_int	 sc_busclk;
	int	 sc_buswidth;
	callout_t sc_card_detect_ch;
	// Whether the poll timer was started (and so must be stopped).
	bool	 sc_polling;
};

// The direction hints a data map is loaded with.
inline constexpr int SDMMC_LOAD_READ = 0x100;
inline constexpr int SDMMC_LOAD_WRITE = 0x200;

struct sdmmc_intr_handler {
	struct sdmmc_softc *ih_softc;
	const char *ih_name;
	int	(*ih_fun)(void *);
	void	*ih_arg;
	TAILQ_ENTRY(sdmmc_intr_handler) entry;
};

struct sdmmc_attach_args {
	uint16_t manufacturer;
	uint16_t product;
	int	 interface;
	struct sdmmc_function *sf;
};

inline bool
sdmmc_spi_mode(const struct sdmmc_softc *sc)
{
	return (sc->sc_caps & SMC_CAPS_SPI_MODE) != 0;
}

// The bus (sdmmc.cc).
void	sdmmc_add_task(struct sdmmc_softc *, struct sdmmc_task *);
void	sdmmc_del_task(struct sdmmc_task *);
// Takes a task back off the queue; false when the thread already took it.
bool	sdmmc_task_cancel(struct sdmmc_softc *, struct sdmmc_task *);
int	sdmmc_mmc_command(struct sdmmc_softc *, struct sdmmc_command *);
// Holds the bus for a run of commands (a task holds it while it runs);
// nests in the holder, sleeps while another thread holds it.
void	sdmmc_bus_enter(struct sdmmc_softc *);
void	sdmmc_bus_exit(struct sdmmc_softc *);
int	sdmmc_app_command(struct sdmmc_softc *, struct sdmmc_function *,
	    struct sdmmc_command *);
void	sdmmc_go_idle_state(struct sdmmc_softc *);
int	sdmmc_select_card(struct sdmmc_softc *, struct sdmmc_function *);
int	sdmmc_set_relative_addr(struct sdmmc_softc *, struct sdmmc_function *);
int	sdmmc_set_bus_power(struct sdmmc_softc *, uint32_t, uint32_t);
struct sdmmc_function *sdmmc_function_alloc(struct sdmmc_softc *);
void	sdmmc_function_free(struct sdmmc_function *);
void	sdmmc_delay(u_int);
int	sdmmc_print(void *, const char *);
void	sdmmc_discover_task(void *);
// The once-a-second look at the slot of a host without card-detect
// events.
void	sdmmc_polling_card(void *);

// Memory cards (sdmmc_mem.cc).
int	sdmmc_mem_enable(struct sdmmc_softc *);
void	sdmmc_mem_scan(struct sdmmc_softc *);
int	sdmmc_mem_init(struct sdmmc_softc *, struct sdmmc_function *);
int	sdmmc_mem_read_block(struct sdmmc_function *, uint32_t, u_char *, size_t);
int	sdmmc_mem_write_block(struct sdmmc_function *, uint32_t, u_char *, size_t);
int	sdmmc_mem_send_op_cond(struct sdmmc_softc *, uint32_t, uint32_t *);
int	sdmmc_mem_send_if_cond(struct sdmmc_softc *, uint32_t, uint32_t *);
int	sdmmc_decode_csd(struct sdmmc_softc *, const uint32_t *, struct sdmmc_function *);
int	sdmmc_decode_cid(struct sdmmc_softc *, const uint32_t *, struct sdmmc_function *);
void	sdmmc_print_cid(const struct sdmmc_cid *);
int	sdmmc_decode_scr(struct sdmmc_softc *, struct sdmmc_function *);

// SDIO (sdmmc_io.cc).
// A function of the card's I/O half (function 0 or a numbered one); a
// memory function keeps number -1, also on a combined card.
inline bool
sdmmc_io_function(const struct sdmmc_function *sf)
{
	return (sf->sc->sc_flags & SMF_IO_MODE) && sf->number >= 0;
}
int	sdmmc_io_enable(struct sdmmc_softc *);
void	sdmmc_io_scan(struct sdmmc_softc *);
int	sdmmc_io_init(struct sdmmc_softc *, struct sdmmc_function *);
int	sdmmc_io_send_op_cond(struct sdmmc_softc *, uint32_t, uint32_t *);
// A null function addresses function 0.
int	sdmmc_io_rw_direct(struct sdmmc_softc *, struct sdmmc_function *, int, u_char *, int);
int	sdmmc_io_rw_extended(struct sdmmc_softc *, struct sdmmc_function *, int, u_char *,
	    int, int);
// A failed read yields 0.
u_char	sdmmc_io_read_1(struct sdmmc_function *, int);
void	sdmmc_io_write_1(struct sdmmc_function *, int, u_char);
uint16_t sdmmc_io_read_2(struct sdmmc_function *, int);
uint32_t sdmmc_io_read_4(struct sdmmc_function *, int);
int	sdmmc_io_write_2(struct sdmmc_function *, int, uint16_t);
int	sdmmc_io_write_4(struct sdmmc_function *, int, uint32_t);
int	sdmmc_io_read_multi_1(struct sdmmc_function *, int, u_char *, int);
int	sdmmc_io_write_multi_1(struct sdmmc_function *, int, u_char *, int);
int	sdmmc_io_function_enable(struct sdmmc_function *);
void	sdmmc_io_function_disable(struct sdmmc_function *);
void	sdmmc_intr_enable(struct sdmmc_function *);
void	sdmmc_intr_disable(struct sdmmc_function *);
// The bus device's card interrupt, served in its task thread.
void	*sdmmc_intr_establish(device_t, int (*)(void *), void *, const char *);
void	sdmmc_intr_disestablish(void *);
void	sdmmc_intr_task(void *);

// The SDIO card information structure (sdmmc_cis.cc).
int	sdmmc_read_cis(struct sdmmc_function *, struct sdmmc_cis *);
void	sdmmc_print_cis(struct sdmmc_function *);
void	sdmmc_check_cis_quirks(struct sdmmc_function *);

#endif

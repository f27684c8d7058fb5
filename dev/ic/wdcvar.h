// Register-based (task-file) ATA controllers: the controller record, the
// channel's register handles and the generic core's routines.
#ifndef _DEV_IC_WDCVAR_H_
#define _DEV_IC_WDCVAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/ata/atavar.h"

// Indices into wdc_regset::cmd_iohs.
enum {
	wd_data, wd_error, wd_seccnt, wd_sector, wd_cyl_lo, wd_cyl_hi, wd_sdh,
	wd_command, wd_status, wd_features, WDC_NREG
};
constexpr int wd_lba_lo = wd_sector, wd_lba_mi = wd_cyl_lo, wd_lba_hi = wd_cyl_hi;

struct wdc_regset {
	bus_space_tag_t	 cmd_iot;
	bus_space_handle_t cmd_baseioh;
	bus_size_t	 cmd_ios;
	bus_space_handle_t cmd_iohs[WDC_NREG];
	bus_space_tag_t	 ctl_iot;
	bus_space_handle_t ctl_ioh;
	bus_size_t	 ctl_ios;
	bus_space_tag_t	 data32iot;
	bus_space_handle_t data32ioh;
	bus_space_tag_t	 sata_iot;
	bus_space_handle_t sata_baseioh;
	bus_space_handle_t sata_control, sata_status, sata_error;
};

constexpr int WC_SKIP_PRESENCE_TEST = 0x100;
constexpr int WC_LEGACY_DRIVES = 0x200;
constexpr int WC_WIDE_REGS = 0x400;

struct wdc_ctlr {
	struct atac	 sc_atac;
	struct wdc_regset *regs;
	int		 cap;
	void		*dma_arg;
	int	(*dma_init)(void *, int, int, void *, size_t, int);
	void	(*dma_start)(void *, int, int);
	int	(*dma_finish)(void *, int, int, int);
	int		 dma_status;
	void	(*select)(struct ata_channel *, int);
	void	(*irqack)(struct ata_channel *);
	void	(*reset)(struct ata_channel *, int);
	void	(*datain_pio)(struct ata_channel *, int, void *, size_t);
	void	(*dataout_pio)(struct ata_channel *, int, void *, size_t);
	// The end of a raw command when the controller has work to do
	// before the next transfer starts (else __wdccommand_done_end).
	void	(*cmd_done_end)(struct ata_channel *, struct ata_xfer *);
};

inline struct wdc_ctlr *
CHAN_TO_WDC(struct ata_channel *chp)
{
	return (struct wdc_ctlr *)chp->ch_ctlr;
}

inline struct wdc_regset *
CHAN_TO_WDC_REGS(struct ata_channel *chp)
{
	return &CHAN_TO_WDC(chp)->regs[chp->ch_number];
}

// A task-file register and the device-control register.
inline void
wdc_write_reg(struct wdc_regset *wr, int reg, uint8_t v)
{
	bus_space_write_1(wr->cmd_iot, wr->cmd_iohs[reg], 0, v);
}

inline void
wdc_write_ctl(struct wdc_regset *wr, uint8_t v)
{
	bus_space_write_1(wr->ctl_iot, wr->ctl_ioh, 0, v);
}

extern const struct ata_bustype wdc_ata_bustype;

void	wdcattach(struct ata_channel *);
// Detaches the controller's buses; EBUSY while an ATAPI user holds it.
int	wdcdetach(device_t, int);
int	wdcprobe1(struct ata_channel *, int);
void	wdc_drvprobe(struct ata_channel *);
void	wdc_sataprobe(struct ata_channel *);
int	sata_reset_interface(struct ata_channel *, bus_space_tag_t, bus_space_handle_t,
	    bus_space_handle_t);
const char *sata_speed(uint32_t);
void	wdc_do_reset(struct ata_channel *, int);
int	wdcreset(struct ata_channel *, int);
int	__wdcwait_reset(struct ata_channel *, int, int);
int	__wdcwait(struct ata_channel *, int, int, int);
int	wdcwait(struct ata_channel *, int, int, int, int);
void	wdccommand(struct ata_channel *, uint8_t, uint8_t, uint16_t, uint8_t, uint8_t, uint8_t,
	    uint8_t);
void	wdccommandext(struct ata_channel *, uint8_t, uint8_t, uint64_t, uint16_t, uint16_t);
void	wdccommandshort(struct ata_channel *, int, int);
int	wdc_exec_command(struct ata_drive *, struct ata_cmdreq *);
void	wdc_reset_drive(struct ata_drive *, int);
void	wdc_reset_channel(struct ata_channel *, int);
int	wdcintr(void *);
void	wdctimeout(void *);
void	wdcrestart(void *);
void	wdc_datain_pio(struct ata_channel *, int, void *, size_t);
void	wdc_dataout_pio(struct ata_channel *, int, void *, size_t);
void	wdcbit_bucket(struct ata_channel *, int);
void	wdc_allocate_regs(struct wdc_ctlr *);
void	wdc_init_shadow_regs(struct ata_channel *);

// A controller of one channel with two drives and its queue, over its
// register set; the shadow registers initialised.
inline void
wdc_one_channel(struct wdc_ctlr *wdc, struct wdc_regset *wr, device_t self,
    struct ata_channel *chp, struct ata_channel **list, struct ata_xferq *queue)
{
	wdc->regs = wr;
	wdc->sc_atac.ac_dev = self;
	list[0] = chp;
	wdc->sc_atac.ac_channel_list = list;
	wdc->sc_atac.ac_channel_count = 1;
	chp->ch_number = 0;
	chp->ch_ctlr = &wdc->sc_atac;
	chp->ch_ndrive = 2;
	chp->ch_queue = queue;
	wdc_init_shadow_regs(chp);
}
void	__wdcerror(struct ata_channel *, const char *);

// Pieces of the raw-command path that other engines reuse.
void	__wdccommand_start(struct ata_channel *, struct ata_xfer *);
int	wdc_exec_cmdreq(struct ata_drive *, struct ata_cmdreq *,
	    void (*)(struct ata_channel *, struct ata_xfer *),
	    void (*)(struct ata_channel *, struct ata_xfer *, int), const char *);
int	__wdccommand_intr(struct ata_channel *, struct ata_xfer *, int);
void	__wdccommand_done_end(struct ata_channel *, struct ata_xfer *);
void	__wdccommand_kill_xfer(struct ata_channel *, struct ata_xfer *, int);

// The block-request engine.
int	wdc_ata_bio(struct ata_drive *, struct ata_bio *);
void	wdc_ata_bio_start(struct ata_channel *, struct ata_xfer *);
int	wdc_ata_bio_intr(struct ata_channel *, struct ata_xfer *, int);
void	wdc_ata_bio_kill_xfer(struct ata_channel *, struct ata_xfer *, int);
int	wdc_ata_addref(struct ata_drive *);
void	wdc_ata_delref(struct ata_drive *);
// The channel's last status as a block request's result; whether it
// ends the request.
int	wdc_ata_err(struct ata_channel *, struct ata_bio *);
uint8_t	wdc_atacmd_to48(uint8_t);
// Polls the DMA engine for its end, ms at most: 0 ended, 1 not.
int	wdc_dmawait(struct ata_channel *, struct ata_xfer *, int);
// The ATAPI bus of a channel (the controller's ac_attach_atapibus).
device_t wdc_atapibus_attach(struct atabus_unit *);

constexpr int WDCWAIT_OK = 0;
constexpr int WDCWAIT_TOUT = -1;
constexpr int WDCWAIT_THR = 1;

#endif

// The QLogic ISP adapters: the adapter record shared by the chip core, its
// PCI attachment and its kernel glue, the bus-operation table, the
// per-bus parameters of parallel SCSI chips and the mailbox command
// record.
#pragma once

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/pci/pcivar.h"

struct isp_adapter;

// Register numbers: bits 13-15 the block, bit 8 the second SXP bank,
// bits 0-7 the offset in the block.
constexpr int BIU_BLOCK = 0x0000, MBOX_BLOCK = 0x2000, SXP_BLOCK = 0x4000,
	RISC_BLOCK = 0x6000, DMA_BLOCK = 0x8000;
constexpr int ISP_BLOCK_MASK = 0xe000, SXP_BANK1_SELECT = 0x0100;
constexpr int _BLK_REG_SHFT = 13;
inline constexpr int MBOX_OFF(int n) { return MBOX_BLOCK + 2 * n; }

constexpr int BIU_CONF0 = BIU_BLOCK + 0x04, BIU_CONF1 = BIU_BLOCK + 0x06,
	BIU_ICR = BIU_BLOCK + 0x08, BIU_ISR = BIU_BLOCK + 0x0a, BIU_SEMA = BIU_BLOCK + 0x0c,
	BIU_NVRAM = BIU_BLOCK + 0x0e;
// The 2300 family's queue indices and its RISC-to-host status (32 bits, low half first).
constexpr int BIU_REQINP = BIU_BLOCK + 0x10, BIU_REQOUTP = BIU_BLOCK + 0x12,
	BIU_RSPINP = BIU_BLOCK + 0x14, BIU_RSPOUTP = BIU_BLOCK + 0x16,
	BIU_R2HSTSLO = BIU_BLOCK + 0x18, BIU_R2HSTSHI = BIU_BLOCK + 0x1a;
constexpr int HCCR = RISC_BLOCK + 0x40, RISC_PSR = RISC_BLOCK + 0x20,
	RISC_MTR = RISC_BLOCK + 0x2e, RISC_MTR2100 = RISC_BLOCK + 0x30;
constexpr int CDMA_CONF = DMA_BLOCK + 0x20, CDMA_CONTROL = DMA_BLOCK + 0x22,
	DDMA_CONF = DMA_BLOCK + 0x40, DDMA_CONTROL = DMA_BLOCK + 0x42;
constexpr int SXP_PINS_DIFF = SXP_BLOCK + 0x76;
// The 24xx's 32-bit bus interface: control/status, interrupt control, the
// queue indices, the RISC-to-host status and the host command register.
constexpr int BIU2400_FLASH_ADDR = BIU_BLOCK + 0x00, BIU2400_FLASH_DATA = BIU_BLOCK + 0x04,
	BIU2400_CSR = BIU_BLOCK + 0x08, BIU2400_ICR = BIU_BLOCK + 0x0c,
	BIU2400_REQINP = BIU_BLOCK + 0x1c, BIU2400_REQOUTP = BIU_BLOCK + 0x20,
	BIU2400_RSPINP = BIU_BLOCK + 0x24, BIU2400_RSPOUTP = BIU_BLOCK + 0x28,
	BIU2400_PRI_REQINP = BIU_BLOCK + 0x2c, BIU2400_PRI_REQOUTP = BIU_BLOCK + 0x30,
	BIU2400_ATIO_RSPINP = BIU_BLOCK + 0x3c, BIU2400_ATIO_RSPOUTP = BIU_BLOCK + 0x40,
	BIU2400_R2HSTS = BIU_BLOCK + 0x44, BIU2400_HCCR = BIU_BLOCK + 0x48;
constexpr uint32_t BIU2400_CSR_SOFT_RESET = 0x1, BIU2400_CSR_DMA_SHUTDOWN = 0x10030,
	BIU2400_CSR_DMA_ACTIVE = 0x20000, BIU2400_ICR_ENA_RISC_INT = 0x8;
constexpr uint32_t HCCR_2400_CMD_RESET = 0x10000000, HCCR_2400_CMD_CLEAR_RESET = 0x20000000,
	HCCR_2400_CMD_PAUSE = 0x30000000, HCCR_2400_CMD_RELEASE = 0x40000000,
	HCCR_2400_CMD_SET_HOST_INT = 0x50000000, HCCR_2400_CMD_CLEAR_HOST_INT = 0x60000000,
	HCCR_2400_CMD_CLEAR_RISC_INT = 0xa0000000;

// Host command register values.
constexpr uint16_t HCCR_CMD_RESET = 0x1000, HCCR_CMD_PAUSE = 0x2000,
	HCCR_CMD_RELEASE = 0x3000, HCCR_CMD_SET_HOST_INT = 0x5000,
	HCCR_CMD_CLEAR_RISC_INT = 0x7000, HCCR_CMD_BIOS = 0x9000;

// Families.
constexpr uint8_t ISP_HA_SCSI_1020 = 0x02, ISP_HA_SCSI_1020A = 0x03, ISP_HA_SCSI_1040 = 0x04,
	ISP_HA_SCSI_1040A = 0x05, ISP_HA_SCSI_1040B = 0x06, ISP_HA_SCSI_1040C = 0x07,
	ISP_HA_SCSI_1240 = 0x08, ISP_HA_SCSI_1080 = 0x09, ISP_HA_SCSI_1280 = 0x0a,
	ISP_HA_SCSI_10160 = 0x0b, ISP_HA_SCSI_12160 = 0x0c, ISP_HA_FC_2100 = 0x10,
	ISP_HA_FC_2200 = 0x20, ISP_HA_FC_2300 = 0x30, ISP_HA_FC_2312 = 0x40,
	ISP_HA_FC_2322 = 0x50, ISP_HA_FC_2400 = 0x60, ISP_HA_FC_2500 = 0x70;

// Log classes.
constexpr int ISP_LOGCONFIG = 0x001, ISP_LOGINFO = 0x002, ISP_LOGWARN = 0x004,
	ISP_LOGERR = 0x008, ISP_LOGDEBUG0 = 0x010, ISP_LOGDEBUG1 = 0x020, ISP_LOGDEBUG2 = 0x040,
	ISP_LOGDEBUG3 = 0x080, ISP_LOG_SANCFG = 0x100, ISP_LOG_CWARN = 0x200;

// Adapter states (bits 13-15 of the state word) and flags.
constexpr int ISP_NILSTATE = 0, ISP_CRASHED = 1, ISP_RESETSTATE = 2, ISP_INITSTATE = 3,
	ISP_RUNSTATE = 4;

// Start and completion results.
constexpr int CMD_COMPLETE = 101, CMD_EAGAIN = 102, CMD_QUEUED = 103, CMD_RQLATER = 104;

// Configuration flags of the device's entry.
constexpr uint32_t ISP_CFG_FULL_DUPLEX = 0x01, ISP_CFG_NONVRAM = 0x40, ISP_CFG_NORELOAD = 0x80,
	ISP_CFG_OWNLOOPID = 0x800, ISP_CFG_OWNFSZ = 0x400, ISP_CFG_OWNEXCTHROTTLE = 0x1000;

constexpr int RQUEST_QUEUE_LEN = 256, RESULT_QUEUE_LEN = 64, QENTRY_LEN = 64;
constexpr int ISP_MAX_TARGETS = 16, ISP_MAX_IRQS_PASS = 32;

// Mailbox status words.
constexpr uint16_t MBOX_COMMAND_COMPLETE = 0x4000, MBOX_INVALID_COMMAND = 0x4001,
	MBOX_HOST_INTERFACE_ERROR = 0x4002, MBOX_TEST_FAILED = 0x4003,
	MBOX_COMMAND_ERROR = 0x4005, MBOX_COMMAND_PARAM_ERROR = 0x4006,
	MBOX_PORT_ID_USED = 0x4007, MBOX_LOOP_ID_USED = 0x4008, MBOX_ALL_IDS_USED = 0x4009,
	MBOX_REGS_BUSY = 0x6000, MBOX_TIMEOUT = 0x6001;
constexpr int MBCMD_DEFAULT_TIMEOUT = 100000;

struct mailbox_request {
	uint16_t values[12];
	uint16_t extra_load, extra_return;
	uint32_t line : 28, report_mask : 4;
	uint32_t timeout_us;
	const char *caller;
};
#define MBSINIT(mbp, code, mask, to)                                                         \
	do {                                                                                 \
		memset((mbp), 0, sizeof(*(mbp)));                                            \
		(mbp)->values[0] = (uint16_t)(code);                                        \
		(mbp)->report_mask = (mask) & 0xf;                                          \
		(mbp)->timeout_us = (to);                                                   \
		(mbp)->line = __LINE__;                                                     \
		(mbp)->caller = __func__;                                                   \
	} while (0)
constexpr int MBLOGNONE = 0, MBLOGALL = 0xf;

// The bus-operation table.
struct isp_bus_ops {
	int (*rd_isr)(struct isp_adapter *, uint32_t *, uint16_t *, uint16_t *);
	uint32_t (*rd_reg)(struct isp_adapter *, int);
	void (*wr_reg)(struct isp_adapter *, int, uint32_t);
	int (*mbxdma)(struct isp_adapter *);
	int (*dmasetup)(struct isp_adapter *, struct scsipi_xfer *, void *);
	void (*dmateardown)(struct isp_adapter *, struct scsipi_xfer *, uint32_t);
	void (*reset0)(struct isp_adapter *);
	void (*reset1)(struct isp_adapter *);
	void (*dumpregs)(struct isp_adapter *, const char *);
	const void *risc_code;	// 16-bit words, 32-bit on the 24xx
	uint32_t cfg;	// low half BIU configuration, high half clock override
};

// Per-target parameters of a parallel SCSI bus.
constexpr uint16_t DPARM_DISC = 0x8000, DPARM_PARITY = 0x4000, DPARM_WIDE = 0x2000,
	DPARM_SYNC = 0x1000, DPARM_TQING = 0x0800, DPARM_ARQ = 0x0400, DPARM_QFRZ = 0x0200,
	DPARM_RENEG = 0x0100, DPARM_NARROW = 0x0080, DPARM_ASYNC = 0x0040,
	DPARM_SAFE_DFLT = DPARM_DISC | DPARM_PARITY | DPARM_ARQ | DPARM_RENEG;

struct sdparam_target {
	uint8_t exc_throttle;
	uint8_t dev_enable : 1, dev_update : 1, dev_refresh : 1, actv_offset : 4;
	uint8_t goal_offset : 4, nvrm_offset : 4;
	uint8_t actv_period, goal_period, nvrm_period;
	uint16_t actv_flags, goal_flags, nvrm_flags;
};

struct sdparam {
	uint8_t update : 1, sendmarker : 1, role : 2, req_ack_active_neg : 1,
		data_line_active_neg : 1, cmd_dma_burst_enable : 1, data_dma_burst_enabl : 1;
	uint8_t fifo_threshold : 3, ultramode : 1, diffmode : 1, lvdmode : 1, fast_mttr : 1;
	uint8_t initiator_id : 4, async_data_setup : 4;
	uint16_t selection_timeout, max_queue_depth;
	uint8_t tag_aging, bus_reset_delay, retry_count, retry_delay;
	struct sdparam_target devparam[ISP_MAX_TARGETS];
};

constexpr int ISP_ROLE_NONE = 0, ISP_ROLE_TARGET = 1, ISP_ROLE_INITIATOR = 2;

// Fibre Channel channel state.
constexpr int MAX_FC_TARG = 512, ISP_FC_SCRLEN = 0x1000;
constexpr uint16_t FL_ID = 0x7e, SNS_ID = 0x80, NPH_RESERVED = 0x7f0, NPH_FL_ID = 0x7fe,
	NPH_SNS_ID = 0x7fc, NIL_HANDLE = 0xffff;
constexpr int FW_CONFIG_WAIT = 0, FW_WAIT_AL_PA = 1, FW_WAIT_LOGIN = 2, FW_READY = 3,
	FW_LOSS_OF_SYNC = 4, FW_ERROR = 5, FW_REINIT = 6, FW_NON_PART = 7;
constexpr int LOOP_NIL = 0, LOOP_LIP_RCVD = 1, LOOP_PDB_RCVD = 2, LOOP_SCANNING_LOOP = 3,
	LOOP_LSCAN_DONE = 4, LOOP_SCANNING_FABRIC = 5, LOOP_FSCAN_DONE = 6, LOOP_SYNCING_PDB = 7,
	LOOP_READY = 8;
constexpr int TOPO_NL_PORT = 0, TOPO_FL_PORT = 1, TOPO_N_PORT = 2, TOPO_F_PORT = 3,
	TOPO_PTP_STUB = 4;
constexpr int FC_PORTDB_STATE_NIL = 0, FC_PORTDB_STATE_PROBATIONAL = 1,
	FC_PORTDB_STATE_DEAD = 2, FC_PORTDB_STATE_CHANGED = 3, FC_PORTDB_STATE_NEW = 4,
	FC_PORTDB_STATE_PENDING_VALID = 5, FC_PORTDB_STATE_ZOMBIE = 6, FC_PORTDB_STATE_VALID = 7;
constexpr int SVC3_TGT_ROLE = 0x10, SVC3_INI_ROLE = 0x20, SVC3_ROLE_SHIFT = 4;
constexpr uint16_t ISP_FW_ATTR_SCCLUN = 0x02, ISP_FW_ATTR_MULTI_ID = 0x04,
	ISP_FW_ATTR_2KLOGINS = 0x100;
constexpr int FC_PORTDB_TGT_REPORTED = 0x01;

struct fcportdb_t {
	uint16_t handle;
	uint16_t dev_map_idx : 12, autologin : 1, state : 3;
	uint32_t reserved : 5, target_mode : 1, roles : 2, portid : 24;
	uint32_t dirty : 1, new_reserved : 5, new_roles : 2, new_portid : 24;
	uint16_t gone_timer;	// a zombie's seconds left before it loses its number
	uint64_t node_wwn;
	uint64_t port_wwn;
};

// World-wide names print as two 32-bit halves.
inline uint32_t isp_hi32(uint64_t w) { return (uint32_t)(w >> 32); }
inline uint32_t isp_lo32(uint64_t w) { return (uint32_t)w; }

struct fcparam {
	uint8_t role;
	uint8_t isp_fwstate;
	uint8_t isp_loopstate;
	uint8_t isp_topo;
	uint8_t isp_gbspeed;
	uint8_t loop_seen_once : 1, npiv_fabric : 1, sendmarker : 1, in_order : 1;
	uint16_t isp_loopid;
	uint16_t isp_sns_hdl;
	uint16_t isp_lasthdl;
	uint16_t isp_fwoptions, isp_xfwoptions, isp_zfwoptions;
	uint16_t isp_hardloopid;
	uint16_t isp_maxalloc;
	uint8_t isp_retry_delay, isp_retry_count;
	uint32_t isp_portid;
	uint64_t isp_wwnn, isp_wwpn;	// active names
	uint64_t isp_wwnn_nvram, isp_wwpn_nvram;
	uint8_t *isp_scratch;	// ISP_FC_SCRLEN bytes, device-visible at isp_scdma
	bus_addr_t isp_scdma;
	bus_dma_segment_t isp_scdma_seg;
	bus_dmamap_t isp_scdmap;
	struct fcportdb_t portdb[MAX_FC_TARG];
	uint16_t isp_dev_map[MAX_FC_TARG];	// target t: port-database index + 1
};

// One handle-table slot.
struct isp_hdl {
	struct scsipi_xfer *cmd;	// the free list's link when free
	uint32_t handle;
};
constexpr uint32_t ISP_HANDLE_INITIATOR = 1;

struct lwp;

struct isp_adapter {
	device_t isp_dev;
	struct scsipi_adapter isp_osinfo_adapter;
	struct scsipi_channel *isp_osinfo_chan;	// channel_count records
	bus_dma_tag_t isp_dmatag;
	const struct isp_bus_ops *isp_mdvec;
	struct sdparam *isp_param;
	struct fcparam *isp_fcparam;	// Fibre Channel chips: isp_nchan records
	uint16_t isp_fwrev[3];
	uint16_t isp_maxcmds;
	uint8_t isp_type;
	uint8_t isp_revision;
	uint32_t isp_maxluns;
	uint8_t isp_clock;
	uint8_t isp_port : 1, isp_loaded_fw : 1;
	uint16_t isp_dblev;
	uint16_t isp_fwattr;
	uint16_t isp_nchan;
	uint32_t isp_confopts;
	uint16_t isp_fc_framesize, isp_fc_execthrottle;	// Fibre Channel defaults
	int isp_rqstinrp, isp_rqstoutrp, isp_respinrp, isp_respoutrp;
	const char *isp_boardtype;

	// Statistics.
	uint64_t isp_intcnt, isp_intbogus, isp_intmboxc, isp_intoasync, isp_rsltccmplt,
		isp_fphccmplt;
	uint16_t isp_rscchiwater, isp_fpcchiwater;
	uint16_t isp_nactive;

	// Volatile state.
	uint16_t isp_state : 3, isp_dead : 1, isp_mboxbsy : 1;
	uint16_t isp_lastmbxcmd;
	uint16_t isp_mbxwrk0, isp_mbxwrk1, isp_mbxwrk8;
	const uint16_t *isp_mbxworkp;
	uint32_t isp_obits;
	uint16_t isp_mboxtmp[12];
	uint16_t isp_reqidx, isp_reqodx, isp_residx, isp_resodx;
	uint8_t *isp_rquest, *isp_result;
	bus_addr_t isp_rquest_dma, isp_result_dma;
	struct isp_hdl *isp_xflist, *isp_xffree;
	uint16_t isp_seqno;
	struct timeval isp_init_time;

	// The PCI part.
	pci_chipset_tag_t isp_pc;
	pci_tag isp_pcitag;
	bus_space_tag_t isp_st;
	bus_space_handle_t isp_sh;
	bus_dmamap_t *isp_dmamaps;
	bus_dma_segment_t isp_rq_seg, isp_rs_seg;
	bus_dmamap_t isp_rqdmap, isp_rsdmap;
	void *isp_ih;
	uint16_t isp_poff[5];

	// The glue.
	int isp_splsaved, isp_lockdepth, isp_intr_path;
	uint8_t mbox_sleep_ok : 1, mbox_sleeping : 1, mboxcmd_done : 1, mboxbsy : 1, paused : 1;
	uint8_t loop_checked : 1;	// a command has run the link check once
	// Fibre Channel: the link is not ready and channel 0 is frozen once;
	// the gone-device timer is counting zombies down; the loop-down timer
	// is armed.
	uint8_t blocked : 1, gdt_running : 1, ldt_running : 1;
	int loop_down_elapsed;	// seconds the worker has seen the link down
	int loop_down_wait;	// then the link's targets are given up
	uint64_t isp_wwns[256];	// port names already put in the targets' properties
	int gone_device_wait;	// a departed target keeps its number this long
	callout_t isp_ldt_ch, isp_gdt_ch;
	struct lwp *isp_fc_thread;
	int isp_fc_chan;	// the worker's sleep channel
};

// Seconds the link may stay down before its first bring-up, and the
// pause after it comes up before the worker looks again.
constexpr int isp_quickboot_time = 15, isp_fabric_hysteresis = 5;
// A departed target's default grace before its number is freed.
constexpr int ISP_GONE_DEVICE_WAIT = 30;

inline struct sdparam *
SDPARAM(struct isp_adapter *isp, int chan)
{
	return &isp->isp_param[chan];
}
inline struct fcparam *
FCPARAM(struct isp_adapter *isp, int chan)
{
	return &isp->isp_fcparam[chan];
}
inline bool IS_SCSI(const struct isp_adapter *isp) { return (isp->isp_type & 0xf) != 0; }
inline bool IS_FC(const struct isp_adapter *isp) { return (isp->isp_type & 0xf) == 0; }
inline bool IS_1020(const struct isp_adapter *isp) { return isp->isp_type < ISP_HA_SCSI_1240; }
inline bool IS_1240(const struct isp_adapter *isp) { return isp->isp_type == ISP_HA_SCSI_1240; }
inline bool IS_1080(const struct isp_adapter *isp)
{
	return isp->isp_type == ISP_HA_SCSI_1080 || isp->isp_type == ISP_HA_SCSI_1280;
}
inline bool IS_12160(const struct isp_adapter *isp)
{
	return isp->isp_type == ISP_HA_SCSI_10160 || isp->isp_type == ISP_HA_SCSI_12160;
}
inline bool IS_ULTRA2(const struct isp_adapter *isp) { return IS_1080(isp) || IS_12160(isp); }
inline bool IS_ULTRA3(const struct isp_adapter *isp) { return IS_12160(isp); }
inline bool IS_DUALBUS(const struct isp_adapter *isp)
{
	return isp->isp_type == ISP_HA_SCSI_1240 || isp->isp_type == ISP_HA_SCSI_1280 ||
	    isp->isp_type == ISP_HA_SCSI_12160;
}
inline void
isp_set_sendmarker(struct isp_adapter *isp, int chan)
{
	if (IS_FC(isp))
		FCPARAM(isp, chan)->sendmarker = 1;
	else
		SDPARAM(isp, chan)->sendmarker = 1;
}
inline bool IS_24XX(const struct isp_adapter *isp) { return isp->isp_type >= ISP_HA_FC_2400; }

inline bool IS_2100(const struct isp_adapter *isp) { return isp->isp_type == ISP_HA_FC_2100; }
inline bool IS_2200(const struct isp_adapter *isp) { return isp->isp_type == ISP_HA_FC_2200; }
inline bool IS_23XX(const struct isp_adapter *isp)
{
	return isp->isp_type >= ISP_HA_FC_2300 && isp->isp_type < ISP_HA_FC_2400;
}
inline bool ISP_CAP_2KLOGIN(const struct isp_adapter *isp)
{
	return IS_24XX(isp) || (isp->isp_fwattr & ISP_FW_ATTR_2KLOGINS) != 0;
}
inline bool ISP_CAP_MULTI_ID(const struct isp_adapter *isp)
{
	return IS_24XX(isp) && (isp->isp_fwattr & ISP_FW_ATTR_MULTI_ID) != 0;
}
// The running firmware's revision is past major.minor.micro.
inline bool ISP_FW_NEWER_THAN(const struct isp_adapter *isp, uint32_t maj, uint32_t min,
                              uint32_t micro)
{
	const uint32_t have = (uint32_t)isp->isp_fwrev[0] << 16 |
	                      (uint32_t)isp->isp_fwrev[1] << 8 | isp->isp_fwrev[2];
	return have > (maj << 16 | min << 8 | micro);
}

// Register access through the table.
inline uint32_t ISP_READ(struct isp_adapter *isp, int reg) { return isp->isp_mdvec->rd_reg(isp, reg); }
inline void ISP_WRITE(struct isp_adapter *isp, int reg, uint32_t v) { isp->isp_mdvec->wr_reg(isp, reg, v); }

// The interrupt-control register, the host's knock and its acknowledge,
// which sit elsewhere on the 24xx.
inline int ISP_ICR(const struct isp_adapter *isp) { return IS_24XX(isp) ? BIU2400_ICR : BIU_ICR; }
inline void
ISP_SET_HOST_INT(struct isp_adapter *isp)
{
	if (IS_24XX(isp))
		ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_SET_HOST_INT);
	else
		ISP_WRITE(isp, HCCR, HCCR_CMD_SET_HOST_INT);
}
inline void
ISP_CLEAR_RISC_INT(struct isp_adapter *isp)
{
	if (IS_24XX(isp)) {
		ISP_WRITE(isp, BIU2400_HCCR, HCCR_2400_CMD_CLEAR_RISC_INT);
		return;
	}
	ISP_WRITE(isp, HCCR, HCCR_CMD_CLEAR_RISC_INT);
	ISP_WRITE(isp, BIU_SEMA, 0);
}

// The queue-index register of each direction.
inline uint16_t ISP_NXT_QENTRY(uint16_t idx, int len) { return (uint16_t)((idx + 1) & (len - 1)); }

// Core (isp.cc).
void	isp_reset(struct isp_adapter *, int);
void	isp_init(struct isp_adapter *);
void	isp_shutdown(struct isp_adapter *);
void	isp_mboxcmd(struct isp_adapter *, struct mailbox_request *);
void	isp_mboxcmd_qnw(struct isp_adapter *, struct mailbox_request *, int);
void	isp_intr(struct isp_adapter *, uint32_t, uint16_t, uint16_t);
int	isp_start(struct scsipi_xfer *);
void	isp_spi_update(struct isp_adapter *, int);
void	isp_fastpost_complete(struct isp_adapter *, uint32_t);
int	isp_control_reset_bus(struct isp_adapter *, int);
int	isp_control_abort_cmd(struct isp_adapter *, struct scsipi_xfer *);
void	isp_reinit(struct isp_adapter *, int);
// Management operations (isp_control.cc): their codes as passed.
enum {
	ISPCTL_RESET_BUS = 0, ISPCTL_RESET_DEV = 1, ISPCTL_ABORT_CMD = 2,
	ISPCTL_UPDATE_PARAMS = 3, ISPCTL_FCLINK_TEST = 4, ISPCTL_SCAN_FABRIC = 5,
	ISPCTL_SCAN_LOOP = 6, ISPCTL_PDB_SYNC = 7, ISPCTL_SEND_LIP = 8, ISPCTL_GET_NAMES = 9,
	ISPCTL_RUN_MBOXCMD = 10, ISPCTL_GET_PDB = 11, ISPCTL_PLOGX = 12,
};
// A login or logout: a handle of 0xffff asks for any free one, and the
// handle used (or the one the port already had) comes back.
struct isp_plcmd_t {
	uint16_t handle;
	uint16_t channel;
	uint32_t flags : 8, portid : 24;
};
int	isp_control(struct isp_adapter *, int, ...);
int	isp_fc_change_role(struct isp_adapter *, int, int);
int	isp_read_nvram(struct isp_adapter *, int);
void	isp_prt(struct isp_adapter *, int, const char *, ...) __printflike(3, 4);
void	isp_xs_prt(struct isp_adapter *, struct scsipi_xfer *, int, const char *, ...)
    __printflike(4, 5);
const char *isp_mbox_name(const struct isp_adapter *, uint16_t);

// Handles, queues and entries (isp_library.cc).
int	isp_allocate_xs(struct isp_adapter *, struct scsipi_xfer *, uint32_t *);
struct scsipi_xfer *isp_find_xs(struct isp_adapter *, uint32_t);
uint32_t isp_find_handle(struct isp_adapter *, struct scsipi_xfer *);
int	isp_handle_index(struct isp_adapter *, uint32_t);
void	isp_destroy_handle(struct isp_adapter *, uint32_t);
void	isp_init_handles(struct isp_adapter *);
void	*isp_getrqentry(struct isp_adapter *);
int	isp_send_cmd(struct isp_adapter *, void *, const bus_dma_segment_t *, int, uint32_t, int);
void	isp_clear_commands(struct isp_adapter *);
void	isp_print_bytes(struct isp_adapter *, const char *, int, const void *);

// Fibre Channel link, loop scan and port database (isp_fc.cc).
constexpr int ISP_FC_DEV_ARRIVED = 0, ISP_FC_DEV_CHANGED = 1, ISP_FC_DEV_STAYED = 2,
	ISP_FC_DEV_GONE = 3;
// Link events raised towards the glue, and the change notifications' kinds.
constexpr int ISP_FC_LOOP_DOWN = 2, ISP_FC_LOOP_UP = 3, ISP_FC_LIP = 4, ISP_FC_LOOP_RESET = 5,
	ISP_FC_CHANGE_NOTIFY = 6;
constexpr int ISP_FC_CHANGE_PDB = 0, ISP_FC_CHANGE_SNS = 1, ISP_FC_CHANGE_OTHER = 2;
int	isp_fc_runstate(struct isp_adapter *, int, int);
int	isp_fclink_test(struct isp_adapter *, int, int);
int	isp_scan_loop(struct isp_adapter *, int);
int	isp_pdb_sync(struct isp_adapter *, int);
void	isp_fc_scratch_address(struct isp_adapter *, int, struct mailbox_request *, uint32_t);
int	isp_exec_iocb(struct isp_adapter *, int, uint32_t, uint32_t);
uint8_t	isp_vp_options(int);
void	isp_fc_mark_at(struct isp_adapter *, int, int);
void	isp_fibre_init(struct isp_adapter *);

// Fibre Channel fabric: name-server scan, FC-4 registration, logins
// (isp_fabric.cc).
constexpr uint16_t MBOX_NOT_LOGGED_IN = 0x400a;
int	isp_scan_fabric(struct isp_adapter *, int);
int	isp_register_fc4_type(struct isp_adapter *, int);
int	isp_plogx(struct isp_adapter *, int, uint16_t, uint32_t, int);
int	isp_login_device(struct isp_adapter *, int, uint32_t, struct isp_pdb_t *, uint16_t *);
uint16_t isp_nxt_handle(struct isp_adapter *, int, uint16_t);
// What a Fibre Channel event code left to the caller: nothing, the
// codes both chip kinds share, or the interrupt's end (the chip died).
constexpr int ISP_ASYNC_DONE = 1, ISP_ASYNC_SHARED = 0, ISP_ASYNC_STOP = -1;
int	isp_fc_async(struct isp_adapter *, uint16_t);
int	isp_getpdb(struct isp_adapter *, int, uint32_t, struct isp_pdb_t *);
uint64_t isp_get_wwn(struct isp_adapter *, int, int, int);
void	isp_fw_state(struct isp_adapter *, int);
void	isp_mark_portdb(struct isp_adapter *, int, int);
void	isp_dump_portdb(struct isp_adapter *, int);
const char *isp_fc_fw_statename(int);
const char *isp_fc_loop_statename(int);
const char *isp_fc_toponame(struct fcparam *);
extern const uint8_t alpa_map[127];

// Glue (isp_zorvex.cc).
void	isp_attach(struct isp_adapter *);
void	isp_lock(struct isp_adapter *);
void	isp_unlock(struct isp_adapter *);
void	isp_uninit(struct isp_adapter *);
void	isp_done(struct scsipi_xfer *);
void	isprequest(struct scsipi_channel *, enum scsipi_adapter_req, void *);
int	isp_mbox_acquire(struct isp_adapter *);
void	isp_mbox_wait_complete(struct isp_adapter *, struct mailbox_request *);
void	isp_mbox_notify_done(struct isp_adapter *);
void	isp_mbox_release(struct isp_adapter *);
void	isp_async_new_target_params(struct isp_adapter *, int, int);
void	isp_async_bus_reset(struct isp_adapter *, int);
void	isp_async_fc_device(struct isp_adapter *, int, int, struct fcportdb_t *);
void	isp_async_fw_crash(struct isp_adapter *, int, uint16_t);
void	isp_async_fc_link(struct isp_adapter *, int, int, int);
void	isp_ldt(void *);
void	isp_gdt(void *);
int	isp_fc_worker_sleep(const struct isp_adapter *, int);
int	ispioctl(struct scsipi_channel *, u_long, void *, int, struct lwp *);
void	ispminphys(struct buf *);
void	ispminphys_1020(struct buf *);

// The firmware images (isp_fw.cc): project-made stand-ins in the chip's
// download layout.
extern const uint16_t *const isp_1040_risc_code;
extern const uint16_t *const isp_1080_risc_code;
extern const uint16_t *const isp_12160_risc_code;

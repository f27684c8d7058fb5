#ifndef _DEV_IC_I82557REG_H_
#define _DEV_IC_I82557REG_H_

// The Intel i8255x family's registers and the structures it shares with
// the host: command blocks, transmit buffer descriptors, receive frame
// descriptors and the statistics dump.

#include "sys/types.h"

// The control/status block.
enum : uint32_t {
	FXP_CSR_SCB_RUSCUS = 0x00,
	FXP_CSR_SCB_STATACK = 0x01,
	FXP_CSR_SCB_COMMAND = 0x02,
	FXP_CSR_SCB_INTRCNTL = 0x03,
	FXP_CSR_SCB_GENERAL = 0x04,
	FXP_CSR_PORT = 0x08,
	FXP_CSR_EECONTROL = 0x0E,
	FXP_CSR_MDICONTROL = 0x10,
	FXP_CSR_SIZE = 0x20,
};

// Interrupt causes (status/acknowledge byte).
enum : uint8_t {
	FXP_SCB_STATACK_CXTNO = 0x80,
	FXP_SCB_STATACK_FR = 0x40,
	FXP_SCB_STATACK_CNA = 0x20,
	FXP_SCB_STATACK_RNR = 0x10,
	FXP_SCB_STATACK_MDI = 0x08,
	FXP_SCB_STATACK_SWI = 0x04,
	FXP_SCB_STATACK_FCP = 0x01,
};

// The command unit's state in the status byte.
enum : uint8_t {
	FXP_SCB_CUS_MASK = 0xC0,
	FXP_SCB_CUS_IDLE = 0x00,
	FXP_SCB_CUS_SUSPENDED = 0x40,
	FXP_SCB_CUS_ACTIVE = 0x80,
	FXP_SCB_RUS_MASK = 0x3C,
	FXP_SCB_RUS_IDLE = 0x00,
	FXP_SCB_RUS_SUSPENDED = 0x04,
	FXP_SCB_RUS_NORESOURCES = 0x08,
	FXP_SCB_RUS_READY = 0x10,
};

// Commands.
enum : uint8_t {
	FXP_SCB_COMMAND_RU_START = 0x01,
	FXP_SCB_COMMAND_RU_ABORT = 0x04,
	FXP_SCB_COMMAND_RU_BASE = 0x06,
	FXP_SCB_COMMAND_CU_START = 0x10,
	FXP_SCB_COMMAND_CU_RESUME = 0x20,
	FXP_SCB_COMMAND_CU_DUMP_ADR = 0x40,
	FXP_SCB_COMMAND_CU_BASE = 0x60,
	FXP_SCB_COMMAND_CU_DUMPRESET = 0x70,
	FXP_SCB_INTRCNTL_REQUEST_SWI = 0x02,
};

enum : uint32_t {
	FXP_PORT_SOFTWARE_RESET = 0,
	FXP_PORT_SELECTIVE_RESET = 2,
};

// Command block header.
enum : uint16_t {
	FXP_CB_STATUS_C = 0x8000,
	FXP_CB_STATUS_OK = 0x2000,
	FXP_CB_COMMAND_NOP = 0,
	FXP_CB_COMMAND_IAS = 1,
	FXP_CB_COMMAND_CONFIG = 2,
	FXP_CB_COMMAND_MCAS = 3,
	FXP_CB_COMMAND_XMIT = 4,
	FXP_CB_COMMAND_UCODE = 5,
	FXP_CB_COMMAND_IPCBXMIT = 9,
	FXP_CB_COMMAND_SF = 0x0008,
	FXP_CB_COMMAND_I = 0x2000,
	FXP_CB_COMMAND_S = 0x4000,
	FXP_CB_COMMAND_EL = 0x8000,
};

struct fxp_cb_hdr {
	volatile uint16_t cb_status;
	volatile uint16_t cb_command;
	volatile uint32_t link_addr;
};
static_assert(sizeof(struct fxp_cb_hdr) == 8);

struct fxp_tbd {
	volatile uint32_t tb_addr;
	volatile uint32_t tb_size;
};
static_assert(sizeof(struct fxp_tbd) == 8);

// The 82550/82551's IP control block, in place of the first TBD.
struct fxp_ipcb {
	volatile uint16_t ip_reserved;
	volatile uint8_t ip_schedule;
	volatile uint8_t ip_activation;
	volatile uint16_t ip_vlan;
	volatile uint8_t ip_header_offset;
	volatile uint8_t tcp_header_offset;
};
static_assert(sizeof(struct fxp_ipcb) == 8);

enum : uint8_t {
	FXP_IPCB_IP_CHECKSUM_ENABLE = 0x10,
	FXP_IPCB_TCPUDP_CHECKSUM_ENABLE = 0x20,
	FXP_IPCB_HARDWAREPARSING_ENABLE = 0x01,
	FXP_IPCB_INSERTVLAN_ENABLE = 0x02,
};

// TBDs in a TxCB: 16 from byte 16, or 14 from byte 32 where the extended
// TxCB's TBD array starts (the IP control block at 16-23 before it).
enum : int { FXP_NTXSEG = 16, FXP_EXT_NTXSEG = 14, FXP_EXT_TBD_FIRST = 2 };

struct fxp_cb_tx {
	struct fxp_cb_hdr cb_hdr;
	volatile uint32_t tbd_array_addr;
	volatile uint16_t byte_count;
	volatile uint8_t tx_threshold;
	volatile uint8_t tbd_number;
	// The TBDs; with the extended TxCB the first is the IP control block.
	struct fxp_tbd tbd[FXP_NTXSEG];
};
static_assert(sizeof(struct fxp_cb_tx) == 144);

struct fxp_cb_config {
	struct fxp_cb_hdr cb_hdr;
	volatile uint8_t bytes[32];
};
static_assert(sizeof(struct fxp_cb_config) == 40);

struct fxp_cb_ias {
	struct fxp_cb_hdr cb_hdr;
	volatile uint8_t macaddr[6];
	uint8_t pad[2];
};
static_assert(sizeof(struct fxp_cb_ias) == 16);

enum : int { FXP_MAXMCADDR = 80, FXP_UCODE_MAXWORDS = 192 };

struct fxp_cb_mcs {
	struct fxp_cb_hdr cb_hdr;
	volatile uint16_t mc_cnt;
	volatile uint8_t mc_addr[FXP_MAXMCADDR][6];
	uint8_t pad[2];
};
static_assert(sizeof(struct fxp_cb_mcs) == 492);

struct fxp_cb_ucode {
	struct fxp_cb_hdr cb_hdr;
	volatile uint32_t ucode[FXP_UCODE_MAXWORDS];
};
static_assert(sizeof(struct fxp_cb_ucode) == 776);

// Counters the chip adds to on a dump (byte offsets in the dump area).
struct fxp_stats {
	volatile uint32_t tx_good;
	volatile uint32_t tx_maxcols;
	volatile uint32_t tx_latecols;
	volatile uint32_t tx_underruns;
	volatile uint32_t tx_lostcrs;
	volatile uint32_t tx_deffered;
	volatile uint32_t tx_single_collisions;
	volatile uint32_t tx_multiple_collisions;
	volatile uint32_t tx_total_collisions;
	volatile uint32_t rx_good;
	volatile uint32_t rx_crc_errors;
	volatile uint32_t rx_alignment_errors;
	volatile uint32_t rx_rnr_errors;
	volatile uint32_t rx_overrun_errors;
	volatile uint32_t rx_cdt_errors;
	volatile uint32_t rx_shortframes;
	volatile uint32_t tx_pause;
	volatile uint32_t rx_pause;
	volatile uint32_t rx_unsupported;
	volatile uint32_t tx_tco;
	volatile uint16_t rx_tco;
	volatile uint16_t pad0;
	volatile uint32_t completion_status;
};
static_assert(sizeof(struct fxp_stats) == 88);

// The receive frame descriptor, at offset 2 of each receive cluster. Its
// link and buffer words are unaligned there: they are read and written a
// byte at a time.
struct fxp_rfa {
	volatile uint16_t rfa_status;
	volatile uint16_t rfa_control;
	volatile uint8_t link_addr[4];
	volatile uint8_t rbd_addr[4];
	volatile uint16_t actual_size;
	volatile uint16_t size;
	// The 82550/82551 extension.
	volatile uint16_t vlan_id;	// network order
	volatile uint8_t rx_rsvd[4];
	volatile uint8_t rx_csum_stat;
	volatile uint8_t rx_parse_stat;
	volatile uint16_t rx_csum;
	volatile uint8_t rx_pad[6];
};
static_assert(sizeof(struct fxp_rfa) == 32);
static_assert(offsetof(struct fxp_rfa, vlan_id) == 16);
static_assert(offsetof(struct fxp_rfa, rx_csum_stat) == 22);

enum : uint16_t {
	FXP_RFA_STATUS_C = 0x8000,
	FXP_RFA_STATUS_VLAN = 0x1000,
	FXP_RFA_STATUS_ERRORS = 0x0F00,
	FXP_RFA_STATUS_RNR = 0x0200,
	FXP_RFA_STATUS_PARSE = 0x0008,
	FXP_RFA_CONTROL_EL = 0x8000,
	FXP_RFA_CONTROL_S = 0x4000,
	FXP_RFA_SIZE_MASK = 2047,
};

enum : uint8_t {
	FXP_RFDX_CS_IP_CSUM_BIT_VALID = 0x01,
	FXP_RFDX_CS_IP_CSUM_VALID = 0x02,
	FXP_RFDX_CS_TCPUDP_CSUM_BIT_VALID = 0x10,
	FXP_RFDX_CS_TCPUDP_CSUM_VALID = 0x20,
};

enum : int { RFA_SIZE = 16, RFA_EXT_SIZE = 32 };

// The serial EEPROM's wires and opcodes.
enum : uint16_t {
	FXP_EEPROM_EESK = 0x01,
	FXP_EEPROM_EECS = 0x02,
	FXP_EEPROM_EEDI = 0x04,
	FXP_EEPROM_EEDO = 0x08,
};
enum : uint32_t {
	FXP_EEPROM_OPC_WRITE = 0x5,
	FXP_EEPROM_OPC_READ = 0x6,
	FXP_EEPROM_OPC_ERASE_WRITE = 0x4,
	FXP_EEPROM_CHECKSUM = 0xBABA,
};

// The MDI control register.
enum : uint32_t {
	FXP_MDI_WRITE = 0x1,
	FXP_MDI_READ = 0x2,
	FXP_MDI_READY = 0x10000000,
};

// PHY types in EEPROM word 6.
enum : int { FXP_PHY_80C24 = 6 };

#endif

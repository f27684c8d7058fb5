#ifndef _DEV_IC_ELINK3REG_H_
#define _DEV_IC_ELINK3REG_H_

// The EtherLink III register window: sixteen ports, the upper ones
// switched among eight windows by a command; the commands, status bits,
// FIFO status words and transceiver codes.

#include "sys/types.h"

// Every window.
enum : uint32_t {
	ELINK_COMMAND = 0x0e,
	ELINK_STATUS = 0x0e,
};

// Window 0: configuration and the EEPROM.
enum : uint32_t {
	EP_W0_CONFIG_CTRL = 0x04,
	EP_W0_ADDRESS_CFG = 0x06,
	EP_W0_RESOURCE_CFG = 0x08,
	EP_W0_EEPROM_COMMAND = 0x0a,
	EP_W0_EEPROM_DATA = 0x0c,
	// Family 4 keeps its EEPROM above the window.
	CORK_ASIC_EEPROM_COMMAND = 0x200a,
	CORK_ASIC_EEPROM_DATA = 0x200c,
};

// Window 1: the FIFOs (families 3 and 4 at +0x10).
enum : uint32_t {
	EP_W1_TX_PIO_WR_1 = 0x00,
	EP_W1_RX_PIO_RD_1 = 0x00,
	EP_W1_RX_STATUS = 0x08,
	EP_W1_TX_STATUS = 0x0a,
	EP_W1_FREE_TX = 0x0c,
	EP_W1_RUNNER_RDCTL = 0x16,
	EP_W1_RUNNER_WRCTL = 0x1c,
	EP_RR_W1_OFFSET = 0x10,
	EP_CORK_W1_FREE_TX = 0x1c,
};

// Windows 2-5.
enum : uint32_t {
	EP_W2_ADDR_0 = 0x00,
	EP_W2_RECVMASK_0 = 0x06,
	EP_W3_INTERNAL_CONFIG = 0x00,
	EP_W3_MAC_CONTROL = 0x06,
	EP_W3_RESET_OPTIONS = 0x08,
	EP_W4_FIFO_DIAG = 0x04,
	EP_W4_BOOM_PHYSMGMT = 0x08,
	EP_W4_MEDIA_TYPE = 0x0a,
	EP_W5_TX_AVAIL_THRESH = 0x02,
};

// Commands: the code in bits 15-11, an argument in bits 10-0.
enum : uint16_t {
	GLOBAL_RESET = 0x0000,
	WINDOW_SELECT = 0x0800,
	START_TRANSCEIVER = 0x1000,
	RX_DISABLE = 0x1800,
	RX_ENABLE = 0x2000,
	RX_RESET = 0x2800,
	RX_DISCARD_TOP_PACK = 0x4000,
	TX_ENABLE = 0x4800,
	TX_DISABLE = 0x5000,
	TX_RESET = 0x5800,
	ACK_INTR = 0x6800,
	SET_INTR_MASK = 0x7000,
	SET_RD_0_MASK = 0x7800,
	SET_RX_FILTER = 0x8000,
	SET_TX_AVAIL_THRESH = 0x9000,
	SET_TX_START_THRESH = 0x9800,
	STOP_TRANSCEIVER = 0xb800,
};

enum : uint16_t {
	FIL_INDIVIDUAL = 0x01,
	FIL_MULTICAST = 0x02,
	FIL_BRDCST = 0x04,
	FIL_PROMISC = 0x08,
};

// Status (and the interrupt bits of acknowledge and the masks).
enum : uint16_t {
	S_INTR_LATCH = 0x0001,
	S_CARD_FAILURE = 0x0002,
	S_TX_COMPLETE = 0x0004,
	S_TX_AVAIL = 0x0008,
	S_RX_COMPLETE = 0x0010,
	S_COMMAND_IN_PROGRESS = 0x1000,
	S_5_INTS = S_CARD_FAILURE | S_TX_COMPLETE | S_TX_AVAIL | S_RX_COMPLETE,
};

// The receive status word.
enum : uint16_t {
	ERR_INCOMPLETE = 0x8000,
	ERR_RX = 0x4000,
	ERR_MASK = 0x7800,
	ERR_DRIBBLE = 0x1000,
	ERR_OVERRUN = 0x4000,
	ERR_OVERSIZE = 0x4800,
	ERR_RUNT = 0x5800,
	ERR_ALIGNMENT = 0x6000,
	ERR_CRC = 0x6800,
	RX_BYTES_MASK = 0x07ff,
};

// The transmit status, read as the high byte of a 16-bit access.
enum : uint16_t {
	TXS_COMPLETE = 0x8000,
	TXS_JABBER = 0x2000,
	TXS_UNDERRUN = 0x1000,
	TXS_MAX_COLLISION = 0x0800,
};

// The FIFO diagnostic (window 4).
enum : uint16_t {
	FIFOS_RX_UNDERRUN = 0x2000,
	FIFOS_RX_STATUS_OVERRUN = 0x1000,
	FIFOS_RX_OVERRUN = 0x0800,
	FIFOS_TX_OVERRUN = 0x0400,
};

// Transceivers present: window 0 configuration control (3c509), window 3
// reset options (Vortex).
enum : uint16_t {
	IS_AUI = 0x2000,
	IS_BNC = 0x1000,
	IS_UTP = 0x0200,
	ELINK_PCI_100BASE_T4 = 0x01,
	ELINK_PCI_100BASE_TX = 0x02,
	ELINK_PCI_100BASE_FX = 0x04,
	ELINK_PCI_10BASE_T = 0x08,
	ELINK_PCI_BNC = 0x10,
	ELINK_PCI_AUI = 0x20,
	ELINK_PCI_100BASE_MII = 0x40,
};

// Window 4 media control and status.
enum : uint16_t {
	SQE_ENABLE = 0x08,
	JABBER_GUARD_ENABLE = 0x40,
	LINKBEAT_ENABLE = 0x80,
	LINKBEAT_DETECT = 0x0800,
	ENABLE_UTP = JABBER_GUARD_ENABLE | LINKBEAT_ENABLE,
	DISABLE_UTP = 0,
};

// Transceiver codes (window 0 address configuration bits 14-15, window 3
// internal configuration high bits 4-6).
enum : int {
	ELINKMEDIA_10BASE_T = 0,
	ELINKMEDIA_AUI = 1,
	ELINKMEDIA_10BASE_2 = 3,
	ELINKMEDIA_100BASE_TX = 4,
	ELINKMEDIA_100BASE_FX = 5,
	ELINKMEDIA_MII = 6,
	ELINKMEDIA_100BASE_T4 = 7,
};

enum : uint16_t {
	EEPROM_CMD_RD = 0x0080,
	READ_EEPROM_RR = 0x0200,
	EEPROM_BUSY = 0x8000,
	EEPROM_TST_MODE = 0x4000,
	CORK_EEPROM_BUSY = 0x0200,
	EEPROM_ADDR_CFG = 0x08,
	MAC_CONTROL_FDX = 0x20,
};

// The longest frame the FIFO takes, the transmit-available threshold that
// never fires, and the start threshold's first value (4-byte units).
constexpr int EP_MAX_FRAME = 1518, EP_THRESH_DISABLE = 2047, EP_LARGEWIN_THRESH = 8188,
	EP_TX_START_THRESH_FIRST = 20;

#endif

// Registers of the test radio on the simulated air, shared by its model
// and its test-build driver. Each radio has a window of its own.
#ifndef _TESTS_NET80211_AIR_RADIO_REGS_H_
#define _TESTS_NET80211_AIR_RADIO_REGS_H_

enum : unsigned {
	AR_BASE = 0xE0000000u,	// radio n at AR_BASE + n * AR_SIZE
	AR_SIZE = 0x100u,
	AR_UNITS = 3,

	AR_ID = 0x00,		// reads AR_ID_VALUE
	AR_CTRL = 0x04,		// AR_CTRL_*
	AR_FREQ = 0x08,		// MHz
	AR_ADDR_LO = 0x0c,	// address bytes 0-3, little endian
	AR_ADDR_HI = 0x10,	// bytes 4-5
	AR_ISR = 0x14,		// AR_INT_*; writing ones clears them
	AR_TSF_LO = 0x18,	// microseconds; reading the low word latches the high
	AR_TSF_HI = 0x1c,
	AR_BINTVAL = 0x20,	// beacon interval in TU (0: no beacon interrupts)
	AR_TX_DATA = 0x24,	// appends four frame bytes
	AR_TX_GO = 0x28,	// length | rate << 16 | retry limit << 24: sends
	AR_TX_STATUS = 0x2c,	// AR_TX_BUSY, AR_TX_ACKED, retries << 8
	AR_RX_INFO = 0x30,	// the first held frame: length | rate << 16 (0: none)
	AR_RX_SIGNAL = 0x34,	// its signal in dBm (signed)
	AR_RX_DATA = 0x38,	// its next four bytes
	AR_RX_POP = 0x3c,	// drops it
	AR_RX_DROPS = 0x40,	// frames lost to a full receive queue
	AR_TX_SIGNAL = 0x44,	// how others hear this radio, dBm (signed)

	AR_ID_VALUE = 0x7a574c31u,
	AR_CTRL_LIVE = 0x1,	// tuned in: hearing and acknowledging
	AR_CTRL_PROMISC = 0x2,	// unicast for other addresses heard too
	AR_INT_RX = 0x1,
	AR_INT_TXDONE = 0x2,
	AR_INT_TBTT = 0x4,
	AR_INT_TICK = 0x8,	// once a second
	AR_TX_BUSY = 0x80000000u,
	AR_TX_ACKED = 0x1,
	AR_RX_QUEUE = 64,
};

#endif

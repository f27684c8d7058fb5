// The AT76C503A/AT76C505A adapter: its control requests, commands,
// frame headers, firmware table and driver state.
#ifndef _DEV_USB_IF_ATUREG_H_
#define _DEV_USB_IF_ATUREG_H_

#include "sys/types.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_task.h"

enum : uint8_t {
	ATU_REQ_COMMAND = 0x0e,	// also the external firmware blocks
	ATU_REQ_CMD_STATUS = 0x22,
	ATU_REQ_MIB = 0x33,
	ATU_REQ_END_INTERNAL = 0x0a,
	DFU_DNLOAD = 1,
	DFU_GETSTATUS = 3,
	DFU_GETSTATE = 5,
};

enum : uint8_t {
	CMD_SET_MIB = 1,
	CMD_START_SCAN = 3,
	CMD_JOIN = 4,
	CMD_RADIO_ON = 6,
	CMD_RADIO_OFF = 7,
	CMD_STARTUP = 11,
};

enum : uint8_t {
	CMD_STATUS_IDLE = 0,
	CMD_STATUS_COMPLETE = 1,
	CMD_STATUS_IN_PROGRESS = 8,
};

enum : uint8_t {
	MIB_LOCAL = 1,
	MIB_MAC_ADDR = 2,
	MIB_MAC = 3,
	MIB_MAC_MGMT = 5,
	MIB_PHY = 7,
};

enum : uint8_t {
	ATU_RADIO_RFMD = 0,
	ATU_RADIO_RFMD2958 = 1,
	ATU_RADIO_RFMD2958_SMC = 2,
	ATU_RADIO_INTERSIL = 3,
};

enum : uint8_t {
	ATU_QUIRK_NO_REMAP = 0x1,	// the last DFU request may fail yet the device resets
	ATU_QUIRK_FW_DELAY = 0x2,	// 121 ms after the external firmware
};

enum : uint8_t {
	DFU_STATE_APP_IDLE = 0,
	DFU_STATE_IDLE = 2,
	DFU_STATE_DNLOAD_SYNC = 3,
	DFU_STATE_DNLOAD_IDLE = 5,
};

enum { ATU_UNCONFIGURED = 2, ATU_READY = 1, ATU_DEAD = 0 };
enum { ATU_C_SCAN = 1, ATU_C_JOIN = 2 };

constexpr int ATU_RX_BUFSZ = 2358;
constexpr int ATU_TX_BUFSZ = 2350;
constexpr int ATU_TX_LIST_CNT = 8;
constexpr int ATU_RX_HDRLEN = 12;
constexpr int ATU_TX_HDRLEN = 8;
constexpr int ATU_DFU_BLOCK = 1024;

struct atu_rx_hdr {
	uint16_t length;	// the frame and its 4-byte check sequence
	uint8_t rx_rate;
	uint8_t newbss;
	uint8_t fragmentation;
	uint8_t rssi;
	uint8_t link_quality;
	uint8_t noise_level;
	uint32_t rx_time;
} __packed;
static_assert(sizeof(struct atu_rx_hdr) == ATU_RX_HDRLEN);

struct atu_tx_hdr {
	uint16_t length;
	uint8_t tx_rate;
	uint8_t padding;
	uint8_t reserved[4];
} __packed;
static_assert(sizeof(struct atu_tx_hdr) == ATU_TX_HDRLEN);

struct atu_softc;

struct atu_chain {
	struct atu_softc *atu_sc;
	struct usb_xfer *atu_xfer;
	uint8_t *atu_buf;
	struct mbuf *atu_mbuf;
	int atu_idx;
	int atu_length;
	bool atu_in_freelist;
	struct atu_chain *atu_next;
};

struct atu_softc {
	device_t atu_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	struct usb_device *atu_udev;
	struct usb_interface *atu_iface;
	int atu_ed_rx, atu_ed_tx;
	struct usb_pipe *atu_ep_rx, *atu_ep_tx;
	int sc_state;
	int sc_cmd;
	struct usb_task sc_task;
	uint8_t atu_radio;
	uint8_t atu_quirk;
	uint8_t atu_channel;
	uint16_t atu_desired_channel;
	bool atu_radio_on;
	bool atu_hw_wep;	// the adapter holds a WEP key and opens frames
	struct atu_chain atu_rx_chain;
	struct atu_chain atu_tx_chain[ATU_TX_LIST_CNT];
	struct atu_chain *atu_tx_free;
	int atu_tx_inuse;
	int sc_last_status;	// of the last finished transfer, for the watchdog
};

// The pure rules the driver and its tests share (dev/usb/if_atu_desc.cc).

// Bytes of padding after a transfer of n bytes (header and frame).
int	atu_calculate_padding(int n);
// The length of the frame (without its check sequence) a receive
// transfer of len bytes into a buffer of bufsz carries, or -1.
int	atu_rx_frame_len(const uint8_t *buf, int len, int bufsz);
// The MAC address of a card configuration reply of got bytes; false when
// the reply ends before it.
bool	atu_card_mac(const uint8_t *cfg, int got, bool intersil, uint8_t *mac);

// The firmware images a radio type downloads: the device maker's code,
// for which this system keeps only the sizes; the bytes are a pattern.
struct atu_firmware {
	uint8_t radio;
	uint32_t int_size, ext_size;
};
const struct atu_firmware *atu_firmware_for(uint8_t radio);
// Bytes [off, off + n) of the internal (ext false) or external image.
void	atu_firmware_bytes(const struct atu_firmware *fw, bool ext, uint32_t off, uint8_t *buf,
	    uint32_t n);

#endif

// The PrismGT GW3887 adapter: its firmware's boot records, the messages
// to and from the chip, the EEPROM options and the driver state.
#ifndef _DEV_USB_IF_UPGTVAR_H_
#define _DEV_USB_IF_UPGTVAR_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_task.h"

constexpr int UPGT_TX_COUNT = 6;
constexpr int UPGT_BUFSZ = 2048;
constexpr int UPGT_EEPROM_SIZE = 8192;
constexpr int UPGT_EEPROM_BLOCK = 1020;
constexpr int UPGT_FW_BLOCK = 512;
constexpr int UPGT_MEMSIZE_FRAME_HEAD = 0x70;
constexpr int UPGT_MEMORY_PAGES = 8;
constexpr int UPGT_PAGE_SIZE = 2048;
constexpr int UPGT_CHANNELS = 255;
constexpr int UPGT_TX_HDRLEN = 66;

enum : uint32_t {
	UPGT_BRA_TYPE_FW = 0x80000001,
	UPGT_BRA_TYPE_VERSION = 0x80000002,
	UPGT_BRA_TYPE_DEPIF = 0x80000003,
	UPGT_BRA_TYPE_EXPIF = 0x80000004,
	UPGT_BRA_TYPE_DESCR = 0x80000101,
	UPGT_BRA_TYPE_END = 0xff0000ff,
};

enum : uint8_t {
	UPGT_H1_FLAGS_TX_NO_CALLBACK = 0x01,
	UPGT_H1_FLAGS_TX_DATA = 0x10,
	UPGT_H1_TYPE_RX_DATA = 0x00,
	UPGT_H1_TYPE_RX_DATA_MGMT = 0x04,
	UPGT_H1_TYPE_TX_DATA = 0x40,
	UPGT_H1_TYPE_CTRL = 0x80,
};

enum : uint16_t {
	UPGT_H2_TYPE_MACFILTER = 0x00,
	UPGT_H2_TYPE_CHANNEL = 0x01,
	UPGT_H2_TYPE_TX_DONE = 0x08,
	UPGT_H2_TYPE_STATS = 0x0a,
	UPGT_H2_TYPE_EEPROM = 0x0c,
	UPGT_H2_TYPE_LED = 0x0d,
};

enum : uint16_t {
	UPGT_EEPROM_TYPE_END = 0x0000,
	UPGT_EEPROM_TYPE_NAME = 0x0101,
	UPGT_EEPROM_TYPE_HWRX = 0x1001,
	UPGT_EEPROM_TYPE_FREQ3 = 0x1903,
	UPGT_EEPROM_TYPE_FREQ4 = 0x1904,
	UPGT_EEPROM_TYPE_FREQ6 = 0x1906,
	UPGT_EEPROM_TYPE_OFF = 0xffff,
};

enum { UPGT_FW_TYPE_LM86, UPGT_FW_TYPE_LM87, UPGT_FW_TYPE_FMAC };
enum { UPGT_FILTER_TYPE_SCAN = 0x0, UPGT_FILTER_TYPE_RUN = 0x1, UPGT_FILTER_TYPE_RESET = 0x20 };
enum { UPGT_LED_OFF, UPGT_LED_ON, UPGT_LED_BLINK };

// The 20 bytes that start every message to the chip.
struct upgt_lmac_mem {
	uint32_t addr;
	uint32_t chksum;
} __packed;
struct upgt_lmac_h1 {
	uint8_t flags;
	uint8_t type;
	uint16_t len;
} __packed;
struct upgt_lmac_h2 {
	uint32_t reqid;
	uint16_t type;
	uint16_t flags;
} __packed;
struct upgt_lmac_hdr {
	struct upgt_lmac_mem mem;
	struct upgt_lmac_h1 h1;
	struct upgt_lmac_h2 h2;
} __packed;
static_assert(sizeof(struct upgt_lmac_hdr) == 20);

// A message from the chip starts 4 bytes later.
struct upgt_rx_hdr {
	uint32_t unused;
	struct upgt_lmac_h1 h1;
	struct upgt_lmac_h2 h2;
} __packed;
static_assert(sizeof(struct upgt_rx_hdr) == 16);

// The calibration the EEPROM holds, by channel number.
struct upgt_eeprom_info {
	uint8_t myaddr[6];
	uint16_t hwrx;
	uint8_t freq3[UPGT_CHANNELS][8];
	uint8_t freq4[UPGT_CHANNELS][8][8];
	uint8_t freq4_settings;
	uint8_t freq6[UPGT_CHANNELS][10];
};

struct upgt_softc;

struct upgt_data {
	struct upgt_softc *sc;
	struct usb_xfer *xfer;
	uint8_t *buf;
	struct ieee80211_node *ni;
	struct mbuf *m;
	uint32_t addr;
};

struct upgt_memory_page {
	bool used;
	uint32_t addr;
};

struct upgt_memory {
	uint32_t frame_start, frame_end, rx_start;
	struct upgt_memory_page page[UPGT_MEMORY_PAGES];
	int pages;
};

struct upgt_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int sc_rx_no, sc_tx_no;
	struct usb_pipe *sc_rx_pipeh, *sc_tx_pipeh;
	enum ieee80211_state sc_state;
	int sc_arg;
	struct usb_task sc_task_newstate, sc_task_tx;
	callout_t scan_to, led_to;
	bool sc_cmd_busy;	// a sleeping lock around the commands
	struct upgt_data tx_data[UPGT_TX_COUNT];
	struct upgt_data rx_data, cmd_data;
	int tx_queued;
	uint8_t *sc_fw;
	size_t sc_fw_size;
	int sc_fw_type;
	struct upgt_memory sc_memory;
	uint8_t *sc_eeprom;	// UPGT_EEPROM_SIZE bytes
	struct upgt_eeprom_info *sc_info;
	uint8_t sc_cur_rateset[8];
	bool sc_led_blink;
	bool sc_attached;
	bool sc_eeprom_wait;
	struct bpf_if *sc_drvbpf;
	struct {
		uint8_t it_version, it_pad;
		uint16_t it_len;
		uint32_t it_present;
		uint8_t wr_flags, wr_rate;
		uint16_t wr_chan_freq, wr_chan_flags;
		int8_t wr_antsignal;
		uint8_t wr_pad[3];
	} __packed sc_rxtap;
	struct {
		uint8_t it_version, it_pad;
		uint16_t it_len;
		uint32_t it_present;
		uint8_t wt_flags, wt_rate;
		uint16_t wt_chan_freq, wt_chan_flags;
		uint8_t wt_pad[4];
	} __packed sc_txtap;
};

// The pure rules the driver and its tests share (dev/usb/if_upgt_desc.cc).
uint32_t upgt_chksum_le(const uint8_t *buf, size_t size);
// One firmware block from in (avail bytes left): the escaped bytes in out
// (room for UPGT_FW_BLOCK + 1); the input taken in *used; the bytes out.
int	upgt_fw_block(const uint8_t *in, size_t avail, uint8_t *out, size_t *used);
// The boot record area: 0, or the message of what is wrong.
const char *upgt_fw_parse(const uint8_t *fw, size_t size, int *type, uint32_t *start,
	    uint32_t *end);
// The chip's memory from the frame space the firmware gives.
void	upgt_mem_init(struct upgt_memory *mem, uint32_t start, uint32_t end);
// The EEPROM's options into info; false for an invalid EEPROM.
bool	upgt_eeprom_parse(const uint8_t *eeprom, struct upgt_eeprom_info *info);
// The chip's rate code for the stack's rate index 0-11.
uint8_t	upgt_rate_code(int index);
// The rate (500 kb/s units) of a received frame's rate index.
uint8_t	upgt_rx_rate(int index, bool mode11b);
// The length (check sequence included) of the frame a received message
// of len bytes carries, or -1.
int	upgt_rx_frame_len(const uint8_t *buf, int len);
// The CRC-32 of the standard little-endian Ethernet kind.
uint32_t upgt_crc32(const uint8_t *p, size_t n);

#endif

// The RTL8188CU/RTL8192CU driver's record, its slots and command queue,
// and the rules of its data path that need no device.
#ifndef _DEV_USB_IF_URTWNVAR_H_
#define _DEV_USB_IF_URTWNVAR_H_

#include "sys/types.h"
#include "sys/callout.h"
#include "sys/queue.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_task.h"
#include "dev/usb/if_urtwnreg.h"

constexpr int URTWN_RXBUFSZ = 16384;
constexpr int URTWN_TXBUFSZ = 2352;
constexpr int URTWN_TX_LIST_COUNT = 8;
constexpr int URTWN_MAX_TX_PIPES = 3;
constexpr int URTWN_HOST_CMD_RING_COUNT = 32;
constexpr int URTWN_RXDESC_LEN = 24;
constexpr int URTWN_TXDESC_LEN = 32;
constexpr int URTWN_RX_MAXFRAMES = 128;	// 16384 / 128

enum : uint32_t {
	URTWN_FLAG_CCK_HIPWR = 0x1,
	URTWN_FLAG_ATTACHED = 0x2,
	URTWN_FLAG_FWREADY = 0x4,
};

enum : uint32_t {
	URTWN_RXDW0_CRCERR = 1u << 14,
	URTWN_RXDW0_ICVERR = 1u << 15,
	URTWN_RXDW0_PHYST = 1u << 26,
};

struct urtwn_rx_radiotap_header {
	uint8_t it_version, it_pad;
	uint16_t it_len;
	uint32_t it_present;
};

struct urtwn_rx_tap {
	struct urtwn_rx_radiotap_header wr_ihdr;
	uint8_t wr_flags;
	uint8_t wr_rate;
	uint16_t wr_chan_freq;
	uint16_t wr_chan_flags;
	int8_t wr_dbm_antsignal;
	uint8_t wr_pad[49];
} __packed;
static_assert(sizeof(struct urtwn_rx_tap) == 64);

struct urtwn_tx_tap {
	struct urtwn_rx_radiotap_header wt_ihdr;
	uint8_t wt_flags;
	uint8_t wt_pad0;
	uint16_t wt_chan_freq;
	uint16_t wt_chan_flags;
	uint8_t wt_pad[50];
} __packed;
static_assert(sizeof(struct urtwn_tx_tap) == 64);

struct urtwn_softc;

struct urtwn_rx_data {
	struct urtwn_softc *sc;
	struct usb_pipe *pipe;
	struct usb_xfer *xfer;
	uint8_t *buf;
};

struct urtwn_tx_data {
	struct urtwn_softc *sc;
	struct usb_pipe *pipe;
	struct usb_xfer *xfer;
	uint8_t *buf;
	TAILQ_ENTRY(urtwn_tx_data) next;
};

struct urtwn_host_cmd {
	void (*cb)(struct urtwn_softc *, void *);
	uint8_t data[256];
};

struct urtwn_host_cmd_ring {
	struct urtwn_host_cmd cmd[URTWN_HOST_CMD_RING_COUNT];
	int cur, next, queued;
	uint32_t refused;	// entries a full queue turned away
};

struct urtwn_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct ieee80211com sc_ic;
	int (*sc_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	struct usb_task sc_task;
	callout_t sc_scan_to, sc_calib_to;

	struct usb_pipe *rx_pipe;
	struct usb_pipe *tx_pipe[URTWN_MAX_TX_PIPES];
	int ntx;
	int ac2idx[4];
	struct urtwn_rx_data rx_data;
	struct urtwn_tx_data tx_data[URTWN_TX_LIST_COUNT];
	TAILQ_HEAD(, urtwn_tx_data) tx_free_list;
	struct urtwn_host_cmd_ring cmdq;

	uint8_t chip;
	int ntxchains, nrxchains;
	uint8_t board_type, regulatory, pa_setting;
	uint8_t rom[URTWN_ROM_SIZE];
	int fwcur;
	uint32_t sc_flags;
	uint32_t rf_chnlbw[2];
	int avg_pwdb;
	int thcal_state, thcal_lctemp;
	int tx_timer;
	int ledlink;
	bool sc_dying;

	struct bpf_if *sc_drvbpf;
	struct urtwn_rx_tap sc_rxtap;
	struct urtwn_tx_tap sc_txtap;
};

// Chip access (a failed read is all ones).
uint32_t urtwn_read(struct urtwn_softc *, uint16_t addr, int width);
usb_status urtwn_write(struct urtwn_softc *, uint16_t addr, uint32_t val, int width);
usb_status urtwn_read_region_1(struct urtwn_softc *, uint16_t addr, uint8_t *buf, int len);
usb_status urtwn_write_region_1(struct urtwn_softc *, uint16_t addr, const uint8_t *buf, int len);
uint8_t	urtwn_efuse_read_1(struct urtwn_softc *, uint16_t addr);
uint32_t urtwn_rf_read(struct urtwn_softc *, int chain, uint8_t addr);
void	urtwn_rf_write(struct urtwn_softc *, int chain, uint8_t addr, uint32_t val);
int	urtwn_llt_write(struct urtwn_softc *, uint32_t page, uint32_t next);
void	urtwn_cam_init(struct urtwn_softc *);
int	urtwn_fw_cmd(struct urtwn_softc *, uint8_t id, const void *msg, int len);
void	urtwn_fw_reset(struct urtwn_softc *);
int	urtwn_load_firmware(struct urtwn_softc *);
void	urtwn_set_chan(struct urtwn_softc *, struct ieee80211_channel *);
void	urtwn_lc_calib(struct urtwn_softc *);

// The device-free rules of the data path.
// The chip flags from registers 0x00F0 and 0x00EC.
uint8_t	urtwn_chip_flags(uint32_t syscfg, uint32_t type_id);
// The name printed at attach.
const char *urtwn_chip_name(uint8_t chip, uint8_t board_type);
// The Tx pipe of each access category for ntx pipes.
void	urtwn_ac2idx(int ntx, int ac2idx[4]);
// The access category of a QoS TID.
int	urtwn_tid_ac(int tid);
// The TID of a QoS data frame (0 for others).
int	urtwn_frame_tid(const struct ieee80211_frame *wh);
// Builds the transmit descriptor for a frame of len bytes whose header
// is wh (at least 26 bytes available); returns its length, 32 or 40.
// prot: 0 none, 1 CTS-to-self, 2 RTS/CTS.
int	urtwn_tx_desc(uint8_t *desc, const uint8_t *wh, int len, bool is11b, int prot);
// A frame of a receive transfer: descriptor offset, PHY status size and
// frame length.
struct urtwn_rx_walk {
	int off, infosz, pktlen;
};
// The frames of a receive transfer of len bytes, at most max.
int	urtwn_rx_split(const uint8_t *buf, int len, struct urtwn_rx_walk *out, int max);
// The signal in dBm from the PHY status for a rate index.
int	urtwn_rx_rssi(const uint8_t *phy, int rate, bool cck_hipwr);
// The signal as a percentage (CCK corrected).
int	urtwn_rssi_percent(int rssi, bool cck);
// The running average of the signal percentage.
int	urtwn_avg_pwdb(int avg, int pwdb);
// The radiotap rate of a rate index (0: unknown).
uint8_t	urtwn_rx_rate(int rate, bool ht);
// The rate masks and highest indices of a rate set.
void	urtwn_rate_masks(const uint8_t *rates, int n, uint32_t *all, uint32_t *basic, int *maxrate,
	    int *maxbasic);
// Whether a thermal reading t asks for an LC calibration; keeps *lctemp.
bool	urtwn_thermal_recalib(int t, int *lctemp);
// Queues a command for the USB task: 1 when the task must be scheduled,
// 0 when queued behind others, -1 (counted) when the ring is full.
int	urtwn_cmdq_put(struct urtwn_host_cmd_ring *ring,
	    void (*cb)(struct urtwn_softc *, void *), const void *arg, int len);
// The oldest queued command, or none; the caller runs it and then
// retires it, both at the soft network level.
struct urtwn_host_cmd *urtwn_cmdq_next(struct urtwn_host_cmd_ring *ring);
void	urtwn_cmdq_done(struct urtwn_host_cmd_ring *ring);

#endif

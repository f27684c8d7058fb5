// The AR9170 adapter: firmware the driver loads into the chip's
// microcontroller after the root mount, commands on an interrupt-out pipe
// answered in records on the bulk-in pipe beside the frames, register
// writes batched seven to a command, and eight frames in flight.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_ioctl.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbwlan.h"
#include "dev/usb/if_otusreg.h"

// The 802.11 layer's node records, which otus's own nodes extend.
MALLOC_DECLARE(M_80211_NODE);

namespace {

// Not WEP: no key ever reaches the chip, so the 802.11 layer seals and
// opens the frames itself.
constexpr uint32_t OTUS_CAPS = 0x0181c000;
constexpr uint32_t OTUS_PHYTYPE_OFDM = 4;
// Radiotap present bits, which must match the fields filled into the tap headers: 0x000e is bits 1
// to 3, for flags, rate and channel, and receive adds bit 12 for the signal.
constexpr uint32_t OTUS_RX_PRESENT = 0x100e, OTUS_TX_PRESENT = 0x000e;
// A fixed pattern that otus_attachhook sends to the chip and expects back unchanged, to show that
// the loaded firmware answers commands.
constexpr uint32_t OTUS_ECHO = 0xbadc0ffe;

const struct usb_dev_entry otus_devs[] = {
	{0x083a, 0xa704}, {0x0cf3, 0x0001}, {0x0cf3, 0x1001}, {0x0cf3, 0x9170},
	{0x0cf3, 0x1002}, {0x0cf3, 0x1010}, {0x057c, 0x8401}, {0x248a, 0x1001},
	{0x07d1, 0x3c10}, {0x07d1, 0x3a09}, {0x07d1, 0x3a0f}, {0x04bb, 0x093f},
	{0x0409, 0x0249}, {0x0846, 0x9040}, {0x0846, 0x9001}, {0x0846, 0x9010},
	{0x2019, 0x5304}, {0x1435, 0x0804}, {0x1435, 0x0326}, {0x0cde, 0x0023},
	{0x0cde, 0x0026}, {0x0ace, 0x1221}, {0x0586, 0x3417},
};
static_assert(sizeof(otus_devs) / sizeof(otus_devs[0]) == 23);

void	otus_start(struct ifnet *);
void	otus_stop(struct ifnet *);
void	otus_rxeof(struct usb_xfer *, void *, usb_status);
int	otus_set_chan(struct otus_softc *, struct ieee80211_channel *, int);

const char *
xname(struct otus_softc *sc)
{
	return device_xname(sc->sc_dev);
}

// A sleeping lock made of one flag. It may block, so it needs a thread context, and it does not
// nest: a thread that takes the same flag twice waits on itself forever. That is why the slot
// update also has a _locked form for callers already inside write_busy.
void
sleep_lock(bool *busy)
{
	int s = splsoftnet();
	// wakeup rouses every waiter on the flag but only one can take it, so each tests it again
	// after sleeping.
	while (*busy)
		(void)tsleep(busy, 0, "otuslk", 0);
	*busy = true;
	splx(s);
}

void
sleep_unlock(bool *busy)
{
	*busy = false;
	wakeup(busy);
}

// Sends one command and sleeps until otus_cmd_rxeof, running from the bulk-in pipe, finds the
// reply with the same token. cmd_busy keeps a single command outstanding, so one buffer and one
// token are enough. Returns 0 once a reply has come, EIO if the transfer failed, or the error from
// tsleep. After otus_close_pipes has freed the transfer it returns 0 without sending, and odata
// stays as the caller left it.
int
otus_cmd(struct otus_softc *sc, uint8_t code, const void *idata, int ilen, void *odata,
    int olen)
{
	struct otus_tx_cmd *cmd = &sc->tx_cmd;
	sleep_lock(&sc->cmd_busy);
	if (cmd->xfer == nullptr) {
		sleep_unlock(&sc->cmd_busy);
		return 0;
	}
	// The header takes 4 bytes of the buffer, so a longer payload is cut to what is left.
	if (ilen > OTUS_MAX_TXCMDSZ - 4)
		ilen = OTUS_MAX_TXCMDSZ - 4;
	// A fresh token for each command lets otus_cmd_rxeof drop a late reply to one that already
	// timed out.
	cmd->token++;
	struct ar_cmd_hdr *h = (struct ar_cmd_hdr *)cmd->buf;
	h->len = (uint8_t)ilen;
	h->code = code;
	h->token = cmd->token;
	if (ilen > 0)
		memcpy(h + 1, idata, (size_t)ilen);
	uint32_t xferlen = (uint32_t)otus_cmd_xferlen(ilen);
	// The buffer is reused, so any padding past the payload is cleared to keep bytes of an earlier
	// command from going out.
	memset(cmd->buf + 4 + ilen, 0, xferlen - 4 - (uint32_t)ilen);
	// The reply can arrive before usbd_intr_transfer returns, so the place for it and the cleared
	// done flag must be ready before the transfer starts.
	int s = splsoftnet();
	cmd->odata = odata;
	cmd->olen = odata != nullptr ? olen : 0;
	cmd->done = false;
	splx(s);
	const usb_status err = usbd_intr_transfer(cmd->xfer, sc->cmd_tx_pipe,
	    XFER_NO_COPY | XFER_FORCE_SHORT, 1000, cmd->buf, &xferlen, "otuscmd");
	int error = 0;
	if (err != NORMAL_COMPLETION) {
		printf("%s: could not send command 0x%x (error=%s)\n", xname(sc), code,
		    usbd_errstr(err));
		error = EIO;
	}
	s = splsoftnet();
	// If the reply has already come, its wakeup is past, and sleeping now would last the full
	// second (hz ticks) and report a timeout.
	if (error == 0 && !cmd->done) {
		error = tsleep(cmd, PCATCH, "otuscmd", hz);
		if (error != 0)
			printf("%s: timeout waiting for command 0x%02x reply\n", xname(sc), code);
	}
	// odata often points at the caller's stack, as rsp in otus_set_chan does, so it is withdrawn
	// before returning lest a late reply be copied there.
	cmd->odata = nullptr;
	cmd->olen = 0;
	splx(s);
	sleep_unlock(&sc->cmd_busy);
	return error;
}

// Sends the queued register writes as one command and waits for its reply, so that whatever
// follows finds them done. An error kept from an earlier automatic flush takes precedence over
// this one's. The batch is emptied even if the command fails; the writes are not retried. The
// batch is shared state, so callers hold write_busy.
int
otus_write_barrier(struct otus_softc *sc)
{
	const int earlier = sc->write_error;
	sc->write_error = 0;
	if (sc->write_idx == 0)
		return earlier;
	const int error = otus_cmd(sc, AR_CMD_WREG, sc->write_buf,
	    (int)sizeof(sc->write_buf[0]) * sc->write_idx, nullptr, 0);
	sc->write_idx = 0;
	return earlier != 0 ? earlier : error;
}

// Queues a register write, which reaches the chip only when the seventh entry fills the batch or a
// barrier is called. The 31 entries of otus_mac_init, for example, go out as four full batches and
// leave three for the caller's barrier. Any sequence must therefore end in otus_write_barrier.
void
otus_write(struct otus_softc *sc, uint32_t reg, uint32_t val)
{
	sc->write_buf[sc->write_idx].reg = reg;
	sc->write_buf[sc->write_idx].val = val;
	if (++sc->write_idx >= 7) {
		// The caller's own barrier reports a failure of this flush.
		const int error = otus_write_barrier(sc);
		// The barrier clears write_error and returns the older error if there was one, so storing
		// its result carries the first failure past later flushes that succeed.
		if (error != 0)
			sc->write_error = error;
	}
}

// Hands work to otus_task for callers that may not sleep, since commands to the chip do. The task
// is scheduled when the put returns 1; entries added while it runs are picked up by its own loop,
// which reads the count again each time round.
void
otus_do_async(struct otus_softc *sc, void (*cb)(struct otus_softc *, void *), const void *arg,
    int len)
{
	int s = splnet();
	if (otus_cmdq_put(&sc->cmdq, cb, arg, len) == 1)
		usb_add_task(sc->sc_udev, &sc->sc_task, USB_TASKQ_DRIVER);
	splx(s);
}

// Drains the ring in order from the USB task thread. The interrupt level is dropped around each
// callback because callbacks sleep on locks and command replies.
void
otus_task(void *arg)
{
	struct otus_softc *sc = (struct otus_softc *)arg;
	struct otus_host_cmd_ring *ring = &sc->cmdq;
	int s = splnet();
	while (ring->queued > 0) {
		struct otus_host_cmd *c = &ring->cmd[ring->next];
		splx(s);
		(*c->cb)(sc, c->data);
		s = splnet();
		// The entry is counted until its callback has returned, so otus_wait_async also waits for
		// the one that is running, and c->data stays in use until then.
		ring->queued--;
		ring->next = (ring->next + 1) % OTUS_HOST_CMD_RING_COUNT;
	}
	wakeup(ring);
	splx(s);
}

// Waits until the ring is empty. The one-second limit on each sleep only makes the count be looked
// at again. A callback must not call this, since its own entry keeps the count above zero, nor may
// a caller hold write_busy, which callbacks take.
void
otus_wait_async(struct otus_softc *sc)
{
	int s = splnet();
	while (sc->cmdq.queued > 0)
		(void)tsleep(&sc->cmdq, 0, "sc_cmdq", hz);
	splx(s);
}

// Reads a whole image into memory and writes it to the chip with vendor control requests of at
// most 4096 bytes. A 10000-byte image goes as 4096, 4096 and 1808. The first failed request ends
// the load with EIO.
int
otus_load_firmware(struct otus_softc *sc, const char *name, uint32_t addr)
{
	firmware_handle_t fh;
	int error = firmware_open("if_otus", name, &fh);
	if (error != 0)
		return error;
	const size_t size = (size_t)firmware_get_size(fh);
	uint8_t *fw = (uint8_t *)firmware_malloc(size);
	if (fw == nullptr) {
		firmware_close(fh);
		return ENOMEM;
	}
	error = firmware_read(fh, 0, fw, size);
	firmware_close(fh);
	if (error != 0) {
		firmware_free(fw, size);
		return error;
	}
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = 0x30;
	USETW(req.wIndex, 0);
	// wValue has only 16 bits, so the address travels in units of 256 bytes: 0x200000 is sent as
	// 0x2000, and each full 4096-byte piece moves it on by 16.
	addr >>= 8;
	for (size_t off = 0; off < size;) {
		const size_t mlen = size - off < 4096 ? size - off : 4096;
		USETW(req.wValue, addr);
		USETW(req.wLength, mlen);
		if (usbd_do_request(sc->sc_udev, &req, fw + off) != NORMAL_COMPLETION) {
			error = EIO;
			break;
		}
		addr += (uint32_t)(mlen >> 8);
		off += mlen;
	}
	firmware_free(fw, size);
	return error;
}

// Looks up what the last table load gave a baseband register, by address, so that
// otus_board_writes can build on it without reading the chip. Gives 0 for a register not in the
// table or before the first load.
uint32_t
otus_phy_get_def(struct otus_softc *sc, uint32_t reg)
{
	for (int i = 0; i < AR5416_PHY_REGS; i++)
		if (0x1c5800u + 4u * ar5416_phy_reg(i) == reg)
			return sc->phy_vals != nullptr ? sc->phy_vals[i] : 0;
	return 0;
}

// The current band's baseband values, as the last table load wrote them.
uint32_t otus_phy_2ghz[AR5416_PHY_REGS], otus_phy_5ghz[AR5416_PHY_REGS];

// Writes the band's baseband table, keeping a copy in memory, and then lays the board's own values
// from the EEPROM over it. The order matters, because the board values are derived from the
// table's and must land last.
int
otus_program_phy(struct otus_softc *sc, struct ieee80211_channel *c)
{
	const bool a = IEEE80211_IS_CHAN_5GHZ(c);
	uint32_t *vals = a ? otus_phy_5ghz : otus_phy_2ghz;
	for (int i = 0; i < AR5416_PHY_REGS; i++) {
		vals[i] = ar5416_phy_val(i, a);
		otus_write(sc, 0x1c5800u + 4u * ar5416_phy_reg(i), vals[i]);
	}
	// Set before otus_board_writes runs, because its lookup callback reads through this pointer.
	sc->phy_vals = vals;
	// Board values are applied only when this EEPROM byte reads 0x80; otherwise the table stands
	// as written. The block for 5 GHz starts at byte 128 and the one for 2 GHz at byte 219.
	if (sc->eeprom[30] == 0x80) {
		struct otus_reg_write w[OTUS_BOARD_WRITES];
		const int n = otus_board_writes(sc->eeprom + (a ? 128 : 219), a,
		    [](void *v, uint32_t reg) {
			    return otus_phy_get_def((struct otus_softc *)v, reg);
		    }, sc, w);
		for (int i = 0; i < n; i++)
			otus_write(sc, w[i].reg, w[i].val);
	}
	return otus_write_barrier(sc);
}

// Tunes the chip to a channel, reprogramming baseband and radio first if the band changed or a
// reset is due. The caller holds write_busy and must be able to sleep. The steps are split by
// barriers so that each is answered before the next is sent. sc_curchan changes only when the
// whole sequence succeeds. The channel's frequency must not be zero, as it is a divisor below.
int
otus_set_chan(struct otus_softc *sc, struct ieee80211_channel *c, int assoc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const bool a = IEEE80211_IS_CHAN_5GHZ(c);
	const unsigned mhz = c->ic_freq;
	otus_write(sc, 0x1c3658, 0x104u + (a ? 0 : 1));
	int error = otus_write_barrier(sc);
	if (error != 0)
		return error;
	otus_write(sc, 0x1c59e0, 0x200);
	if ((error = otus_write_barrier(sc)) != 0)
		return error;
	if ((error = otus_cmd(sc, AR_CMD_FREQ_STRAT, nullptr, 0, nullptr, 0)) != 0)
		return error;
	uint8_t code = AR_CMD_FREQUENCY;
	// Moving between channels 1 and 6 keeps the flags at 0x04e0 and skips this block; moving from
	// 6 to 36 changes them to 0x0140 and takes it. The first tuning, and one that follows a bad
	// reply, take it as well.
	if (sc->bb_reset || sc->sc_curchan == nullptr || c->ic_flags != sc->sc_curchan->ic_flags) {
		otus_write(sc, 0x1d4004, sc->bb_reset ? 0x800 : 0x400);
		if ((error = otus_write_barrier(sc)) != 0)
			return error;
		otus_write(sc, 0x1d4004, 0);
		if ((error = otus_write_barrier(sc)) != 0)
			return error;
		// Cleared only after the reset register has been written, since the value chosen there
		// depends on it.
		sc->bb_reset = 0;
		if ((error = otus_program_phy(sc, c)) != 0) {
			printf("%s: could not program PHY\n", xname(sc));
			return error;
		}
		otus_write(sc, 0x1c593c, 0x7f);
		static const uint32_t r3f[9] = {0x1c5934, 0x1c5938, 0x1c6234, 0x1c6238, 0x1c638c,
		    0x1c6390, 0x1c63cc, 0x1c63d0, 0x1c63d4};
		for (uint32_t r : r3f)
			otus_write(sc, r, 0x3f3f3f3f);
		otus_write(sc, 0x1d4014, a ? 0x5143 : 0x5163);
		if ((error = otus_write_barrier(sc)) != 0) {
			printf("%s: could not program PHY\n", xname(sc));
			return error;
		}
		for (int i = 0; i < AR5416_BANKS_REGS; i++)
			otus_write(sc, 0x1c5800u + 4u * ar5416_banks_reg(i), ar5416_banks_val(i, a));
		if ((error = otus_write_barrier(sc)) != 0) {
			printf("%s: could not program RF\n", xname(sc));
			return error;
		}
		// The final command has the same payload either way, but after a reprogramming it is sent
		// under the code that also initializes the radio.
		code = AR_CMD_RF_INIT;
	}
	uint32_t r44, r58;
	otus_synth(mhz, a, &r44, &r58);
	otus_write(sc, 0x1c58b0, r44);
	otus_write(sc, 0x1c58e8, r58);
	// The sleep after this barrier is a plain delay of about 10 ms, as nothing wakes that address.
	// Rounding up keeps it at one tick or more (hz of 100 gives 1, hz of 1000 gives 10), because a
	// timeout of 0 would sleep without end.
	if ((error = otus_write_barrier(sc)) != 0)
		return error;
	(void)tsleep(&sc->bb_reset, 0, "otussyn", (hz + 99) / 100);
	otus_write(sc, 0x1c5804, sc->txmask == 5 ? 0x340 : 0x240);
	if ((error = otus_write_barrier(sc)) != 0)
		return error;
	// Both scale factors shrink as the frequency grows. At 2412 MHz k is 695572 and ksgi, nine
	// tenths of it, is 626014; each is then split into the two words the command wants.
	const uint32_t k = 0x64000000u / mhz, ksgi = k * 9 / 10;
	uint32_t w[8];
	// The firmware is given the frequency in kHz, so 2412 becomes 2412000.
	w[0] = mhz * 1000;
	w[1] = 0;
	w[2] = 1;
	otus_get_delta_slope(k, &w[3], &w[4]);
	otus_get_delta_slope(ksgi, &w[5], &w[6]);
	w[7] = assoc ? 2000 : 1000;
	uint32_t rsp[16] = {};
	if ((error = otus_cmd(sc, code, w, sizeof(w), rsp, sizeof(rsp))) != 0)
		return error;
	// With either of these reply bits set the channel still counts as set, but the next tuning
	// goes through the full reset.
	if (rsp[0] & 0x5)
		sc->bb_reset = 1;
	sc->sc_curchan = c;
	(void)ic;
	return 0;
}

// Fires 200 ms after a scan channel was tuned. The state is checked again because it may have
// moved on since the timer was set. Stepping the scan leads back through otus_newstate to the
// callback that rearms this timer.
void
otus_next_scan(void *arg)
{
	struct otus_softc *sc = (struct otus_softc *)arg;
	int s = splnet();
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
	splx(s);
}

// Despite its name this calibrates nothing: once a second it lets AMRR pick the transmit rate for
// the access point's node, from the frames counted in otus_tx and the failures counted in
// otus_cmd_rxeof. It rearms itself until a state change or otus_stop cancels it.
void
otus_calibrate_to(void *arg)
{
	struct otus_softc *sc = (struct otus_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	int s = splnet();
	ieee80211_amrr_choose(&sc->amrr, ic->ic_bss, &((struct otus_node *)ic->ic_bss)->amn);
	splx(s);
	callout_reset(&sc->calib_to, hz, otus_calibrate_to, sc);
}

// Restarts rate control for the node at its first rate and maps each negotiated rate to its index
// in otus_rates, so that otus_tx need not search per frame. A rate with no match keeps
// OTUS_RIDX_MAX, which otus_tx turns into index 0.
void
otus_newassoc(struct ieee80211_node *ni, int)
{
	struct otus_softc *sc = (struct otus_softc *)ni->ni_ic->ic_ifp->if_softc;
	struct otus_node *on = (struct otus_node *)ni;
	ieee80211_amrr_node_init(&sc->amrr, &on->amn);
	ni->ni_txrate = 0;
	for (int i = 0; i < ni->ni_rates.rs_nrates && i < IEEE80211_RATE_MAXSIZE; i++) {
		// The mask strips the basic-rate bit, so 0x82 becomes 2, which is 1 Mb/s in units of 500
		// kb/s.
		const uint8_t rate = ni->ni_rates.rs_rates[i] & IEEE80211_RATE_VAL;
		on->ridx[i] = OTUS_RIDX_MAX;
		for (int r = 0; r < OTUS_RIDX_MAX; r++)
			if (otus_rates[r].rate == rate)
				on->ridx[i] = (uint8_t)r;
	}
}

// Gives the 802.11 layer nodes with otus's rate state attached; the casts between the two types
// need struct ieee80211_node to come first. The allocation does not wait and so may return null.
struct ieee80211_node *
otus_node_alloc(struct ieee80211_node_table *)
{
	return (struct ieee80211_node *)malloc(sizeof(struct otus_node), M_80211_NODE,
	    M_NOWAIT | M_ZERO);
}

// Shows the 802.11 state on two LED bits, 1 for the 2 GHz band and 2 for 5 GHz. The caller holds
// write_busy.
void
otus_led_newstate_type3(struct otus_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	uint8_t state = sc->led_state;
	const bool g = ic->ic_curchan != nullptr && !IEEE80211_IS_CHAN_5GHZ(ic->ic_curchan);
	switch (ic->ic_state) {
	case IEEE80211_S_INIT:
		state = 0;
		break;
	case IEEE80211_S_SCAN:
		// Flips the current band's bit and clears the other, so the LED blinks as the scan moves:
		// on 2 GHz the state goes 0, 1, 0.
		state = (uint8_t)((state ^ 3) & (g ? 1 : 2));
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		state = 3;
		break;
	case IEEE80211_S_RUN:
		state = g ? 1 : 2;
		break;
	default:
		break;
	}
	if (state != sc->led_state) {
		otus_write(sc, 0x1d0104, state);
		// The new value is remembered only if the write succeeded, so a failed one is tried again
		// at the next state change.
		if (otus_write_barrier(sc) == 0)
			sc->led_state = state;
	}
}

struct otus_cmd_newstate {
	enum ieee80211_state state;
	int arg;
};

void
otus_updateslot_cb_locked(struct otus_softc *sc)
{
	// The slot time in microseconds sits ten bits up in the register: 9 gives 0x2400, the value
	// otus_mac_init starts with, and 20 gives 0x5000.
	const uint32_t slot = (sc->sc_ic.ic_flags & IEEE80211_F_SHSLOT) ? 9 : 20;
	otus_write(sc, 0x1c36f0, slot << 10);
	(void)otus_write_barrier(sc);
}

void
otus_updateslot_cb(struct otus_softc *sc, void *)
{
	sleep_lock(&sc->write_busy);
	otus_updateslot_cb_locked(sc);
	sleep_unlock(&sc->write_busy);
}

// The 802.11 layer may call this where sleeping is not allowed, so the register write is left to
// the task.
void
otus_updateslot(struct ifnet *ifp)
{
	struct otus_softc *sc = (struct otus_softc *)ifp->if_softc;
	otus_do_async(sc, otus_updateslot_cb, nullptr, 0);
}

// Carries out a state change in the task thread. Both timers are stopped first so neither acts for
// the old state. The chip is then tuned before the 802.11 layer's own handler runs, because that
// handler may send frames that belong on the new channel. A failed tuning does not hold back the
// state change.
void
otus_newstate_cb(struct otus_softc *sc, void *arg)
{
	const struct otus_cmd_newstate *cmd = (const struct otus_cmd_newstate *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	callout_stop(&sc->scan_to);
	callout_stop(&sc->calib_to);
	sleep_lock(&sc->write_busy);
	switch (cmd->state) {
	case IEEE80211_S_SCAN:
		(void)otus_set_chan(sc, ic->ic_curchan, 0);
		callout_reset(&sc->scan_to, hz / 5, otus_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		(void)otus_set_chan(sc, ic->ic_bss->ni_chan, 0);
		break;
	case IEEE80211_S_RUN: {
		struct ieee80211_node *ni = ic->ic_bss;
		(void)otus_set_chan(sc, ni->ni_chan, 1);
		if (ic->ic_opmode == IEEE80211_M_STA) {
			otus_updateslot_cb_locked(sc);
			const uint8_t *b = ni->ni_bssid;
			// The address is packed low byte first: 00:11:22:33:44:55 becomes 0x33221100 and
			// 0x5544. The fourth byte is widened to unsigned before its shift, which could
			// otherwise run into the sign bit of an int.
			otus_write(sc, 0x1c3618, (uint32_t)(b[0] | b[1] << 8 | b[2] << 16) |
			    (uint32_t)b[3] << 24);
			otus_write(sc, 0x1c361c, (uint32_t)(b[4] | b[5] << 8));
			(void)otus_write_barrier(sc);
			// Builds the rate map that otus_tx indexes, and clears the counters before the rate
			// timer starts reading them.
			otus_newassoc(ni, 1);
			callout_reset(&sc->calib_to, hz, otus_calibrate_to, sc);
		}
		break;
	}
	default:
		break;
	}
	int s = splnet();
	(void)(*sc->sc_newstate)(ic, cmd->state, cmd->arg);
	splx(s);
	// Must follow the handler above, since it reads ic_state, which the handler sets.
	otus_led_newstate_type3(sc);
	sleep_unlock(&sc->write_busy);
}

// Only queues the change and reports success at once. ic_state still holds the old state on
// return, so a caller that needs the change finished has to use otus_wait_async, as otus_stop
// does.
int
otus_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct otus_softc *sc = (struct otus_softc *)ic->ic_ifp->if_softc;
	const struct otus_cmd_newstate cmd = {nstate, arg};
	otus_do_async(sc, otus_newstate_cb, &cmd, sizeof(cmd));
	return 0;
}

// Queues the single receive transfer, with no timeout because traffic may be absent for any length
// of time. Its buffer is used again each time, so everything wanted from it must be copied out
// before this is called.
void
otus_rx_submit(struct otus_softc *sc)
{
	struct otus_rx_data *d = &sc->rx_data;
	usbd_setup_xfer(d->xfer, sc->data_rx_pipe, d, d->buf, OTUS_RXBUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, otus_rxeof);
	(void)usbd_transfer(d->xfer);
}

// Takes a record from the firmware, which is either an event it sent unasked or the reply otus_cmd
// is sleeping for. Codes with both top bits set are events and never complete a command.
void
otus_cmd_rxeof(struct otus_softc *sc, const uint8_t *buf, int len)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct otus_tx_cmd *cmd = &sc->tx_cmd;
	const int n = otus_cmd_reply_len(buf, len, cmd->olen);
	if (n < 0)
		return;
	const struct ar_cmd_hdr *h = (const struct ar_cmd_hdr *)buf;
	if ((h->code & 0xc0) == 0xc0) {
		if (h->code == AR_EVT_TX_COMP && h->len >= 12) {
			// The status is the last two of the event's first twelve bytes, low byte first, hence
			// the length test. A failure is charged to ic_bss, the node whose counters drive the
			// rate choice.
			const uint16_t status = (uint16_t)(buf[4 + 10] | buf[4 + 11] << 8);
			if (status != 0 && ic->ic_bss != nullptr) {
				int s = splnet();
				((struct otus_node *)ic->ic_bss)->amn.amn_retrycnt++;
				splx(s);
			}
		}
		return;
	}
	// Drops an answer to a command already given up, and a second answer to the same one.
	if (h->token != cmd->token || cmd->done)
		return;
	if (cmd->odata != nullptr)
		memcpy(cmd->odata, h + 1, (size_t)n);
	// Set only after the data is copied, as otus_cmd returns to its caller once it sees the flag.
	cmd->done = true;
	wakeup(cmd);
}

// Sorts one record out of a bulk transfer. Twelve bytes of 0xff mark a command record; anything
// else is a received frame between a PLCP header and a status tail. Frames are copied into an
// mbuf, shown to the tap and passed to the 802.11 layer.
void
otus_sub_rxeof(struct otus_softc *sc, const uint8_t *buf, int len)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	static const uint8_t ffs[12] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	    0xff, 0xff, 0xff};
	if (len < 12)
		return;	// a short record carries nothing
	if (memcmp(buf, ffs, 12) == 0) {
		otus_cmd_rxeof(sc, buf + 12, len - 12);
		return;
	}
	if (len < AR_PLCP_HDR_LEN + AR_RX_TAIL_LEN) {
		ifp->if_ierrors++;
		return;
	}
	const uint8_t *plcp = buf;
	const uint8_t *tail = buf + len - AR_RX_TAIL_LEN;
	if (tail[22] != 0) {
		// A Michael failure is reported only when the checksum was good: a frame damaged on the
		// air would fail the MIC as well, and must not set off TKIP countermeasures.
		if ((tail[22] & (AR_RX_ERROR_MMIC | AR_RX_ERROR_FCS)) == AR_RX_ERROR_MMIC)
			ieee80211_notify_michael_failure(ic,
			    (const struct ieee80211_frame *)(buf + AR_PLCP_HDR_LEN), 0);
		ifp->if_ierrors++;
		return;
	}
	int align;
	const int mlen = otus_rx_frame_len(buf, len, MCLBYTES, &align);
	if (mlen < 0) {
		ifp->if_ierrors++;
		return;
	}
	const struct ieee80211_frame *wh = (const struct ieee80211_frame *)(buf + AR_PLCP_HDR_LEN);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		ifp->if_ierrors++;
		return;
	}
	// The header mbuf holds only MHLEN bytes, so a longer frame needs a cluster, counting the
	// shift that aligns its payload.
	if (align + mlen > MHLEN &&
	    (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT))) {
		m_freem(m);
		ifp->if_ierrors++;
		return;
	}
	m->m_data = mtod(m, char *) + align;
	memcpy(mtod(m, uint8_t *), wh, (size_t)mlen);
	m->m_pkthdr.len = m->m_len = mlen;
	m->m_pkthdr.rcvif = ifp;
	int s = splnet();
	if (sc->sc_drvbpf != nullptr) {
		const uint8_t st = tail[23];
		uint8_t rate = 2;
		sc->sc_rxtap.wr_flags = 0;
		if ((st & AR_RX_STATUS_MT_MASK) == AR_RX_STATUS_MT_CCK) {
			if (st & AR_RX_STATUS_SHPREAMBLE)
				sc->sc_rxtap.wr_flags = 0x02;
			// For CCK the first PLCP byte is the rate in units of 100 kb/s, while radiotap wants
			// 500 kb/s: 0x37 is 55, or 5.5 Mb/s, and becomes 11.
			switch (plcp[0]) {
			case 0x37: rate = 11; break;
			case 0x6e: rate = 22; break;
			case 0x14: rate = 4; break;
			default: rate = 2; break;
			}
		} else {
			// Indexed by the low four bits of the OFDM signal field, where 0xb means 6 Mb/s and
			// gives 12. Valid codes have bit 3 set; the first eight entries only fill the table.
			static const uint8_t ofdm[16] = {2, 2, 2, 2, 2, 2, 2, 2, 96, 48, 24, 12, 108, 72,
			    36, 18};
			rate = ofdm[plcp[0] & 0xf];
		}
		sc->sc_rxtap.wr_rate = rate;
		sc->sc_rxtap.wr_antsignal = (int8_t)tail[6];
		sc->sc_rxtap.wr_chan_freq = ic->ic_curchan->ic_freq;
		sc->sc_rxtap.wr_chan_flags = ic->ic_curchan->ic_flags;
		bpf_mtap2(sc->sc_drvbpf, &sc->sc_rxtap, sizeof(sc->sc_rxtap), m);
	}
	// The lookup returns a held node, released once the frame is handed over. ieee80211_input
	// takes the mbuf, so m must not be touched after it.
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, mtod(m, const struct ieee80211_frame *));
	ieee80211_input(ic, m, ni, tail[6], 0);
	ieee80211_free_node(ni);
	splx(s);
}

// Completion of the receive transfer: walks the records packed into it and queues it again. A
// cancelled transfer is not requeued, since its pipe is being closed. After other errors it is, or
// both frames and command replies would stop.
void
otus_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct otus_rx_data *d = (struct otus_rx_data *)priv;
	struct otus_softc *sc = d->sc;
	if (status == CANCELLED || status == NOT_STARTED)
		return;
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->data_rx_pipe);
		otus_rx_submit(sc);
		return;
	}
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	const uint8_t *b = d->buf;
	int left = (int)len;
	while (left >= 4) {
		int rlen;
		// Each record has 4 bytes in front of its payload. The step is the distance to the next
		// record; a negative one means the rest cannot be parsed, and one that reaches past the
		// end marks the last record.
		const int step = otus_rx_record(b, left, &rlen);
		if (step < 0)
			break;
		otus_sub_rxeof(sc, b + 4, rlen);
		if (step >= left)
			break;
		b += step;
		left -= step;
	}
	otus_rx_submit(sc);
}

// Completion of a transmit transfer: frees a slot, lifts the full mark and lets otus_start fill
// the slot again.
void
otus_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct otus_tx_data *d = (struct otus_tx_data *)priv;
	struct otus_softc *sc = d->sc;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (status == CANCELLED || status == NOT_STARTED)
		return;
	int s = splnet();
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->data_tx_pipe);
		ifp->if_oerrors++;
	} else {
		ifp->if_opackets++;
	}
	// A failed transfer gives its slot back too, or the slots run out.
	if (sc->tx_queued > 0)
		sc->tx_queued--;
	sc->tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	otus_start(ifp);
	splx(s);
}

// Copies a frame behind the chip's transmit header into the current slot's buffer and queues it.
// The caller still owns the mbuf and the node reference, on success and on failure. tx_cur and
// tx_queued move only once the transfer is accepted, so a failed frame uses up no slot.
int
otus_tx(struct otus_softc *sc, struct mbuf *m, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct otus_node *on = (struct otus_node *)ni;
	struct otus_tx_data *d = &sc->tx_data[sc->tx_cur];
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		if (ieee80211_crypto_encap(ic, ni, m) == nullptr)
			return ENOBUFS;
		// Encapsulation may move the frame header, so the pointer is taken again.
		wh = mtod(m, struct ieee80211_frame *);
	}
	const int len = m->m_pkthdr.len;
	if (len + (int)sizeof(struct ar_tx_head) > OTUS_TXBUFSZ)
		return EFBIG;
	const bool group = IEEE80211_IS_MULTICAST(wh->i_addr1);
	int ridx;
	// Management, control and group frames go at a base rate: index 0, or index 4 on 11a, because
	// the indices below 4 are CCK, which 5 GHz does not use.
	if ((wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) != IEEE80211_FC0_TYPE_DATA || group)
		ridx = ic->ic_curmode == IEEE80211_MODE_11A ? 4 : 0;
	else if (ic->ic_fixed_rate != -1)
		ridx = sc->fixed_ridx;
	else
		ridx = on->ridx[ni->ni_txrate];
	// OTUS_RIDX_MAX marks a rate that matched no table entry; sending at index 0 keeps the lookup
	// below inside the table.
	if (ridx >= OTUS_RIDX_MAX)
		ridx = 0;
	const bool ofdm = ridx >= 4;
	// The threshold is compared with the length on the air, which includes the 4-byte checksum: a
	// frame of 2343 bytes counts as 2347. Group frames get neither RTS nor protection, as no
	// single station could answer.
	const bool rts = !group && (uint32_t)len + 4 >= ic->ic_rtsthreshold;
	const bool prot = !group && ofdm && (ic->ic_flags & IEEE80211_F_USEPROT);
	const uint16_t macctl = otus_tx_macctl(group, rts || (prot && ic->ic_protmode == 2),
	    prot && ic->ic_protmode == 1);
	struct ar_tx_head *h = (struct ar_tx_head *)d->buf;
	h->len = (uint16_t)(len + 4);
	h->macctl = macctl;
	h->phyctl = otus_tx_phyctl(ridx, sc->txmask);
	// Only frames that expect an acknowledgement count towards rate control, since the others
	// cannot report a failure.
	if (!(macctl & AR_TX_MAC_NOACK))
		on->amn.amn_txcnt++;
	if (sc->sc_drvbpf != nullptr) {
		sc->sc_txtap.wt_flags = 0;
		sc->sc_txtap.wt_rate = otus_rates[ridx].rate;
		sc->sc_txtap.wt_chan_freq = ic->ic_bss->ni_chan->ic_freq;
		sc->sc_txtap.wt_chan_flags = ic->ic_bss->ni_chan->ic_flags;
		bpf_mtap2(sc->sc_drvbpf, &sc->sc_txtap, sizeof(sc->sc_txtap), m);
	}
	m_copydata(m, 0, len, d->buf + sizeof(*h));
	usbd_setup_xfer(d->xfer, sc->data_tx_pipe, d, d->buf, (uint32_t)(sizeof(*h) + len),
	    XFER_NO_COPY | XFER_FORCE_SHORT, 1000, otus_txeof);
	// IN_PROGRESS is the usual result for a queued transfer and not an error.
	const usb_status err = usbd_transfer(d->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		return EIO;
	sc->tx_queued++;
	sc->tx_cur = (sc->tx_cur + 1) % OTUS_TX_DATA_LIST_COUNT;
	return 0;
}

// Sends queued frames while slots are free. Management frames go first and in any state, because
// authentication and association come before RUN; data waits for RUN. otus_txeof calls back here
// when a slot is released.
void
otus_start(struct ifnet *ifp)
{
	struct otus_softc *sc = (struct otus_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	while (sc->tx_queued < OTUS_TX_DATA_LIST_COUNT) {
		struct ieee80211_node *ni;
		struct mbuf *m;
		if (ic->ic_mgtq.ifq_head != nullptr) {
			m = IF_DEQUEUE(&ic->ic_mgtq);
			// The 802.11 layer carries the destination node in rcvif of a management frame; it is
			// cleared so that nothing later takes it for an interface.
			ni = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
			m->m_pkthdr.rcvif = nullptr;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN || ifp->if_snd.ifq_head == nullptr)
				break;
			if ((m = usbwlan_dequeue(ic, &ni, false)) == nullptr)
				break;
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		const int error = otus_tx(sc, m, ni);
		// The slot's buffer holds a copy by now, so the mbuf and the node reference are released
		// whether or not the send worked.
		m_freem(m);
		ieee80211_free_node(ni);
		if (error != 0) {
			ifp->if_oerrors++;
			continue;
		}
		sc->tx_timer = 5;
		ifp->if_timer = 1;
	}
	if (sc->tx_queued >= OTUS_TX_DATA_LIST_COUNT)
		ifp->if_flags |= IFF_OACTIVE;
}

void
otus_watchdog(struct ifnet *ifp)
{
	struct otus_softc *sc = (struct otus_softc *)ifp->if_softc;
	usbwlan_watchdog(ifp, &sc->sc_ic, &sc->tx_timer);
}

// Register settings written in this order by otus_init. Some are only starting values: 0x1c3674 is
// written again there for the operating mode, and 0x1c36f0 when the slot time changes.
const struct {
	uint32_t reg, val;
} otus_mac_init[31] = {
	{0x1c3690, 0x40}, {0x1c3b28, 0}, {0x1c3674, 0x02000000}, {0x1c3640, 0x000c1f80},
	{0x1c364c, 0x70}, {0x1c3698, 0x0a144000}, {0x1c36f0, 0x2400}, {0x1c3b2c, 0x19000000},
	{0x1c3b38, 0x201}, {0x1c3da0, 0x08000170}, {0x1c363c, 0x105}, {0x1c3b9c, 0x0010000a},
	{0x1c368c, 0x0500ffff}, {0x1c3c40, 1}, {0x1c3630, 0x150f}, {0x1c3634, 0x150f},
	{0x1c3638, 0x010b01bb}, {0x1c3694, 0x04003c1e}, {0x1d0100, 3}, {0x1d0104, 3},
	{0x1c3600, 3}, {0x1c3c50, 0xffff}, {0x1c3680, 0x00f00008}, {0x1c362c, 0},
	{0x1e1110, 4}, {0x1e1114, 0x80}, {0x1d4008, 0x73}, {0x1c3d7c, 0x00110011},
	{0x1c3bb0, 4}, {0x1c3b30, 0x141e0f48}, {0x1c3678, 0x78},
};

void
otus_edca_cb(struct otus_softc *sc, void *)
{
	static const struct {
		uint32_t reg, val;
	} edca[9] = {
		{0x1c3b00, 0x03ff000f}, {0x1c3b04, 0x03ff000f}, {0x1c3b08, 0x000f0007},
		{0x1c3b0c, 0x00070003}, {0x1c3b10, 0x00070003}, {0x1c3b14, 0x1c049025},
		{0x1c3b18, 0x001c01c0}, {0x1c3b44, 0}, {0x1c3b48, 0x002f005e},
	};
	sleep_lock(&sc->write_busy);
	for (const auto &p : edca)
		otus_write(sc, p.reg, p.val);
	(void)otus_write_barrier(sc);
	sleep_unlock(&sc->write_busy);
}

// Brings the interface up, and is also run on a running interface when its settings change. MAC
// registers come first, then the address, the operating mode and the channel; only then is
// reception started and a state change asked for. An early error leaves IFF_RUNNING as it was.
int
otus_init(struct ifnet *ifp)
{
	struct otus_softc *sc = (struct otus_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	sleep_lock(&sc->write_busy);
	int s = splnet();
	sc->cmdq.cur = sc->cmdq.next = sc->cmdq.queued = 0;
	splx(s);
	for (const auto &p : otus_mac_init)
		otus_write(sc, p.reg, p.val);
	int error = otus_write_barrier(sc);
	if (error != 0) {
		printf("%s: could not initialize MAC\n", xname(sc));
		sleep_unlock(&sc->write_busy);
		return error;
	}
	// The callback takes write_busy itself, so it gets no further than that lock until this
	// function lets go of it.
	otus_do_async(sc, otus_edca_cb, nullptr, 0);
	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), IEEE80211_ADDR_LEN);
	const uint8_t *a = ic->ic_myaddr;
	otus_write(sc, 0x1c3610, (uint32_t)(a[0] | a[1] << 8 | a[2] << 16) | (uint32_t)a[3] << 24);
	otus_write(sc, 0x1c3614, (uint32_t)(a[4] | a[5] << 8));
	if ((error = otus_write_barrier(sc)) != 0) {
		sleep_unlock(&sc->write_busy);
		return error;
	}
	if (ic->ic_opmode == IEEE80211_M_STA) {
		otus_write(sc, 0x1c3700, 0x0f000002);
		otus_write(sc, 0x1c3c40, 1);
	}
	otus_write(sc, 0x1c3674, 0x02000000u + (ic->ic_opmode == IEEE80211_M_MONITOR ? 1 : 0));
	if ((error = otus_write_barrier(sc)) != 0) {
		sleep_unlock(&sc->write_busy);
		return error;
	}
	// Forces the full programming path in otus_set_chan, whatever channel was set before.
	sc->bb_reset = 1;
	ic->ic_bss->ni_chan = ic->ic_ibss_chan;
	if ((error = otus_set_chan(sc, ic->ic_ibss_chan, 0)) != 0) {
		printf("%s: could not set channel\n", xname(sc));
		sleep_unlock(&sc->write_busy);
		return error;
	}
	// Starts the receiver; otus_stop writes 0 to the same register.
	otus_write(sc, 0x1c3d30, 0x100);
	error = otus_write_barrier(sc);
	sleep_unlock(&sc->write_busy);
	if (error != 0)
		return error;
	ifp->if_flags &= ~IFF_OACTIVE;
	ifp->if_flags |= IFF_RUNNING;
	(void)(*ic->ic_newstate)(ic, ic->ic_opmode == IEEE80211_M_MONITOR ? IEEE80211_S_RUN :
	    IEEE80211_S_SCAN, -1);
	return 0;
}

// Takes the interface down. IFF_RUNNING is cleared first so that otus_start sends nothing more
// while the queued work finishes.
void
otus_stop(struct ifnet *ifp)
{
	struct otus_softc *sc = (struct otus_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	sc->tx_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ifp->if_timer = 0;
	callout_stop(&sc->scan_to);
	callout_stop(&sc->calib_to);
	int s = splsoftnet();
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	splx(s);
	// Waits for the change to INIT and anything queued before it, so no callback touches the chip
	// after it is stopped. write_busy is taken only afterwards, because those callbacks need it.
	otus_wait_async(sc);
	sleep_lock(&sc->write_busy);
	otus_write(sc, 0x1c3d30, 0);
	(void)otus_write_barrier(sc);
	sleep_unlock(&sc->write_busy);
	sc->tx_queued = 0;
}

int
otus_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct otus_softc *sc = (struct otus_softc *)ifp->if_softc;
	int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		if ((ifp->if_flags & IFF_UP) && !(ifp->if_flags & IFF_RUNNING))
			error = otus_init(ifp);
		else if (!(ifp->if_flags & IFF_UP) && (ifp->if_flags & IFF_RUNNING))
			otus_stop(ifp);
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// A changed multicast list needs nothing from the chip, so the request for a reset is
		// dropped here.
		if (error == ENETRESET)
			error = 0;
		break;
	default:
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
		break;
	}
	// ENETRESET means the settings were accepted but need a restart to take effect; on an
	// interface that is not both up and running they simply wait for the next otus_init.
	if (error == ENETRESET) {
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
			error = otus_init(ifp);
		else
			error = 0;
	}
	splx(s);
	return error;
}

// Turns a rate fixed by the user into an index for otus_tx, then restarts a running interface. A
// result other than ENETRESET from the 802.11 layer leaves nothing to do here.
int
otus_media_change(struct ifnet *ifp)
{
	struct otus_softc *sc = (struct otus_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	const int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	if (ic->ic_fixed_rate != -1) {
		const uint8_t rate = ic->ic_sup_rates[ic->ic_curmode].rs_rates[ic->ic_fixed_rate] &
		    IEEE80211_RATE_VAL;
		sc->fixed_ridx = OTUS_RIDX_MAX;
		for (int r = 0; r < OTUS_RIDX_MAX; r++)
			if (otus_rates[r].rate == rate)
				sc->fixed_ridx = r;
	}
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
		return otus_init(ifp);
	return 0;
}

// Does nothing, because command replies are read from the bulk-in pipe; opening the interrupt pipe
// still takes a callback.
void
otus_intr(struct usb_xfer *, void *, usb_status)
{
}

// Releases whatever otus_open_pipes obtained. Each pointer is tested and then cleared, so it also
// serves after a partial open and may be called twice.
void
otus_close_pipes(struct otus_softc *sc)
{
	// Waits for a command in progress; later ones find the null transfer and return without
	// touching the closed pipe.
	sleep_lock(&sc->cmd_busy);
	if (sc->tx_cmd.xfer != nullptr)
		usbd_free_xfer(sc->tx_cmd.xfer);
	sc->tx_cmd.xfer = nullptr;
	sleep_unlock(&sc->cmd_busy);
	struct usb_pipe **pipes[4] = {&sc->data_rx_pipe, &sc->data_tx_pipe, &sc->cmd_tx_pipe,
	    &sc->cmd_rx_pipe};
	for (struct usb_pipe **p : pipes) {
		if (*p == nullptr)
			continue;
		// Aborting ends the transfers still in flight, so it comes before their memory and the
		// interrupt buffer are freed below.
		usbd_abort_pipe(*p);
		usbd_close_pipe(*p);
		*p = nullptr;
	}
	for (auto &d : sc->tx_data) {
		if (d.xfer != nullptr)
			usbd_free_xfer(d.xfer);
		d.xfer = nullptr;
	}
	if (sc->rx_data.xfer != nullptr)
		usbd_free_xfer(sc->rx_data.xfer);
	sc->rx_data.xfer = nullptr;
	if (sc->ibuf != nullptr)
		free(sc->ibuf, M_DEVBUF);
	sc->ibuf = nullptr;
}

// Opens the four pipes and allocates the transfers. The first failure sets why, which skips every
// later step and leads to one exit that undoes the rest.
int
otus_open_pipes(struct otus_softc *sc)
{
	const char *why = nullptr;
	if (usbd_open_pipe(sc->sc_iface, 0x82, OPEN_EXCLUSIVE, &sc->data_rx_pipe) != NORMAL_COMPLETION)
		why = "could not open Rx bulk pipe\n";
	struct usb_endpoint_descriptor *ed = nullptr;
	if (why == nullptr && (ed = usbd_get_endpoint_descriptor(sc->sc_iface, 0x83)) == nullptr)
		why = "could not retrieve Rx intr pipe descriptor\n";
	if (why == nullptr && (sc->ibuf_size = UGETW(ed->wMaxPacketSize)) == 0)
		why = "invalid Rx intr pipe descriptor\n";
	if (why == nullptr)
		sc->ibuf = (uint8_t *)malloc((size_t)sc->ibuf_size, M_DEVBUF, M_WAITOK | M_ZERO);
	if (why == nullptr && usbd_open_pipe_intr(sc->sc_iface, 0x83, XFER_SHORT_OK,
	    &sc->cmd_rx_pipe, sc, sc->ibuf, (uint32_t)sc->ibuf_size, otus_intr,
	    USB_INTERVAL_DEFAULT) != NORMAL_COMPLETION)
		why = "could not open Rx intr pipe\n";
	if (why == nullptr && usbd_open_pipe(sc->sc_iface, 0x01, OPEN_EXCLUSIVE,
	    &sc->data_tx_pipe) != NORMAL_COMPLETION)
		why = "could not open Tx bulk pipe\n";
	if (why == nullptr && usbd_open_pipe(sc->sc_iface, 0x04, OPEN_EXCLUSIVE,
	    &sc->cmd_tx_pipe) != NORMAL_COMPLETION)
		why = "could not open Tx intr pipe\n";
	if (why == nullptr) {
		if ((sc->tx_cmd.xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr ||
		    (sc->tx_cmd.buf = (uint8_t *)usbd_alloc_buffer(sc->tx_cmd.xfer,
		    OTUS_MAX_TXCMDSZ)) == nullptr)
			why = "could not allocate command xfer\n";
	}
	for (int i = 0; why == nullptr && i < OTUS_TX_DATA_LIST_COUNT; i++) {
		struct otus_tx_data *d = &sc->tx_data[i];
		d->sc = sc;
		if ((d->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr ||
		    (d->buf = (uint8_t *)usbd_alloc_buffer(d->xfer, OTUS_TXBUFSZ)) == nullptr)
			why = "could not allocate Tx xfers\n";
	}
	if (why == nullptr) {
		struct otus_rx_data *d = &sc->rx_data;
		d->sc = sc;
		if ((d->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr ||
		    (d->buf = (uint8_t *)usbd_alloc_buffer(d->xfer, OTUS_RXBUFSZ)) == nullptr)
			why = "could not allocate Rx xfers\n";
	}
	// The receive transfer is queued before any command is sent, as replies come in through it.
	if (why == nullptr) {
		struct otus_rx_data *d = &sc->rx_data;
		usbd_setup_xfer(d->xfer, sc->data_rx_pipe, d, d->buf, OTUS_RXBUFSZ,
		    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, otus_rxeof);
		const usb_status err = usbd_transfer(d->xfer);
		if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
			why = "could not queue Rx xfer\n";
	}
	if (why == nullptr)
		return 0;
	aprint_error_dev(sc->sc_dev, "%s", why);
	otus_close_pipes(sc);
	return EIO;
}

// Finishes attaching once the root file system is mounted and firmware can be read: loads both
// images, checks the chip with an echo, reads the EEPROM and registers the interface. Any failure
// returns with sc_attached still false, which tells otus_detach that there is no interface to
// remove.
void
otus_attachhook(device_t self)
{
	struct otus_softc *sc = (struct otus_softc *)device_private(self);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (otus_load_firmware(sc, "otus-init", 0x102800) != 0) {
		aprint_error_dev(self, "could not load init firmware\n");
		return;
	}
	(void)tsleep(&sc->bb_reset, 0, "otusfw", hz);
	if (otus_load_firmware(sc, "otus-main", 0x200000) != 0) {
		aprint_error_dev(self, "could not load main firmware\n");
		return;
	}
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = 0x31;
	USETW(req.wValue, 0);
	USETW(req.wIndex, 0);
	USETW(req.wLength, 0);
	if (usbd_do_request(sc->sc_udev, &req, nullptr) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "firmware initialization failed\n");
		return;
	}
	const uint32_t in = OTUS_ECHO;
	uint32_t out = 0;
	if (otus_cmd(sc, AR_CMD_ECHO, &in, sizeof(in), &out, sizeof(out)) != 0) {
		aprint_error_dev(self, "echo command failed\n");
		return;
	}
	if (in != out) {
		aprint_error_dev(self, "echo reply mismatch: 0x%08x!=0x%08x\n", in, out);
		return;
	}
	// Each command carries eight register addresses and brings back eight 4-byte values, so the
	// EEPROM is read 32 bytes at a time.
	for (uint32_t off = 0; off < OTUS_EEPROM_SIZE; off += 32) {
		uint32_t regs[8];
		for (int i = 0; i < 8; i++)
			regs[i] = AR_EEPROM_OFFSET + off + 4 * (uint32_t)i;
		if (otus_cmd(sc, AR_CMD_RREG, regs, sizeof(regs), sc->eeprom + off,
		    (int)sizeof(regs)) != 0) {
			aprint_error_dev(self, "could not read EEPROM\n");
			return;
		}
	}
	sc->capflags = sc->eeprom[6];
	sc->rxmask = sc->eeprom[18];
	sc->txmask = sc->eeprom[19];
	memcpy(ic->ic_myaddr, sc->eeprom + 12, IEEE80211_ADDR_LEN);
	// Capability bit 0 marks 5 GHz support. A mask of 5 has two bits set and so means two chains;
	// anything else is reported as one.
	const unsigned rf = (sc->capflags & 1) ? 0x9104 : sc->txmask == 5 ? 0x9102 : 0x9101;
	aprint_normal_dev(self, "MAC/BBP AR9170, RF AR%X, MIMO %dT%dR, address %s\n", rf,
	    sc->txmask == 5 ? 2 : 1, sc->rxmask == 5 ? 2 : 1, ether_sprintf(ic->ic_myaddr));
	ic->ic_ifp = ifp;
	ic->ic_phytype = OTUS_PHYTYPE_OFDM;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = OTUS_CAPS;
	if (sc->capflags & 2) {
		ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
		ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
		for (u_int i = 1; i <= 14; i++) {
			ic->ic_channels[i].ic_freq =
			    (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
			// OR of the net80211 channel flags for 2 GHz, CCK, OFDM and dynamic CCK-OFDM; the 5
			// GHz channels below get just 5 GHz and OFDM. otus_set_chan compares these flags to
			// notice a change of band.
			ic->ic_channels[i].ic_flags = 0x04e0;
		}
	}
	if (sc->capflags & 1) {
		static const uint8_t a5[] = {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112,
		    116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165, 34, 38, 42, 46};
		ic->ic_sup_rates[IEEE80211_MODE_11A] = ieee80211_std_rateset_11a;
		for (uint8_t n : a5) {
			ic->ic_channels[n].ic_freq = (uint16_t)ieee80211_ieee2mhz(n, IEEE80211_CHAN_5GHZ);
			ic->ic_channels[n].ic_flags = 0x0140;
		}
	}
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = otus_init;
	ifp->if_ioctl = otus_ioctl;
	ifp->if_start = otus_start;
	ifp->if_watchdog = otus_watchdog;
	memcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	if_attach(ifp);
	// Installs the 802.11 layer's default methods, so the driver's own are set after it.
	ieee80211_ifattach(ic);
	ic->ic_node_alloc = otus_node_alloc;
	ic->ic_newassoc = otus_newassoc;
	ic->ic_updateslot = otus_updateslot;
	// The layer's handler is saved before being replaced, because otus_newstate_cb has to call it.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = otus_newstate;
	ieee80211_media_init(ic, otus_media_change, ieee80211_media_status);
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	sc->sc_rxtap.it_len = sizeof(sc->sc_rxtap);
	sc->sc_rxtap.it_present = OTUS_RX_PRESENT;
	sc->sc_txtap.it_len = sizeof(sc->sc_txtap);
	sc->sc_txtap.it_present = OTUS_TX_PRESENT;
	ieee80211_announce(ic);
	sc->sc_attached = true;
}

int
otus_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(otus_devs, sizeof(otus_devs) / sizeof(otus_devs[0]),
	    sizeof(otus_devs[0]), (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

// Does what needs no firmware and leaves the rest to otus_attachhook. The task and timers are set
// up before the first step that can fail, because otus_detach stops them however far this got.
void
otus_attach(device_t, device_t self, void *aux)
{
	struct otus_softc *sc = (struct otus_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	usb_init_task(&sc->sc_task, otus_task, sc);
	callout_init(&sc->scan_to, 0);
	callout_init(&sc->calib_to, 0);
	sc->amrr.amrr_min_success_threshold = 1;
	sc->amrr.amrr_max_success_threshold = 10;
	sc->fixed_ridx = OTUS_RIDX_MAX;
	if (usbd_set_config_no(sc->sc_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not set configuration no\n");
		return;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not get interface handle\n");
		return;
	}
	if (otus_open_pipes(sc) != 0) {
		aprint_error_dev(self, "could not open pipes\n");
		return;
	}
	config_mountroot(self, otus_attachhook);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

// Undoes the attach from any stage. Queued work is drained and the task and timers are stopped
// before the interface goes away, and the pipes close last, since otus_stop still sends commands
// through them.
int
otus_detach(device_t self, int)
{
	struct otus_softc *sc = (struct otus_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (sc->sc_attached && (ifp->if_flags & IFF_RUNNING))
		otus_stop(ifp);
	otus_wait_async(sc);
	if (sc->sc_udev != nullptr)
		usb_rem_task(sc->sc_udev, &sc->sc_task);
	callout_stop(&sc->scan_to);
	callout_stop(&sc->calib_to);
	if (sc->sc_attached) {
		ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
		bpf_detach(ifp);
		ieee80211_ifdetach(&sc->sc_ic);
		if_detach(ifp);
	}
	otus_close_pipes(sc);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

int
otus_activate(device_t self, devact_t act)
{
	struct otus_softc *sc = (struct otus_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if (sc->sc_attached)
		if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

} // namespace

// The driver is linked in and attached by configuration: its module has
// nothing to start or stop.
int
if_otus_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_DRIVER, if_otus, nullptr);

struct cfattach otus_ca = {
	"otus", {nullptr, nullptr}, sizeof(struct otus_softc), DEV_PRIV_SEPARATE,
	otus_match, otus_attach, otus_detach, otus_activate, nullptr, nullptr,
};

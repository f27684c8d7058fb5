// The RTL8188CU/RTL8192CU adapter: a 16-bit register space behind vendor
// request 5, an efuse holding the ROM, a microcontroller whose firmware
// the driver downloads in pages, eight transmit slots on up to three bulk
// pipes and aggregated frames on one bulk-in pipe. All chip work runs on
// the driver's USB task, fed by a 32-entry command queue.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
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
#include "netinet/in_var.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbwlan.h"
#include "dev/usb/if_urtwnreg.h"
#include "dev/usb/if_urtwnvar.h"

void	urtwn_start(struct ifnet *);
int	urtwn_init(struct ifnet *);
void	urtwn_stop(struct ifnet *, int);
void	urtwn_rxeof(struct usb_xfer *, void *, usb_status);
void	urtwn_calib_to(void *);

namespace {

// The USB request type for a read: device to host, vendor class, addressed to the device. Writes
// use UT_WRITE_VENDOR_DEVICE, and both share request number 5.
constexpr uint8_t URTWN_READ_VENDOR = 0xc0;
constexpr uint8_t URTWN_REQ_REGS = 5;
constexpr uint32_t URTWN_PHYTYPE_OFDM = 4;
constexpr uint32_t URTWN_CAPS = 0x0581c000;
constexpr uint16_t URTWN_CHAN_FLAGS = 0x04e0;
constexpr uint32_t URTWN_RX_PRESENT = 0x2e, URTWN_TX_PRESENT = 0x0a;

const struct usb_dev_entry urtwn_devs[] = {
	{0x07b8, 0x8178}, {0x07b8, 0x8188}, {0x07b8, 0x8189},	// AboCom
	{0x0b05, 0x17ab},			// ASUSTeK
	{0x13d3, 0x3357}, {0x13d3, 0x3358}, {0x13d3, 0x3359},	// AzureWave
	{0x050d, 0x1102}, {0x050d, 0x2102},	// Belkin
	{0x04f2, 0xaff7}, {0x04f2, 0xaff8}, {0x04f2, 0xaff9}, {0x04f2, 0xaffa},
	{0x04f2, 0xaffb},			// Chicony
	{0x07aa, 0x0056},			// Corega
	{0x2001, 0x3307}, {0x2001, 0x3308}, {0x2001, 0x3309}, {0x2001, 0x330a},	// D-Link
	{0x7392, 0x7811}, {0x7392, 0x7822},	// EDIMAX
	{0x4855, 0x0090}, {0x4855, 0x0091},	// FeiXun
	{0x06f8, 0xe033},			// Guillemot
	{0x0e66, 0x0019},			// Hawking
	{0x03f0, 0x1629},			// Hewlett Packard
	{0x0846, 0x9041}, {0x0846, 0x9021},	// BayNETGEAR
	{0x0846, 0xf001},			// Netgear
	{0x20f4, 0x624d},			// Nova Tech
	{0x2019, 0xab2a}, {0x2019, 0xab2b}, {0x2019, 0xab2e}, {0x2019, 0xed17},
	{0x2019, 0x1201}, {0x2019, 0x4902},	// Planex
	{0x0bda, 0x8191}, {0x0bda, 0x817e}, {0x0bda, 0x818a}, {0x0bda, 0x8176},
	{0x0bda, 0x8170}, {0x0bda, 0x817a}, {0x0bda, 0x817b}, {0x0bda, 0x817c},
	{0x0bda, 0x817d}, {0x0bda, 0x817f}, {0x0bda, 0x8177}, {0x0bda, 0x8186},
	{0x0bda, 0x8178},			// Realtek
	{0x0df6, 0x0052}, {0x0df6, 0x005c}, {0x0df6, 0x0061},	// Sitecom
	{0x20f4, 0x648b}, {0x0df6, 0x0070},	// TRENDnet, Sitecom
	{0x0586, 0x341f},			// ZyXEL
};
// Pins the number of rows, so one lost or doubled in an edit stops the build.
static_assert(sizeof(urtwn_devs) / sizeof(urtwn_devs[0]) == 55);
static_assert(sizeof(struct usb_dev_entry) == 4);

// The maker's programmes: the rows and lengths that bind, and values of a
// pattern where the maker's settings go (the chip takes them as they come).
struct urtwn_mac_row {
	uint16_t reg;
	uint8_t val;
};

// These lengths bind the loops in urtwn_bb_init and urtwn_rf_init. The 88RU list is the common one
// with one register added at each end, hence 189 against 187.
constexpr int URTWN_MAC_LEN = 86;
constexpr int URTWN_BB_LEN = 187, URTWN_BB_88RU_LEN = 189, URTWN_AGC_LEN = 160;
constexpr int URTWN_RF0_LEN = 141, URTWN_RF1_LEN = 39;

struct urtwn_mac_prog {
	struct urtwn_mac_row row[URTWN_MAC_LEN];
};

// Built at compile time. The explicit rows come to 2 + 16 + 1 + 16 + 4 + 4 = 43, and the last loop
// fills the other 43 with consecutive registers from 0x0450 up to 0x047a.
constexpr struct urtwn_mac_prog
urtwn_make_mac()
{
	struct urtwn_mac_prog p = {};
	int n = 0;
	p.row[n++] = {0x0420, 0x80};
	p.row[n++] = {0x0423, 0x00};
	const uint8_t q[16] = {0, 0, 0, 1, 4, 5, 6, 7, 0, 0, 0, 1, 4, 5, 6, 7};
	for (int i = 0; i < 16; i++)
		p.row[n++] = {(uint16_t)(0x0430 + i), q[i]};
	p.row[n++] = {0x0440, 0x5d};
	// Four little-endian words for 0x0500 to 0x050f. These rows are written after urtwn_mac_init
	// and replace its values there: 0x0504 ends as 0x005ea328, not 0x005ea324.
	const uint8_t e[16] = {0x26, 0xa2, 0x2f, 0x00, 0x28, 0xa3, 0x5e, 0x00, 0x2b, 0xa4, 0x5e,
	    0x00, 0x4f, 0xa4, 0x00, 0x00};
	for (int i = 0; i < 16; i++)
		p.row[n++] = {(uint16_t)(0x0500 + i), e[i]};
	const uint8_t m[4] = {0x21, 0x43, 0x65, 0x87};
	for (int i = 0; i < 4; i++)
		p.row[n++] = {(uint16_t)(0x0700 + i), m[i]};
	for (int i = 0; i < 4; i++)
		p.row[n++] = {(uint16_t)(0x0708 + i), m[i]};
	for (int i = 0; n < URTWN_MAC_LEN; i++)
		p.row[n++] = {(uint16_t)(0x0450 + i), (uint8_t)(0x10 + i)};
	return p;
}

constexpr struct urtwn_mac_prog urtwn_mac = urtwn_make_mac();

// Baseband register i of the common list: 0x0024, 0x0028, then the blocks.
uint16_t
urtwn_bb_reg(int i, bool rtl8188ru)
{
	if (rtl8188ru) {
		if (i == 0)
			return 0x0040;
		if (i == URTWN_BB_88RU_LEN - 1)
			return 0x0ee8;
		// Steps past the extra first register, so that the rest of the 88RU list maps as the
		// common one does.
		i--;
	}
	if (i < 2)
		return (uint16_t)(i == 0 ? 0x0024 : 0x0028);
	i -= 2;
	static const struct {
		uint16_t from;
		int n;
	} blocks[] = {{0x0800, 68}, {0x0a00, 30}, {0x0c00, 87}};
	// Finds the block by taking off the lengths in turn. Index 70 becomes 68 after the two leading
	// registers, which is past the first block, and so is entry 0 of the second: 0x0a00.
	for (const auto &b : blocks) {
		if (i < b.n)
			return (uint16_t)(b.from + 4 * i);
		i -= b.n;
	}
	return (uint16_t)(0x0e00 + 4 * i);
}

uint32_t
urtwn_bb_val(int i)
{
	static const uint32_t first[4] = {0x0011800d, 0x00ffdb83, 0x80040002, 0x00000003};
	return i < 4 ? first[i] : 0x01000100u * (uint32_t)(i & 0x3f);
}

// Each word carries its entry number in bits 16 to 21, so entry 5 is 0x7b050001. The number wraps
// after 64 entries, and the last word is a fixed one.
uint32_t
urtwn_agc_val(int i)
{
	if (i == URTWN_AGC_LEN - 1)
		return 0x621f001e;
	return 0x7b000001u | (uint32_t)(i & 0x3f) << 16;
}

// RF entry i of a chain's programme; an address of 0xf9-0xfe waits.
void
urtwn_rf_entry(int chain, int i, uint8_t *addr, uint32_t *val)
{
	if (chain == 0) {
		const int len = URTWN_RF0_LEN;
		// Picks every third entry near the end of the list: 131, 134 and 137 become the addresses
		// 0xfb, 0xfc and 0xfd, which urtwn_rf_init takes as pauses. Ordinary addresses stay below
		// 0x2d and cannot be mistaken for them.
		if (i >= len - 12 && (len - 1 - i) % 3 == 0 && i < len - 1) {
			*addr = (uint8_t)(0xfe - (len - 1 - i) / 3);
			*val = 0;
			return;
		}
		*addr = (uint8_t)(i % 0x2d);
	} else {
		*addr = (uint8_t)(i % 0x17);
	}
	*val = (uint32_t)(0x10000 + 0x111 * (uint32_t)i) & 0xfffff;
}


uint32_t
urtwn_le32(const uint8_t *p)
{
	return (uint32_t)(p[0] | p[1] << 8 | p[2] << 16) | (uint32_t)p[3] << 24;
}

const char *
xname(struct urtwn_softc *sc)
{
	return device_xname(sc->sc_dev);
}

// Register access in both directions: the address travels in wValue, the byte count in wLength,
// and wIndex is zero. It is a synchronous control transfer that may sleep, which is why timers
// hand their chip work to the task.
usb_status
urtwn_request(struct urtwn_softc *sc, uint8_t type, uint16_t addr, void *buf, int len)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = URTWN_REQ_REGS;
	USETW(r.wValue, addr);
	USETW(r.wIndex, 0);
	USETW(r.wLength, len);
	return usbd_do_request(sc->sc_udev, &r, buf);
}

} // namespace

usb_status
urtwn_write_region_1(struct urtwn_softc *sc, uint16_t addr, const uint8_t *buf, int len)
{
	return urtwn_request(sc, UT_WRITE_VENDOR_DEVICE, addr, const_cast<uint8_t *>(buf), len);
}

usb_status
urtwn_read_region_1(struct urtwn_softc *sc, uint16_t addr, uint8_t *buf, int len)
{
	return urtwn_request(sc, URTWN_READ_VENDOR, addr, buf, len);
}

// Reads 1, 2 or 4 bytes, low byte first. A failed read gives all ones in that width, which looks
// the same as a register full of ones.
uint32_t
urtwn_read(struct urtwn_softc *sc, uint16_t addr, int width)
{
	uint8_t b[4];
	if (urtwn_read_region_1(sc, addr, b, width) != NORMAL_COMPLETION)
		return width == 4 ? 0xffffffffu : width == 2 ? 0xffffu : 0xffu;
	uint32_t v = 0;
	for (int i = width - 1; i >= 0; i--)
		v = v << 8 | b[i];
	return v;
}

// Bits above the width are dropped, so a byte write may be handed a wider expression such as
// r1(...) & ~1u.
usb_status
urtwn_write(struct urtwn_softc *sc, uint16_t addr, uint32_t val, int width)
{
	uint8_t b[4];
	for (int i = 0; i < width; i++)
		b[i] = (uint8_t)(val >> (8 * i));
	return urtwn_write_region_1(sc, addr, b, width);
}

namespace {

uint8_t r1(struct urtwn_softc *sc, uint16_t a) { return (uint8_t)urtwn_read(sc, a, 1); }
uint16_t r2(struct urtwn_softc *sc, uint16_t a) { return (uint16_t)urtwn_read(sc, a, 2); }
uint32_t r4(struct urtwn_softc *sc, uint16_t a) { return urtwn_read(sc, a, 4); }
usb_status w1(struct urtwn_softc *sc, uint16_t a, uint32_t v) { return urtwn_write(sc, a, v, 1); }
usb_status w2(struct urtwn_softc *sc, uint16_t a, uint32_t v) { return urtwn_write(sc, a, v, 2); }
usb_status w4(struct urtwn_softc *sc, uint16_t a, uint32_t v) { return urtwn_write(sc, a, v, 4); }

// Polls until (read & mask) == want, n times at us apart.
bool
urtwn_poll(struct urtwn_softc *sc, uint16_t a, int width, uint32_t mask, uint32_t want, int n,
    int us)
{
	// The delay also follows the last miss, so a timeout costs at least n times us, plus the USB
	// requests themselves.
	for (int i = 0; i < n; i++) {
		if ((urtwn_read(sc, a, width) & mask) == want)
			return true;
		delay(us);
	}
	return false;
}

} // namespace

// Writes the address into bits 8 to 17 with bit 31 clear; the chip sets bit 31 once the byte is
// ready in the low eight bits. After 100 tries it gives 0xff.
uint8_t
urtwn_efuse_read_1(struct urtwn_softc *sc, uint16_t addr)
{
	uint32_t reg = r4(sc, 0x0030);
	reg &= ~(0x3ffu << 8 | 1u << 31);
	reg |= (uint32_t)(addr & 0x3ff) << 8;
	w4(sc, 0x0030, reg);
	for (int i = 0; i < 100; i++) {
		reg = r4(sc, 0x0030);
		if (reg & (1u << 31))
			return (uint8_t)reg;
		delay(5);
	}
	printf("%s: could not read efuse byte at address 0x%04x\n", xname(sc), addr);
	return 0xff;
}

// Reads a 20-bit RF register by way of baseband registers. Bit 31 of 0x0824 is dropped, the
// address goes into bits 23 to 30 of the chain's own register, and bit 31 is raised again, with a
// millisecond between steps. For chain 1 the registers are 0x082c and 0x0828, and the result is in
// 0x08bc or 0x08a4.
uint32_t
urtwn_rf_read(struct urtwn_softc *sc, int chain, uint8_t addr)
{
	const uint32_t a = r4(sc, 0x0824);
	// For chain 0 this is the register already read, so it is not fetched again.
	const uint32_t b = chain == 0 ? a : r4(sc, (uint16_t)(0x0824 + 8 * chain));
	w4(sc, 0x0824, a & ~(1u << 31));
	delay(1000);
	w4(sc, (uint16_t)(0x0824 + 8 * chain), (b & ~(0xffu << 23)) | (uint32_t)addr << 23 | 1u << 31);
	delay(1000);
	w4(sc, 0x0824, a | 1u << 31);
	delay(1000);
	// Bit 8 tells which of two interfaces the chain uses, and with it which register holds the
	// result.
	const bool pi = (r4(sc, (uint16_t)(0x0820 + 8 * chain)) & (1u << 8)) != 0;
	return r4(sc, (uint16_t)((pi ? 0x08b8 : 0x08a0) + 4 * chain)) & 0xfffff;
}

// Packs a 6-bit address above a 20-bit value: address 0x18 with value 0x00406 goes out as
// 0x01800406. Higher bits of either are cut off.
void
urtwn_rf_write(struct urtwn_softc *sc, int chain, uint8_t addr, uint32_t val)
{
	w4(sc, (uint16_t)(0x0840 + 4 * chain), (uint32_t)(addr & 0x3f) << 20 | (val & 0xfffff));
}

// Links one buffer page to the next. The write sets bit 30, and the chip has finished when bits 30
// and 31 read zero; the next link must wait for that.
int
urtwn_llt_write(struct urtwn_softc *sc, uint32_t page, uint32_t next)
{
	w4(sc, 0x01e0, 0x40000000u | (page & 0xff) << 8 | (next & 0xff));
	return urtwn_poll(sc, 0x01e0, 4, 0xc0000000u, 0, 20, 5) ? 0 : ETIMEDOUT;
}

// Each write puts the data in 0x0674 first, because the command that follows in 0x0670 refers to
// it. The command holds entry times 8 plus word: entry 5, word 2 is 0x8001002a. urtwn_init runs
// this, and so does leaving the RUN state.
void
urtwn_cam_init(struct urtwn_softc *sc)
{
	for (uint32_t e = 0; e < 32; e++) {
		w4(sc, 0x0674, (e & 3) | 0x8010);
		w4(sc, 0x0670, 0x80010000u | e << 3);
	}
	for (uint32_t e = 0; e < 32; e++)
		for (uint32_t word = 0; word < 8; word++) {
			w4(sc, 0x0674, word == 0 ? (e & 3) | 0x8010 : 0);
			w4(sc, 0x0670, 0x80010000u | e << 3 | word);
		}
	w4(sc, 0x0670, 0xc0000000u);
}

int
urtwn_fw_cmd(struct urtwn_softc *sc, uint8_t id, const void *msg, int len)
{
	struct urtwn_fw_cmd cmd;
	int s = splnet();
	// The mailbox number is saved first, because urtwn_fw_cmd_build is given fwcur itself to
	// update. Both steps run at splnet so that they stay together.
	const int mbox = sc->fwcur;
	urtwn_fw_cmd_build(id, (const uint8_t *)msg, len, &sc->fwcur, &cmd);
	splx(s);
	// A set bit means the firmware has not yet taken the previous message from this mailbox;
	// writing now would overwrite it.
	if (!urtwn_poll(sc, 0x01cc, 1, 1u << mbox, 0, 100, 1)) {
		printf("%s: could not send firmware command %d\n", xname(sc), id);
		return ETIMEDOUT;
	}
	// A long message is split: bytes 1 and 2 go to the extension register, then byte 0 and bytes 3
	// to 5 go to the mailbox as one word. The extension is written before the mailbox.
	if (cmd.ext) {
		urtwn_write_region_1(sc, cmd.ext_mbox, cmd.b + 1, 2);
		w4(sc, cmd.mbox, (uint32_t)cmd.b[0] | (uint32_t)cmd.b[3] << 8 |
		    (uint32_t)cmd.b[4] << 16 | (uint32_t)cmd.b[5] << 24);
	} else {
		urtwn_write_region_1(sc, cmd.mbox, cmd.b, cmd.len);
	}
	return 0;
}

// Asks the firmware to stop and waits for bit 10 of 0x0002, the bit urtwn_load_firmware sets to
// run the microcontroller, to fall. After 100 waits of 50 microseconds the driver clears it
// itself.
void
urtwn_fw_reset(struct urtwn_softc *sc)
{
	w1(sc, 0x01cf, 0x20);
	uint16_t v = 0;
	for (int i = 0; i < 100; i++) {
		v = r2(sc, 0x0002);
		if (!(v & (1u << 10)))
			return;
		delay(50);
	}
	w2(sc, 0x0002, v & ~(1u << 10));
}

// Downloads the image page by page, then waits for two reports: the checksum in bit 2 of 0x0080
// and readiness in bit 6. The buffer is freed on the paths that follow its allocation, and
// URTWN_FLAG_FWREADY is set only after the second report.
int
urtwn_load_firmware(struct urtwn_softc *sc)
{
	const char *name = (sc->chip & (URTWN_CHIP_92C | URTWN_CHIP_UMC_A_CUT)) ==
	    URTWN_CHIP_UMC_A_CUT ? "rtl8192cfwU.bin" : "rtl8192cfw.bin";
	firmware_handle_t fh;
	int error = firmware_open("if_urtwn", name, &fh);
	if (error != 0) {
		printf("%s: failed loadfirmware of file %s (error %d)\n", xname(sc), name, error);
		return error;
	}
	const size_t size = (size_t)firmware_get_size(fh);
	uint8_t *fw = (uint8_t *)firmware_malloc(size);
	if (fw == nullptr) {
		printf("%s: failed to allocate firmware memory\n", xname(sc));
		firmware_close(fh);
		return ENOMEM;
	}
	error = firmware_read(fh, 0, fw, size);
	firmware_close(fh);
	if (error != 0) {
		printf("%s: failed to read firmware (error %d)\n", xname(sc), error);
		firmware_free(fw, size);
		return error;
	}
	const int hdr = urtwn_fw_header_len(fw, size);
	const uint8_t *code = fw + hdr;
	const size_t len = size - (size_t)hdr;
	// Bit 7 says code from an earlier download may still be running, so it is stopped before its
	// memory is written over.
	if (r1(sc, 0x0080) & 0x80) {
		urtwn_fw_reset(sc);
		w1(sc, 0x0080, 0);
	}
	w2(sc, 0x0002, r2(sc, 0x0002) | 1u << 10);
	w1(sc, 0x0080, r1(sc, 0x0080) | 1);
	w1(sc, 0x0082, r1(sc, 0x0082) & ~0x08u);
	for (int page = 0; urtwn_fw_page_len(len, page) > 0; page++) {
		// Bits 16 to 18 select the page that shows through the window at 0x1000, so the register
		// address starts again there for each page.
		w4(sc, 0x0080, (r4(sc, 0x0080) & ~(7u << 16)) | (uint32_t)(page & 7) << 16);
		const uint8_t *p = code + (size_t)page * URTWN_FW_PAGE;
		size_t left = urtwn_fw_page_len(len, page);
		uint16_t reg = 0x1000;
		while (left > 0) {
			// Pieces of 196 bytes, then 4, then single bytes. A remainder of 203 goes as 196, 4,
			// 1, 1 and 1.
			const size_t n = left > 196 ? 196 : left > 4 ? 4 : 1;
			const usb_status err = urtwn_write_region_1(sc, reg, p, (int)n);
			if (err != NORMAL_COMPLETION) {
				printf("%s: could not load firmware page %d\n", xname(sc), page);
				firmware_free(fw, size);
				return (int)err;
			}
			p += n;
			reg = (uint16_t)(reg + n);
			left -= n;
		}
	}
	firmware_free(fw, size);
	w1(sc, 0x0080, r1(sc, 0x0080) & ~1u);
	w1(sc, 0x0081, 0);
	if (!urtwn_poll(sc, 0x0080, 4, 1u << 2, 1u << 2, 1000, 5)) {
		printf("%s: timeout waiting for checksum report\n", xname(sc));
		return ETIMEDOUT;
	}
	// Clears the readiness bit in the same write that starts the firmware, so that the poll below
	// cannot see an old value.
	w4(sc, 0x0080, (r4(sc, 0x0080) & ~0x42u) | 0x02u);
	if (!urtwn_poll(sc, 0x0080, 4, 1u << 6, 1u << 6, 1000, 5)) {
		printf("%s: timeout waiting for firmware readiness\n", xname(sc));
		return ETIMEDOUT;
	}
	sc->sc_flags |= URTWN_FLAG_FWREADY;
	return 0;
}

namespace {

// Queues a callback for the USB task, and nothing once the device is dying. The task is scheduled
// only when the put returns 1; since urtwn_task runs until the queue is empty, one scheduling can
// serve several commands.
void
urtwn_do_async(struct urtwn_softc *sc, void (*cb)(struct urtwn_softc *, void *),
    const void *arg, int len)
{
	int s = splsoftnet();
	if (!sc->sc_dying && urtwn_cmdq_put(&sc->cmdq, cb, arg, len) == 1)
		usb_add_task(sc->sc_udev, &sc->sc_task, USB_TASKQ_DRIVER);
	splx(s);
}

void
urtwn_task(void *arg)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)arg;
	struct urtwn_host_cmd_ring *ring = &sc->cmdq;
	int s = splsoftnet();
	struct urtwn_host_cmd *c;
	while ((c = urtwn_cmdq_next(ring)) != nullptr) {
		// The level drops around the callback because callbacks do USB requests and may sleep.
		// urtwn_cmdq_done comes after the call, so a command still counts as queued while it runs.
		splx(s);
		(*c->cb)(sc, c->data);
		s = splsoftnet();
		urtwn_cmdq_done(ring);
	}
	// Wakes urtwn_stop, which sleeps on the queue's address until it has drained.
	wakeup(ring);
	splx(s);
}

// Bit 3 turns the LED off. The state is remembered in ledlink so that scanning can toggle it at
// each channel.
void
urtwn_set_led(struct urtwn_softc *sc, int on)
{
	w1(sc, 0x004c, (r1(sc, 0x004c) & 0x70u) | (on ? 0 : 0x08u));
	sc->ledlink = on;
}

// Replaces the low two bits, which hold the port's network type, and keeps the neighbouring two.
// Callers pass 0 for none, 1 for IBSS and 2 for a station.
void
urtwn_set_nettype0_msr(struct urtwn_softc *sc, uint8_t type)
{
	w1(sc, 0x0102, (r1(sc, 0x0102) & 0x0cu) | type);
}

} // namespace

// Sets transmit power for each transmit chain, then tunes the radio. It builds on rf_chnlbw, so
// urtwn_init must have read those registers first. For channel 6 the low twelve bits of RF
// register 0x18 on chain 0 end as 0x406.
void
urtwn_set_chan(struct urtwn_softc *sc, struct ieee80211_channel *c)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const unsigned n = ieee80211_chan2ieee(ic, c);
	const int group = urtwn_chan_group(n);
	const bool ru = !(sc->chip & URTWN_CHIP_92C) && sc->board_type == 1;
	for (int chain = 0; chain < sc->ntxchains; chain++) {
		uint8_t p[URTWN_NTXPOW];
		urtwn_txpower(sc->rom, chain, group, sc->ntxchains, ru, p);
		auto word = [&](int i) {
			return (uint32_t)p[i] | (uint32_t)p[i + 1] << 8 | (uint32_t)p[i + 2] << 16 |
			    (uint32_t)p[i + 3] << 24;
		};
		static const uint16_t regs[2][6] = {
		    {0x0e00, 0x0e04, 0x0e10, 0x0e14, 0x0e18, 0x0e1c},
		    {0x0830, 0x0834, 0x083c, 0x0848, 0x084c, 0x0868}};
		// Register 0x086c is shared: chain 0 fills the upper three bytes and keeps the lowest,
		// chain 1 replaces only the lowest. The order of the chains therefore does not matter.
		if (chain == 0) {
			w4(sc, 0x0e08, (r4(sc, 0x0e08) & ~0xff00u) | (uint32_t)p[0] << 8);
			w4(sc, 0x086c, (r4(sc, 0x086c) & 0xffu) | (uint32_t)p[1] << 8 |
			    (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
		} else {
			w4(sc, 0x0838, (r4(sc, 0x0838) & 0xffu) | (uint32_t)p[0] << 8 |
			    (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24);
			w4(sc, 0x086c, (r4(sc, 0x086c) & ~0xffu) | p[3]);
		}
		// The first four powers were placed above; the other 24 fill six registers, four to a
		// word, starting from p[4].
		for (int i = 0; i < 6; i++)
			w4(sc, regs[chain][i], word(4 + 4 * i));
	}
	for (int i = 0; i < sc->nrxchains; i++)
		urtwn_rf_write(sc, i, 0x18, (sc->rf_chnlbw[i] & ~0x3ffu) | (n & 0x3ff));
	w1(sc, 0x0603, r1(sc, 0x0603) | 0x04u);
	w4(sc, 0x0800, r4(sc, 0x0800) & ~1u);
	w4(sc, 0x0900, r4(sc, 0x0900) & ~1u);
	w4(sc, 0x0884, r4(sc, 0x0884) | 1u << 10);
	urtwn_rf_write(sc, 0, 0x18, (sc->rf_chnlbw[0] & ~0xfffu) | 0x400 | n);
}

// Recalibrates the RF oscillator. Transmission must be quiet meanwhile: if bits 4 to 6 of 0x0d03
// show continuous transmit, that mode is suspended and each chain's RF mode saved, otherwise the
// queues are paused through 0x0522. Bit 15 of RF register 0x18 starts the work.
void
urtwn_lc_calib(struct urtwn_softc *sc)
{
	uint32_t rf_ac[2] = {};
	const uint8_t m = r1(sc, 0x0d03);
	const bool txmode = (m & 0x70) != 0;
	if (txmode) {
		w1(sc, 0x0d03, m & 0x8f);
		for (int i = 0; i < sc->nrxchains; i++) {
			rf_ac[i] = urtwn_rf_read(sc, i, 0x00);
			urtwn_rf_write(sc, i, 0x00, (rf_ac[i] & ~(7u << 16)) | 1u << 16);
		}
	} else {
		w1(sc, 0x0522, 0xff);
	}
	urtwn_rf_write(sc, 0, 0x18, urtwn_rf_read(sc, 0, 0x18) | 0x8000);
	(void)tsleep(&sc->rf_chnlbw, 0, "urtwnlc", (hz + 9) / 10);
	if (txmode) {
		w1(sc, 0x0d03, m);
		for (int i = 0; i < sc->nrxchains; i++)
			urtwn_rf_write(sc, i, 0x00, rf_ac[i]);
	} else {
		w1(sc, 0x0522, 0x00);
	}
}

namespace {

// Runs on the task about once a second. It tells the firmware the average signal, if a frame has
// supplied one (-1 means none yet), and moves the thermal check on by one step.
void
urtwn_calib_to_cb(struct urtwn_softc *sc, void *)
{
	struct ieee80211com *ic = &sc->sc_ic;
	if (ic->ic_state == IEEE80211_S_RUN && sc->avg_pwdb != -1) {
		const uint8_t msg[3] = {0, 0, (uint8_t)sc->avg_pwdb};
		(void)urtwn_fw_cmd(sc, 5, msg, 3);
	}
	// The thermal meter takes two rounds: one starts the measurement, the next reads its five
	// bits. The temperature is thus compared about every other second, which gives the meter time
	// to settle.
	if (sc->thcal_state == 0) {
		urtwn_rf_write(sc, 0, 0x24, 0x60);
		sc->thcal_state = 1;
	} else {
		sc->thcal_state = 0;
		const int t = (int)(urtwn_rf_read(sc, 0, 0x24) & 0x1f);
		if (urtwn_thermal_recalib(t, &sc->thcal_lctemp))
			urtwn_lc_calib(sc);
	}
	if (!sc->sc_dying)
		callout_reset(&sc->sc_calib_to, hz, urtwn_calib_to, sc);
}

} // namespace

// The timer may not sleep, so it only queues the work. The callback arms the timer again, which
// keeps at most one round pending.
void
urtwn_calib_to(void *arg)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)arg;
	if (!sc->sc_dying)
		urtwn_do_async(sc, urtwn_calib_to_cb, nullptr, 0);
}

namespace {

void
urtwn_next_scan(void *arg)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)arg;
	if (sc->sc_dying)
		return;
	int s = splnet();
	// The state may have changed between the timer's firing and this point, so it is checked again
	// at splnet.
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
	splx(s);
}

struct urtwn_cmd_newstate {
	enum ieee80211_state state;
	int arg;
};

// The real state change, run on the task. It first undoes what the old state set up, then prepares
// the new one, and last calls the handler saved from net80211. Until that call ic_state still
// holds the old state, which is why ostate can be read here.
void
urtwn_newstate_cb(struct urtwn_softc *sc, void *arg)
{
	const struct urtwn_cmd_newstate *cmd = (const struct urtwn_cmd_newstate *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_node *ni = ic->ic_bss;
	const enum ieee80211_state nstate = cmd->state, ostate = ic->ic_state;
	int s = splnet();
	// Lets the transmit queues that scanning paused run again, and restores the two receive filter
	// bits it had cleared.
	if (ostate == IEEE80211_S_SCAN && nstate != IEEE80211_S_SCAN) {
		w1(sc, 0x0522, 0);
		w4(sc, 0x0608, r4(sc, 0x0608) | 0xc0u);
	}
	if (ostate == IEEE80211_S_RUN) {
		urtwn_set_led(sc, 0);
		urtwn_set_nettype0_msr(sc, 0);
		w2(sc, 0x06a4, 0);
		w1(sc, 0x0553, 3);
		w1(sc, 0x0550, r1(sc, 0x0550) | 0x10u);
		urtwn_set_chan(sc, ni->ni_chan);
		if (ic->ic_opmode == IEEE80211_M_IBSS || ic->ic_opmode == IEEE80211_M_HOSTAP)
			w1(sc, 0x0550, r1(sc, 0x0550) & ~0x0cu);
		w4(sc, 0x0500, 0x002f3217);
		w4(sc, 0x0504, 0x005e4317);
		w4(sc, 0x0508, 0x00105320);
		w4(sc, 0x050c, 0x0000a444);
		urtwn_cam_init(sc);
	}
	switch (nstate) {
	case IEEE80211_S_INIT:
		urtwn_set_led(sc, 0);
		break;
	case IEEE80211_S_SCAN:
		// Done on entering the scan only; moving from channel to channel repeats just the LED,
		// queue and tuning steps below.
		if (ostate != IEEE80211_S_SCAN) {
			w4(sc, 0x0c50, (r4(sc, 0x0c50) & ~0x7fu) | 0x20);
			w4(sc, 0x0c58, (r4(sc, 0x0c58) & ~0x7fu) | 0x20);
			urtwn_set_nettype0_msr(sc, 0);
			w4(sc, 0x0608, r4(sc, 0x0608) & ~0xc0u);
			w2(sc, 0x06a4, 0);
			w1(sc, 0x0550, r1(sc, 0x0550) | 0x10u);
		}
		urtwn_set_led(sc, sc->ledlink ? 0 : 1);
		w1(sc, 0x0522, r1(sc, 0x0522) | 0x0fu);
		urtwn_set_chan(sc, ic->ic_curchan);
		// Stays on a channel for a fifth of a second, after which urtwn_next_scan asks for the
		// next one.
		if (!sc->sc_dying)
			callout_reset(&sc->sc_scan_to, hz / 5, urtwn_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
		w4(sc, 0x0c50, (r4(sc, 0x0c50) & ~0x7fu) | 0x32);
		w4(sc, 0x0c58, (r4(sc, 0x0c58) & ~0x7fu) | 0x32);
		urtwn_set_nettype0_msr(sc, 0);
		w4(sc, 0x0608, r4(sc, 0x0608) & ~0xc0u);
		urtwn_set_chan(sc, ic->ic_curchan);
		break;
	case IEEE80211_S_ASSOC:
		break;
	case IEEE80211_S_RUN: {
		urtwn_set_chan(sc, ic->ic_curchan);
		// A monitor has no BSS, so it skips the address, rate and calibration setup that follows.
		if (ic->ic_opmode == IEEE80211_M_MONITOR) {
			urtwn_set_chan(sc, ic->ic_ibss_chan);
			w2(sc, 0x06a4, 0xffff);
			urtwn_set_led(sc, 1);
			break;
		}
		urtwn_set_nettype0_msr(sc, ic->ic_opmode == IEEE80211_M_IBSS ? 1 :
		    ic->ic_opmode == IEEE80211_M_STA ? 2 : 0);
		const uint8_t *b = ni->ni_bssid;
		w4(sc, 0x0618, (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
		    (uint32_t)b[3] << 24);
		w2(sc, 0x061c, (uint32_t)b[4] | (uint32_t)b[5] << 8);
		w1(sc, 0x0480, ic->ic_curmode == IEEE80211_MODE_11B ? 0 : 3);
		w2(sc, 0x06a4, 0xffff);
		w2(sc, 0x0554, ni->ni_intval);
		if (ic->ic_opmode == IEEE80211_M_STA) {
			w4(sc, 0x0608, r4(sc, 0x0608) | 0xc0u);
			w1(sc, 0x0550, r1(sc, 0x0550) & ~0x10u);
			w1(sc, 0x0550, r1(sc, 0x0550) & ~0x08u);
			// Sets the chip's clock to the last beacon time less 1024 microseconds. With an
			// interval of 100 the period is 102400, so a timestamp of 250000 rounds down to 204800
			// and is written as 203776. Bit 3 of 0x0550 is off while the two halves are written.
			uint64_t tsf = ni->ni_tstamp.tsf;
			const uint64_t period = (uint64_t)ni->ni_intval * 1024;
			// An interval of zero would otherwise divide by zero.
			if (period != 0)
				tsf -= tsf % period;
			tsf -= 1024;
			w4(sc, 0x0560, (uint32_t)tsf);
			w4(sc, 0x0564, (uint32_t)(tsf >> 32));
			w1(sc, 0x0550, r1(sc, 0x0550) | 0x08u);
		}
		static const uint16_t kreg_1[] = {0x0515, 0x0517, 0x0429, 0x063b, 0x063d, 0x063f};
		for (uint16_t reg : kreg_1)
			w1(sc, reg, 10);
		uint32_t rates, basic;
		int maxrate, maxbasic;
		urtwn_rate_masks(ni->ni_rates.rs_rates, ni->ni_rates.rs_nrates, &rates, &basic,
		    &maxrate, &maxbasic);
		uint8_t msg[5];
		const uint32_t mode = ic->ic_curmode == IEEE80211_MODE_11B ? 0x60u : 0x40u;
		// An empty basic set is replaced by bit 0, so the firmware does not get an empty rate
		// mask. The mode sits in the top byte above the rate bits.
		uint32_t mask = (basic == 0 ? 1 : basic) | mode << 24;
		memcpy(msg, &mask, 4);
		msg[4] = 0x84;
		if (urtwn_fw_cmd(sc, 6, msg, 5) != 0) {
			printf("%s: could not add broadcast station\n", xname(sc));
		} else {
			w1(sc, 0x0488, (uint32_t)maxbasic);
			mask = rates | mode << 24;
			memcpy(msg, &mask, 4);
			msg[4] = 0x80;
			if (urtwn_fw_cmd(sc, 6, msg, 5) != 0) {
				printf("%s: could not add BSS station\n", xname(sc));
			} else {
				w1(sc, 0x0484, (uint32_t)maxrate);
				ni->ni_txrate = ni->ni_rates.rs_nrates - 1;
			}
		}
		urtwn_set_led(sc, 1);
		// Forgets the old link's signal and temperature, so that the calibration rounds start
		// fresh with this one.
		sc->avg_pwdb = -1;
		sc->thcal_state = 0;
		sc->thcal_lctemp = 0;
		if (!sc->sc_dying)
			callout_reset(&sc->sc_calib_to, hz, urtwn_calib_to, sc);
		break;
	}
	default:
		break;
	}
	(void)(*sc->sc_newstate)(ic, nstate, cmd->arg);
	splx(s);
}

// Takes the place of net80211's handler and only queues the change, so it returns before the state
// has moved. Both timers are stopped first, since they belong to the state being left.
int
urtwn_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)ic->ic_ifp->if_softc;
	callout_stop(&sc->sc_scan_to);
	callout_stop(&sc->sc_calib_to);
	const struct urtwn_cmd_newstate cmd = {nstate, arg};
	urtwn_do_async(sc, urtwn_newstate_cb, &cmd, sizeof(cmd));
	return 0;
}

// Writes the contention settings of the four access categories, for which ac2reg gives the
// registers. With aifsn 3, a 9-microsecond slot, window exponents 4 and 10 and no transmit limit,
// the word is 0x0000a425: 3 * 9 + 10 = 37, or 0x25, in the low byte.
void
urtwn_wme_update_cb(struct urtwn_softc *sc, void *)
{
	struct ieee80211com *ic = &sc->sc_ic;
	static const uint16_t ac2reg[4] = {0x0508, 0x050c, 0x0504, 0x0500};
	const int slot = (ic->ic_flags & IEEE80211_F_SHSLOT) ? 9 : 20;
	int s = splnet();
	for (int ac = 0; ac < 4; ac++) {
		const struct wmeParams *p = &ic->ic_wme.wme_chanParams.cap_wmeParams[ac];
		w4(sc, ac2reg[ac], (uint32_t)((p->aifsn * slot + 10) & 0xff) |
		    (uint32_t)(p->logcwmin & 0xf) << 8 | (uint32_t)(p->logcwmax & 0xf) << 12 |
		    (uint32_t)p->txopLimit << 16);
	}
	splx(s);
}

int
urtwn_wme_update(struct ieee80211com *ic)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)ic->ic_ifp->if_softc;
	if (ic->ic_flags & IEEE80211_F_WME)
		urtwn_do_async(sc, urtwn_wme_update_cb, nullptr, 0);
	return 0;
}

// Queues the one receive transfer again. It has no timeout because a quiet channel is not an
// error, and the data stays in the driver's buffer, from which urtwn_rx_frame copies it.
void
urtwn_rx_submit(struct urtwn_softc *sc)
{
	struct urtwn_rx_data *d = &sc->rx_data;
	usbd_setup_xfer(d->xfer, sc->rx_pipe, d, d->buf, URTWN_RXBUFSZ, XFER_SHORT_OK | XFER_NO_COPY,
	    USBD_NO_TIMEOUT, urtwn_rxeof);
	(void)usbd_transfer(d->xfer);
}

// Turns one frame of a bulk transfer into an mbuf for net80211. The buffer is reused for the next
// read, so the frame is copied. Damaged, too short and too long frames are counted as errors and
// dropped before memory is taken.
void
urtwn_rx_frame(struct urtwn_softc *sc, const uint8_t *buf, int infosz, int pktlen)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	const uint32_t w0 = urtwn_le32(buf), w3 = urtwn_le32(buf + 12);
	if (w0 & (URTWN_RXDW0_CRCERR | URTWN_RXDW0_ICVERR)) {
		ifp->if_ierrors++;
		return;
	}
	if (pktlen < (int)sizeof(struct ieee80211_frame)) {
		ic->ic_stats.is_rx_tooshort++;
		ifp->if_ierrors++;
		return;
	}
	if (pktlen > MCLBYTES) {
		ifp->if_ierrors++;
		return;
	}
	const int rate = (int)(w3 & 0x3f);
	int rssi = 0;
	// Signal strength comes from the status block between descriptor and frame, so it is read only
	// when the block is present and flagged. Rates below 4 are averaged as CCK.
	if (infosz != 0 && (w0 & URTWN_RXDW0_PHYST)) {
		rssi = urtwn_rx_rssi(buf + URTWN_RXDESC_LEN, rate, (sc->sc_flags & URTWN_FLAG_CCK_HIPWR) != 0);
		sc->avg_pwdb = urtwn_avg_pwdb(sc->avg_pwdb, urtwn_rssi_percent(rssi, rate < 4));
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		printf("%s: couldn't allocate rx mbuf\n", xname(sc));
		ic->ic_stats.is_rx_nobuf++;
		ifp->if_ierrors++;
		return;
	}
	// A small frame fits the header mbuf itself; a longer one needs a cluster, which holds the
	// MCLBYTES allowed above.
	if (pktlen > MHLEN) {
		if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
			printf("%s: couldn't allocate rx mbuf cluster\n", xname(sc));
			m_freem(m);
			ic->ic_stats.is_rx_nobuf++;
			ifp->if_ierrors++;
			return;
		}
	}
	memcpy(mtod(m, uint8_t *), buf + URTWN_RXDESC_LEN + infosz, (size_t)pktlen);
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = m->m_len = pktlen;
	// The stated length counts the frame check sequence, as the capture
	// header's flags say; the 802.11 input strips it.
	m->m_flags |= M_LINK0;
	int s = splnet();
	if (sc->sc_drvbpf != nullptr) {
		struct urtwn_rx_tap *tap = &sc->sc_rxtap;
		tap->wr_flags = 0x10;
		const uint8_t r = urtwn_rx_rate(rate, (w3 & 0x40) != 0);
		// A rate the helper cannot translate comes back as 0, and the capture header then keeps
		// the previous one.
		if (r != 0)
			tap->wr_rate = r;
		tap->wr_dbm_antsignal = (int8_t)rssi;
		tap->wr_chan_freq = ic->ic_curchan->ic_freq;
		tap->wr_chan_flags = ic->ic_curchan->ic_flags;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m);
	}
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, mtod(m, const struct ieee80211_frame *));
	// The mbuf belongs to net80211 from this call on. The node reference taken just before is
	// given back after it.
	ieee80211_input(ic, m, ni, rssi, 0);
	ieee80211_free_node(ni);
	splx(s);
}

} // namespace

void
urtwn_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct urtwn_rx_data *d = (struct urtwn_rx_data *)priv;
	struct urtwn_softc *sc = d->sc;
	// The pipe is being aborted, and urtwn_stop frees the transfer next, so it must not be queued
	// again.
	if (status == CANCELLED || status == NOT_STARTED)
		return;
	if (status == STALLED) {
		// Cleared, and read again: a stall must not end reception.
		usbd_clear_endpoint_stall_async(sc->rx_pipe);
		urtwn_rx_submit(sc);
		return;
	}
	if (status == NORMAL_COMPLETION) {
		uint32_t len;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
		// One transfer can carry several frames. The walk array bounds how many are taken from it.
		struct urtwn_rx_walk walk[URTWN_RX_MAXFRAMES];
		const int n = urtwn_rx_split(d->buf, (int)len, walk, URTWN_RX_MAXFRAMES);
		for (int i = 0; i < n; i++)
			urtwn_rx_frame(sc, d->buf + walk[i].off, walk[i].infosz, walk[i].pktlen);
	}
	urtwn_rx_submit(sc);
}

namespace {

void
urtwn_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct urtwn_tx_data *d = (struct urtwn_tx_data *)priv;
	struct urtwn_softc *sc = d->sc;
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	int s = splnet();
	// The slot goes back first whatever the status, so that a failed transfer does not shrink the
	// pool.
	TAILQ_INSERT_TAIL(&sc->tx_free_list, d, next);
	if (status == CANCELLED || status == NOT_STARTED) {
		splx(s);
		return;
	}
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(d->pipe);
		ifp->if_oerrors++;
		// The slot is free again: the next output may use it.
		ifp->if_flags &= ~IFF_OACTIVE;
		splx(s);
		return;
	}
	ifp->if_opackets++;
	sc->tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	urtwn_start(ifp);
	splx(s);
}

// Chooses the access category: frames other than data go out as voice, data without a QoS field as
// best effort, and QoS data by its traffic identifier.
int
urtwn_ac(const struct ieee80211_frame *wh)
{
	const uint8_t type = wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK;
	if (type != IEEE80211_FC0_TYPE_DATA)
		return WME_AC_VO;
	if (!(wh->i_fc[0] & IEEE80211_FC0_SUBTYPE_QOS))
		return WME_AC_BE;
	return urtwn_tid_ac(urtwn_frame_tid(wh));
}

} // namespace

// Sends until the queues are empty or the slots run out. Management frames go first and in
// whatever state; data waits for RUN. A frame that cannot be sent is dropped and counted, and the
// loop moves on to the next.
void
urtwn_start(struct ifnet *ifp)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	for (;;) {
		if (TAILQ_EMPTY(&sc->tx_free_list)) {
			// urtwn_txeof clears the flag when a slot comes back.
			ifp->if_flags |= IFF_OACTIVE;
			return;
		}
		struct ieee80211_node *ni;
		struct mbuf *m;
		if (ic->ic_mgtq.ifq_head != nullptr) {
			m = IF_DEQUEUE(&ic->ic_mgtq);
			// For a management frame net80211 passes the node in rcvif. The reference is released
			// here once the frame has been sent or dropped.
			ni = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
			m->m_pkthdr.rcvif = nullptr;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN)
				return;
			if ((m = usbwlan_dequeue(ic, &ni, true)) == nullptr)
				return;
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
		const bool prot = (wh->i_fc[1] & IEEE80211_FC1_WEP) != 0;
		if (prot) {
			if (ieee80211_crypto_encap(ic, ni, m) == nullptr) {
				m_freem(m);
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				continue;
			}
			// Encryption may have changed the start of the mbuf, so the header pointer is taken
			// again.
			wh = mtod(m, struct ieee80211_frame *);
		}
		const int len = m->m_pkthdr.len;
		// The 8 spare bytes allow for a descriptor longer than URTWN_TXDESC_LEN; urtwn_tx_desc
		// returns the length it used.
		if (len + URTWN_TXDESC_LEN + 8 > URTWN_TXBUFSZ) {
			m_freem(m);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			continue;
		}
		if (sc->sc_drvbpf != nullptr) {
			struct urtwn_tx_tap *tap = &sc->sc_txtap;
			tap->wt_flags = prot ? 0x04 : 0;
			tap->wt_chan_freq = ic->ic_bss->ni_chan->ic_freq;
			tap->wt_chan_flags = ic->ic_bss->ni_chan->ic_flags;
			bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m);
		}
		struct usb_pipe *pipe = sc->tx_pipe[sc->ac2idx[urtwn_ac(wh)]];
		struct urtwn_tx_data *d = TAILQ_FIRST(&sc->tx_free_list);
		TAILQ_REMOVE(&sc->tx_free_list, d, next);
		// A flat copy of the header and the two bytes after it, where a QoS frame has its control
		// field, since the mbuf chain may split them.
		uint8_t hdr[sizeof(struct ieee80211_frame) + 2];
		m_copydata(m, 0, len < (int)sizeof(hdr) ? len : (int)sizeof(hdr), hdr);
		const int dlen = urtwn_tx_desc(d->buf, hdr, len, ic->ic_curmode == IEEE80211_MODE_11B,
		    (ic->ic_flags & IEEE80211_F_USEPROT) ? (int)ic->ic_protmode : 0);
		m_copydata(m, 0, len, d->buf + dlen);
		// The frame is now in the slot's own buffer, so the mbuf can go before the transfer has
		// run.
		m_freem(m);
		d->pipe = pipe;
		usbd_setup_xfer(d->xfer, pipe, d, d->buf, (uint32_t)(dlen + len),
		    XFER_FORCE_SHORT | XFER_NO_COPY, 5000, urtwn_txeof);
		const usb_status err = usbd_transfer(d->xfer);
		ieee80211_free_node(ni);
		if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
			TAILQ_INSERT_TAIL(&sc->tx_free_list, d, next);
			ifp->if_oerrors++;
			continue;
		}
		// The interface timer fires after a second and leads to urtwn_watchdog, which works on
		// tx_timer; a successful completion sets that back to 0.
		sc->tx_timer = 5;
		ifp->if_timer = 1;
	}
}

namespace {

void
urtwn_watchdog(struct ifnet *ifp)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)ifp->if_softc;
	usbwlan_watchdog(ifp, &sc->sc_ic, &sc->tx_timer);
}

// Restarts an interface that is both up and running so that new settings reach the chip, and does
// nothing to one that is down.
int
urtwn_reinit(struct ifnet *ifp)
{
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
		urtwn_init(ifp);
	return 0;
}

int
urtwn_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFADDR:
		ifp->if_flags |= IFF_UP;
		[[fallthrough]];
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// Only a mismatch calls for action: up but not running starts the chip, running but no
		// longer up stops it and turns the power off.
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_UP:
			urtwn_init(ifp);
			break;
		case IFF_RUNNING:
			urtwn_stop(ifp, 1);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		break;
	case WLAN_SET_CHANNEL:
		error = ieee80211_ioctl(ic, cmd, data);
		// A monitor changing channel only needs the radio retuned. The reset request is cleared so
		// that the full restart below is skipped.
		if (error == ENETRESET && ic->ic_opmode == IEEE80211_M_MONITOR) {
			if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
				urtwn_set_chan(sc, ic->ic_ibss_chan);
			error = 0;
		}
		break;
	default:
		error = ieee80211_ioctl(ic, cmd, data);
		break;
	}
	if (error == ENETRESET)
		error = urtwn_reinit(ifp);
	splx(s);
	return error;
}

int
urtwn_media_change(struct ifnet *ifp)
{
	const int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	return urtwn_reinit(ifp);
}

// Works on a half-filled set too, and may run twice, because pointers are tested and then cleared.
// Freeing a transfer also frees the buffer allocated with it, so buf is merely reset.
void
urtwn_free_lists(struct urtwn_softc *sc)
{
	for (int i = 0; i < URTWN_TX_LIST_COUNT; i++) {
		if (sc->tx_data[i].xfer != nullptr)
			usbd_free_xfer(sc->tx_data[i].xfer);
		sc->tx_data[i].xfer = nullptr;
		sc->tx_data[i].buf = nullptr;
	}
	TAILQ_INIT(&sc->tx_free_list);
	if (sc->rx_data.xfer != nullptr)
		usbd_free_xfer(sc->rx_data.xfer);
	sc->rx_data.xfer = nullptr;
	sc->rx_data.buf = nullptr;
}

int
urtwn_alloc_lists(struct urtwn_softc *sc)
{
	struct urtwn_rx_data *rx = &sc->rx_data;
	rx->sc = sc;
	if ((rx->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr ||
	    (rx->buf = (uint8_t *)usbd_alloc_buffer(rx->xfer, URTWN_RXBUFSZ)) == nullptr) {
		printf("%s: could not allocate %s\n", xname(sc), rx->xfer == nullptr ? "xfer" :
		    "xfer buffer");
		urtwn_free_lists(sc);
		printf("%s: could not allocate Rx buffers\n", xname(sc));
		return ENOMEM;
	}
	TAILQ_INIT(&sc->tx_free_list);
	for (int i = 0; i < URTWN_TX_LIST_COUNT; i++) {
		struct urtwn_tx_data *d = &sc->tx_data[i];
		d->sc = sc;
		if ((d->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr ||
		    (d->buf = (uint8_t *)usbd_alloc_buffer(d->xfer, URTWN_TXBUFSZ)) == nullptr) {
			printf("%s: could not allocate %s\n", xname(sc), d->xfer == nullptr ? "xfer" :
			    "xfer buffer");
			urtwn_free_lists(sc);
			printf("%s: could not allocate Tx buffers\n", xname(sc));
			return ENOMEM;
		}
		TAILQ_INSERT_TAIL(&sc->tx_free_list, d, next);
	}
	return 0;
}

// Wakes the chip in a fixed sequence, waiting at three points: for the autoload to finish, for the
// MAC to power up and for its initialisation. Registers written later depend on this, so a timeout
// ends urtwn_init.
int
urtwn_power_on(struct urtwn_softc *sc)
{
	if (!urtwn_poll(sc, 0x0004, 1, 0x02, 0x02, 1000, 5)) {
		printf("%s: timeout waiting for chip autoload\n", xname(sc));
		return ETIMEDOUT;
	}
	w1(sc, 0x001c, 0x00);
	w1(sc, 0x0011, 0x2b);
	delay(100);
	if (!(r1(sc, 0x0021) & 1)) {
		w1(sc, 0x0021, r1(sc, 0x0021) | 1);
		delay(100);
		w1(sc, 0x0000, r1(sc, 0x0000) & ~1u);
	}
	w2(sc, 0x0004, r2(sc, 0x0004) | 0x0100);
	if (!urtwn_poll(sc, 0x0004, 2, 0x0100, 0, 1000, 5)) {
		printf("%s: timeout waiting for MAC auto ON\n", xname(sc));
		return ETIMEDOUT;
	}
	w2(sc, 0x0004, 0x0812);
	w2(sc, 0x0000, r2(sc, 0x0000) & ~0x0200u);
	w1(sc, 0x0600, r1(sc, 0x0600) & ~0x40u);
	if (!urtwn_poll(sc, 0x0600, 1, 0x80, 0, 200, 5)) {
		printf("%s: timeout waiting for MAC initialization\n", xname(sc));
		return ETIMEDOUT;
	}
	w2(sc, 0x0100, r2(sc, 0x0100) | 0x02ff);
	w1(sc, 0xfe10, 0x19);
	return 0;
}

// Links the 256 buffer pages. Pages 0 to 248 form a list that ends in 0xff; pages 249 to 255 form
// a ring, with 255 pointing back to 249.
int
urtwn_llt_init(struct urtwn_softc *sc)
{
	int error;
	for (uint32_t i = 0; i < 248; i++)
		if ((error = urtwn_llt_write(sc, i, i + 1)) != 0)
			return error;
	if ((error = urtwn_llt_write(sc, 248, 0xff)) != 0)
		return error;
	for (uint32_t i = 249; i < 255; i++)
		if ((error = urtwn_llt_write(sc, i, i + 1)) != 0)
			return error;
	return urtwn_llt_write(sc, 255, 249);
}

// Shares the buffer pages among the transmit queues and sets the border between the two page
// regions.
int
urtwn_dma_init(struct urtwn_softc *sc)
{
	struct urtwn_queues q;
	const int error = urtwn_queue_pages(r2(sc, 0xfe66), &q);
	if (error != 0)
		return error;
	w1(sc, 0x0214, q.npages);
	w4(sc, 0x0200, q.rqpn);
	static const uint16_t kreg_2[] = {0x0424, 0x0425, 0x045d, 0x0114, 0x0209};
	for (uint16_t reg : kreg_2)
		w1(sc, reg, 0xf9);
	// The value 0xf9 written above is page 249, where the ring built by urtwn_llt_init begins; the
	// two must agree. Here the queue map replaces all but the low four bits.
	w2(sc, 0x010c, (r2(sc, 0x010c) & 0x000fu) | q.map);
	w2(sc, 0x0116, 0x27ff);
	w1(sc, 0x0104, 0x11);
	return 0;
}

void
urtwn_mac_init(struct urtwn_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	w1(sc, 0x060f, 4);
	w4(sc, 0x0124, 0xffffffff);
	w4(sc, 0x0120, 0xffffffff);
	// Taken from the interface rather than the ROM, so an address changed by the administrator is
	// the one the chip uses.
	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), IEEE80211_ADDR_LEN);
	urtwn_write_region_1(sc, 0x0610, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	// Bits 16 and 17 here are the low two bits of 0x0102, the field urtwn_set_nettype0_msr writes
	// a byte at a time.
	w4(sc, 0x0100, (r4(sc, 0x0100) & ~(3u << 16)) |
	    (ic->ic_opmode == IEEE80211_M_IBSS ? 1u : 2u) << 16);
	w4(sc, 0x0608, 0x7000600f);
	w4(sc, 0x0620, 0xffffffff);
	w4(sc, 0x0624, 0xffffffff);
	w2(sc, 0x06a0, 0xffff);
	w2(sc, 0x06a2, 0);
	w2(sc, 0x06a4, 0xffff);
	w4(sc, 0x0440, (r4(sc, 0x0440) & 0xfff00000u) | 0x000ffff1u);
	w2(sc, 0x0428, 0x1010);
	w2(sc, 0x042a, 0x3030);
	w2(sc, 0x0428, 0x100a);
	w2(sc, 0x063a, 0x100a);
	w2(sc, 0x0514, 0x100a);
	w2(sc, 0x0516, 0x100a);
	w4(sc, 0x0508, 0x005ea42b);
	w4(sc, 0x050c, 0x0000a44f);
	w4(sc, 0x0504, 0x005ea324);
	w4(sc, 0x0500, 0x002fa226);
	w4(sc, 0x0430, 0);
	w4(sc, 0x0434, 0x10080404);
	w4(sc, 0x0438, 0x04030201);
	w4(sc, 0x043c, 0x08070605);
	w4(sc, 0x0420, r4(sc, 0x0420) | 0x80u);
	w1(sc, 0x0640, 0x40);
	w4(sc, 0x0208, r4(sc, 0x0208) & ~0xfu);
	w1(sc, 0x010c, r1(sc, 0x010c) | 0x04u);
	w1(sc, 0xfe55, r1(sc, 0xfe55) & ~0x08u);
	w1(sc, 0x0280, 0x30);
	w1(sc, 0xfe5b, 4);
	w2(sc, 0x0540, 0x6404);
	w1(sc, 0x0558, 5);
	w1(sc, 0x0559, 2);
	w2(sc, 0x0510, 0x660f);
	w4(sc, 0x0458, 0x99997631);
	w1(sc, 0x051a, 0x16);
	w2(sc, 0x04ca, 0x0708);
	w1(sc, 0x055d, 0xff);
	w1(sc, 0x0550, 0x10);
}

void
urtwn_bb_init(struct urtwn_softc *sc)
{
	for (const auto &row : urtwn_mac.row)
		w1(sc, row.reg, row.val);
	w4(sc, 0x0608, r4(sc, 0x0608) & ~(1u << 11));
	w2(sc, 0x0002, r2(sc, 0x0002) | 0x2003);
	w1(sc, 0x0028, 0x83);
	w1(sc, 0x0029, 0xdb);
	w1(sc, 0x001f, 0x07);
	// A byte write, so the upper half of the register keeps bit 10, which holds the
	// microcontroller running.
	w1(sc, 0x0002, 0x17);
	w1(sc, 0x0022, 0x0f);
	w1(sc, 0x0015, 0xe9);
	w1(sc, 0x0025, 0x80);
	const bool ru = !(sc->chip & URTWN_CHIP_92C) && sc->board_type == 1;
	const int n = ru ? URTWN_BB_88RU_LEN : URTWN_BB_LEN;
	for (int i = 0; i < n; i++) {
		const uint16_t reg = urtwn_bb_reg(i, ru);
		// The serial interface registers keep the chip's own modes.
		if (reg >= 0x0820 && reg <= 0x082c)
			continue;
		w4(sc, reg, urtwn_bb_val(i));
		delay(1);
	}
	// With one transmit and two receive chains, the list written above needs these fields changed
	// to match.
	if (sc->chip & URTWN_CHIP_92C_1T2R) {
		w4(sc, 0x0804, (r4(sc, 0x0804) & ~3u) | 2);
		w4(sc, 0x090c, (r4(sc, 0x090c) & 0xffcfffccu) | 0x00200022u);
		w4(sc, 0x0a04, (r4(sc, 0x0a04) & 0x00ffffffu) | 0x45000000u);
		w4(sc, 0x0c04, (r4(sc, 0x0c04) & ~0xffu) | 0x23);
		w4(sc, 0x0c70, (r4(sc, 0x0c70) & ~0x30u) | 0x10);
		static const uint16_t kreg_3[] = {0x0e74, 0x0e78, 0x0e7c, 0x0e80, 0x0e88};
		for (uint16_t reg : kreg_3)
			w4(sc, reg, (r4(sc, reg) & 0xf3ffffffu) | 0x08000000u);
	}
	// The whole gain table goes through one register; the entry number inside each word tells them
	// apart.
	for (int i = 0; i < URTWN_AGC_LEN; i++) {
		w4(sc, 0x0c78, urtwn_agc_val(i));
		delay(1);
	}
	if (r4(sc, 0x0824) & (1u << 9))
		sc->sc_flags |= URTWN_FLAG_CCK_HIPWR;
}

// Programmes each receive chain's RF part. Two chains share one switch register at 0x0870, so the
// chain's 16-bit half is saved first and put back afterwards; chain 1 uses mask 0xffff0000.
void
urtwn_rf_init(struct urtwn_softc *sc)
{
	for (int i = 0; i < sc->nrxchains; i++) {
		const uint16_t sw = (uint16_t)(0x0870 + 4 * (i / 2));
		const uint32_t mask = 0xffffu << (16 * (i % 2));
		const uint32_t saved = r4(sc, sw) & mask;
		const uint16_t oe = (uint16_t)(0x0860 + 4 * i), hssi = (uint16_t)(0x0824 + 8 * i);
		w4(sc, oe, r4(sc, oe) | 1u << 20);
		delay(1);
		w4(sc, oe, r4(sc, oe) | 1u << 4);
		delay(1);
		w4(sc, hssi, r4(sc, hssi) & ~(1u << 10));
		delay(1);
		w4(sc, hssi, r4(sc, hssi) & ~(1u << 11));
		delay(1);
		const int n = i == 0 ? URTWN_RF0_LEN : URTWN_RF1_LEN;
		for (int k = 0; k < n; k++) {
			uint8_t addr;
			uint32_t val;
			urtwn_rf_entry(i, k, &addr, &val);
			if (addr >= 0xf9 && addr <= 0xfe) {
				(void)tsleep(&sc->rf_chnlbw, 0, "urtwnrf", (hz + 19) / 20);
				continue;
			}
			urtwn_rf_write(sc, i, addr, val);
			delay(1);
		}
		w4(sc, sw, (r4(sc, sw) & ~mask) | saved);
	}
	if ((sc->chip & (URTWN_CHIP_92C | URTWN_CHIP_UMC_A_CUT)) == URTWN_CHIP_UMC_A_CUT) {
		urtwn_rf_write(sc, 0, 0x1a, 0x30255);
		urtwn_rf_write(sc, 0, 0x1b, 0x50a00);
	}
}

// Shuts the chip down roughly from the outside in: transmit queues, radio, baseband, firmware,
// then pins, clocks and supplies. The firmware is asked to stop only if a download had completed.
void
urtwn_power_off(struct urtwn_softc *sc)
{
	w1(sc, 0x0522, 0xff);
	urtwn_rf_write(sc, 0, 0x00, 0);
	w1(sc, 0x0600, 0x40);
	w1(sc, 0x0002, 0x16);
	w1(sc, 0x0002, 0x14);
	if (r1(sc, 0x0080) & 0x02) {
		w1(sc, 0x0080, 0);
		if (sc->sc_flags & URTWN_FLAG_FWREADY) {
			urtwn_fw_reset(sc);
			sc->sc_flags &= ~URTWN_FLAG_FWREADY;
		}
	}
	w1(sc, 0x0003, 0x54);
	w1(sc, 0x0080, 0);
	w2(sc, 0x0008, 0x70a3);
	w1(sc, 0x0028, 0x80);
	w2(sc, 0x0024, 0x880f);
	w1(sc, 0x0000, 0xf9);
	w2(sc, 0x0046, 0);
	const uint32_t g = r4(sc, 0x0044);
	// Copies the low byte into the second and sets the whole third byte, so a reading of
	// 0x00001234 is written back as 0x00ff3434.
	w4(sc, 0x0044, (g & 0xffff00ffu) | 0x00ff0000u | (g & 0xffu) << 8);
	w1(sc, 0x0043, 0);
	const uint16_t v = r2(sc, 0x0042);
	w2(sc, 0x0046, (uint32_t)(v & 0xf80f) | 0x0780 | (uint32_t)(v & 0x000f) << 4);
	w2(sc, 0x004c, 0x8080);
	w2(sc, 0x0008, 0x70a3);
	w1(sc, 0x0001, 0x82);
	w1(sc, 0x0020, 4);
	w1(sc, 0x0021, r1(sc, 0x0021) & ~1u);
	w1(sc, 0x0011, 0x23);
	w2(sc, 0x0004, 0x4802);
	w1(sc, 0x001c, 0x0e);
}

} // namespace

// Starts from a stopped chip. The steps depend on each other: power before page links and queues,
// firmware before baseband and radio, and the radio before rf_chnlbw can be read for
// urtwn_set_chan. A failure after the lists are allocated goes through urtwn_stop, which frees
// them and powers off.
int
urtwn_init(struct ifnet *ifp)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	int error;
	usb_status err;
	urtwn_stop(ifp, 0);
	int s = splsoftnet();
	// Safe to reset the indices only because urtwn_stop has just waited for the queue to drain.
	// The firmware is loaded afresh, so its mailbox counter starts at 0 as well.
	sc->cmdq.queued = sc->cmdq.cur = sc->cmdq.next = 0;
	sc->fwcur = 0;
	splx(s);
	if ((error = urtwn_alloc_lists(sc)) != 0)
		return error;
	if ((error = urtwn_power_on(sc)) != 0 || (error = urtwn_llt_init(sc)) != 0 ||
	    (error = urtwn_dma_init(sc)) != 0)
		goto fail;
	urtwn_mac_init(sc);
	if ((error = urtwn_load_firmware(sc)) != 0)
		goto fail;
	urtwn_bb_init(sc);
	urtwn_rf_init(sc);
	sc->rf_chnlbw[0] = urtwn_rf_read(sc, 0, 0x18);
	sc->rf_chnlbw[1] = urtwn_rf_read(sc, 1, 0x18);
	w4(sc, 0x0800, r4(sc, 0x0800) | 1u << 24);
	w4(sc, 0x0800, r4(sc, 0x0800) | 1u << 25);
	urtwn_cam_init(sc);
	w1(sc, 0x0423, 0xff);
	urtwn_lc_calib(sc);
	w1(sc, 0xfe40, 0xe0);
	w1(sc, 0xfe41, 0x8d);
	w1(sc, 0xfe42, 0x80);
	w4(sc, 0x020c, 0x00fd0320);
	static const uint32_t pa_words[] = {0x0f406u, 0x4f406u, 0x8f406u, 0xcf406u};
	// A clear bit in pa_setting means the chain needs these four writes to RF register 0x15; bit 4
	// guards the register after them in the same way.
	for (int i = 0; i < sc->nrxchains; i++)
		if (!(sc->pa_setting & (1u << i)))
			for (uint32_t v : pa_words)
				urtwn_rf_write(sc, i, 0x15, v);
	if (!(sc->pa_setting & 0x10))
		w1(sc, 0x0016, (r1(sc, 0x0016) & 0x0fu) | 0x90u);
	if (!(sc->chip & (URTWN_CHIP_92C | URTWN_CHIP_92C_1T2R)))
		w4(sc, 0x0878, r4(sc, 0x0878) | 1u << 13);
	w1(sc, 0x0040, r1(sc, 0x0040) & ~0x20u);
	w1(sc, 0x0015, 0xe9);
	ic->ic_bss->ni_chan = ic->ic_ibss_chan;
	urtwn_set_chan(sc, ic->ic_ibss_chan);
	usbd_setup_xfer(sc->rx_data.xfer, sc->rx_pipe, &sc->rx_data, sc->rx_data.buf,
	    URTWN_RXBUFSZ, XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, urtwn_rxeof);
	err = usbd_transfer(sc->rx_data.xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		error = EIO;
		goto fail;
	}
	ifp->if_flags &= ~IFF_OACTIVE;
	// Set before the state change below. That change is only queued, so the function returns
	// before scanning has begun.
	ifp->if_flags |= IFF_RUNNING;
	(void)(*ic->ic_newstate)(ic, ic->ic_opmode == IEEE80211_M_MONITOR ? IEEE80211_S_RUN :
	    IEEE80211_S_SCAN, -1);
	return 0;
fail:
	urtwn_stop(ifp, 1);
	return error;
}

// Moves to INIT, waits for the task to finish, then stops timers, aborts pipes and frees the
// transfers. That order keeps a queued command or a completion from meeting freed buffers. Power
// is cut only when disable is set, since urtwn_init calls this before starting again.
void
urtwn_stop(struct ifnet *ifp, int disable)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	sc->tx_timer = 0;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	int s = splsoftnet();
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	// Sleeps a second at most before looking again. A dying device queues no further commands, so
	// it does not wait.
	while (sc->cmdq.queued > 0 && !sc->sc_dying)
		(void)tsleep(&sc->cmdq, 0, "endtask", hz);
	splx(s);
	// Stopped again after the drain, because the commands that just ran may have armed them.
	callout_stop(&sc->sc_scan_to);
	callout_stop(&sc->sc_calib_to);
	for (int i = 0; i < sc->ntx; i++)
		if (sc->tx_pipe[i] != nullptr)
			usbd_abort_pipe(sc->tx_pipe[i]);
	if (sc->rx_pipe != nullptr)
		usbd_abort_pipe(sc->rx_pipe);
	urtwn_free_lists(sc);
	if (disable)
		urtwn_power_off(sc);
}

namespace {

int
urtwn_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : urtwn_devs)
		if (uaa->vendor == d.ud_vendor && uaa->product == d.ud_product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Null pipes are skipped and closed ones cleared, so this also cleans up after urtwn_open_pipes
// has failed halfway.
void
urtwn_close_pipes(struct urtwn_softc *sc)
{
	if (sc->rx_pipe != nullptr) {
		usbd_abort_pipe(sc->rx_pipe);
		usbd_close_pipe(sc->rx_pipe);
		sc->rx_pipe = nullptr;
	}
	for (int i = 0; i < URTWN_MAX_TX_PIPES; i++)
		if (sc->tx_pipe[i] != nullptr) {
			usbd_abort_pipe(sc->tx_pipe[i]);
			usbd_close_pipe(sc->tx_pipe[i]);
			sc->tx_pipe[i] = nullptr;
		}
}

// Counts the bulk-out endpoints and opens that many from the fixed address list, in order.
// urtwn_ac2idx then spreads the four access categories over them. On failure, pipes already open
// are left for the caller to close.
int
urtwn_open_pipes(struct urtwn_softc *sc)
{
	static const uint8_t epaddr[URTWN_MAX_TX_PIPES] = {0x02, 0x03, 0x05};
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	int ntx = 0;
	for (int i = 0; id != nullptr && i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed != nullptr && UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK &&
		    UE_GET_DIR(ed->bEndpointAddress) != UE_DIR_IN)
			ntx++;
	}
	if (ntx == 0 || ntx > URTWN_MAX_TX_PIPES) {
		aprint_error_dev(sc->sc_dev, "%d: invalid number of Tx bulk pipes\n", ntx);
		return EIO;
	}
	sc->ntx = ntx;
	if (usbd_open_pipe(sc->sc_iface, 0x81, OPEN_EXCLUSIVE, &sc->rx_pipe) != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "could not open Rx bulk pipe\n");
		return EIO;
	}
	for (int i = 0; i < ntx; i++)
		if (usbd_open_pipe(sc->sc_iface, epaddr[i], OPEN_EXCLUSIVE, &sc->tx_pipe[i]) !=
		    NORMAL_COMPLETION) {
			aprint_error_dev(sc->sc_dev, "could not open Tx bulk pipe 0x%02x\n", epaddr[i]);
			return EIO;
		}
	urtwn_ac2idx(ntx, sc->ac2idx);
	aprint_normal_dev(sc->sc_dev, "1 rx pipe, %d tx pipe%s\n", ntx, ntx > 1 ? "s" : "");
	return 0;
}

uint8_t
urtwn_efuse_reader(void *arg, int addr)
{
	return urtwn_efuse_read_1((struct urtwn_softc *)arg, (uint16_t)addr);
}

void
urtwn_read_rom(struct urtwn_softc *sc)
{
	// Three power and clock bits have to be on before the efuse answers; each is written only if
	// it is not already set.
	const uint16_t p = r2(sc, 0x0000);
	if (!(p & 0x8000))
		w2(sc, 0x0000, p | 0x8000);
	const uint16_t c = r2(sc, 0x0002);
	if (!(c & 0x1000))
		w2(sc, 0x0002, c | 0x1000);
	const uint16_t k = r2(sc, 0x0008);
	if ((k & 0x22) != 0x22)
		w2(sc, 0x0008, k | 0x22);
	urtwn_efuse_walk(urtwn_efuse_reader, sc, sc->rom);
	// Read from the raw efuse address, while the fields below come from the decoded ROM image.
	sc->pa_setting = urtwn_efuse_read_1(sc, 0x1fa);
	// One byte holds both: 0x21 gives board type 1 and regulatory 1. Board type 1 on a chip
	// without URTWN_CHIP_92C selects the 88RU tables.
	sc->board_type = sc->rom[URTWN_ROM_RF_OPT1] >> 5;
	sc->regulatory = sc->rom[URTWN_ROM_RF_OPT1] & 7;
	memcpy(sc->sc_ic.ic_myaddr, sc->rom + URTWN_ROM_MACADDR, IEEE80211_ADDR_LEN);
}

void
urtwn_attach(device_t, device_t self, void *aux)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;

	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	// The task and timers are set up before the first step that can fail, because urtwn_detach
	// stops the timers even after a failed attach.
	usb_init_task(&sc->sc_task, urtwn_task, sc);
	callout_init(&sc->sc_scan_to, 0);
	callout_init(&sc->sc_calib_to, 0);
	TAILQ_INIT(&sc->tx_free_list);

	if (usbd_set_config_no(sc->sc_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not set configuration no\n");
		goto fail;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not get interface handle\n");
		goto fail;
	}
	{
		const uint32_t cfg = r4(sc, 0x00f0);
		if (cfg & (1u << 23)) {
			aprint_error_dev(self, "unsupported test chip\n");
			goto fail;
		}
		sc->chip = urtwn_chip_flags(cfg, r4(sc, 0x00ec));
		// Three shapes result: one chain each way, two each way, or, with URTWN_CHIP_92C_1T2R, one
		// to transmit and two to receive.
		sc->nrxchains = (sc->chip & URTWN_CHIP_92C) ? 2 : 1;
		sc->ntxchains = (sc->chip & URTWN_CHIP_92C) && !(sc->chip & URTWN_CHIP_92C_1T2R) ? 2 : 1;
	}
	urtwn_read_rom(sc);
	aprint_normal_dev(self, "MAC/BB RTL%s, RF 6052 %dT%dR, address %s\n",
	    urtwn_chip_name(sc->chip, sc->board_type), sc->ntxchains, sc->nrxchains,
	    ether_sprintf(ic->ic_myaddr));
	if (urtwn_open_pipes(sc) != 0) {
		aprint_error_dev(self, "could not open pipes\n");
		urtwn_close_pipes(sc);
		goto fail;
	}

	ic->ic_ifp = ifp;
	ic->ic_phytype = URTWN_PHYTYPE_OFDM;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = URTWN_CAPS;
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	for (u_int i = 1; i <= 14; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = URTWN_CHAN_FLAGS;
	}
	ifp->if_softc = sc;
	memcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = urtwn_init;
	ifp->if_ioctl = urtwn_ioctl;
	ifp->if_start = urtwn_start;
	ifp->if_watchdog = urtwn_watchdog;
	ifp->if_snd.ifq_maxlen = 256;
	if_attach(ifp);
	ieee80211_ifattach(ic);
	ic->ic_wme.wme_update = urtwn_wme_update;
	// The handler that ieee80211_ifattach installed is saved before it is replaced, since
	// urtwn_newstate_cb ends by calling it.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = urtwn_newstate;
	ieee80211_media_init(ic, urtwn_media_change, ieee80211_media_status);
	// Link type 127 is 802.11 with a radiotap header. The lengths and field maps below describe
	// those headers and stay fixed afterwards.
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	sc->sc_rxtap.wr_ihdr.it_len = sizeof(sc->sc_rxtap);
	sc->sc_rxtap.wr_ihdr.it_present = URTWN_RX_PRESENT;
	sc->sc_txtap.wt_ihdr.it_len = sizeof(sc->sc_txtap);
	sc->sc_txtap.wt_ihdr.it_present = URTWN_TX_PRESENT;
	ieee80211_announce(ic);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	sc->sc_flags |= URTWN_FLAG_ATTACHED;
	return;
// Without URTWN_FLAG_ATTACHED, detach skips the network teardown, and the dying mark keeps new
// work off the task.
fail:
	sc->sc_dying = true;
	aprint_error_dev(self, "attach failed\n");
}

int
urtwn_detach(device_t self, int)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	int s = splsoftnet();
	// Set first, so that urtwn_do_async refuses new commands and urtwn_stop does not wait for a
	// task that is about to be removed.
	sc->sc_dying = true;
	callout_stop(&sc->sc_scan_to);
	callout_stop(&sc->sc_calib_to);
	if (sc->sc_flags & URTWN_FLAG_ATTACHED) {
		usb_rem_task(sc->sc_udev, &sc->sc_task);
		urtwn_stop(ifp, 0);
		ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
		bpf_detach(ifp);
		ieee80211_ifdetach(&sc->sc_ic);
		if_detach(ifp);
		urtwn_close_pipes(sc);
	}
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

// Marks the interface inactive if it was attached. The teardown itself is left to urtwn_detach.
int
urtwn_activate(device_t self, devact_t act)
{
	struct urtwn_softc *sc = (struct urtwn_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if (sc->sc_flags & URTWN_FLAG_ATTACHED)
		if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

} // namespace

// The driver is linked in and attached by configuration: its module has
// nothing to start or stop.
int
if_urtwn_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

// bpf is part of the kernel here, not a module to require.
MODULE(MODULE_CLASS_DRIVER, if_urtwn, nullptr);

// Exported for autoconfiguration, which finds the driver's functions and softc size here.
struct cfattach urtwn_ca = {
	"urtwn", {nullptr, nullptr}, sizeof(struct urtwn_softc), DEV_PRIV_SEPARATE,
	urtwn_match, urtwn_attach, urtwn_detach, urtwn_activate, nullptr, nullptr,
};

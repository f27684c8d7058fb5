// The Prism/WaveLAN-class 802.11b driver's controller access: commands,
// buffer access path 0, records, identification of the card and its
// firmware, and the transmit command machinery of the three-buffer ring.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"

namespace {

// Bounds of the waits: polls and the pause between them (µs).
constexpr int WI_BUSY_POLLS = 500, WI_BUSY_PAUSE = 1000;
// 100000 polls of 5 µs give a command about half a second to finish, the same as 500 busy polls of
// 1 ms; a seek gets about 0.2 s.
constexpr int WI_CMD_POLLS = 100000, WI_CMD_PAUSE = 5;
constexpr int WI_SEEK_POLLS = 100000, WI_SEEK_PAUSE = 2;
constexpr int WI_ALLOC_POLLS = 100000;
constexpr int WI_INIT_TRIES = 5;
// Stored in sc_bap_off when the data port's position is not known, so that the next read or write
// finds a mismatch and seeks first.
constexpr uint16_t WI_BAP_UNKNOWN = 0x4000;
// Transmit buffer sizes on the card.
constexpr int WI_BUFLEN = 2372, WI_SYMBOL_BUFLEN = 1585;

// Card words are little-endian whatever the host.
uint16_t
le16(uint16_t v)
{
	return le16dec(&v);
}

uint16_t
to_le16(uint16_t v)
{
	uint16_t r;
	le16enc(&r, v);
	return r;
}

const char *
xname(struct wi_softc *sc)
{
	return device_xname(sc->sc_dev);
}

struct wi_card_ident {
	uint16_t id;
	const char *name;
	int firm_type;
};

// The search in wi_identify stops at the null name, not at the zero id, so the last entry must
// stay last.
const struct wi_card_ident wi_card_ident[] = {
	{0x0001, "Lucent Technologies, WaveLAN/IEEE", WI_LUCENT},
	{0x0002, "Sony WaveLAN/IEEE", WI_LUCENT},
	{0x0005, "Lucent Embedded WaveLAN/IEEE", WI_LUCENT},
	{0x8000, "RF:PRISM2 MAC:HFA3841", WI_INTERSIL},
	{0x8001, "RF:PRISM2 MAC:HFA3841 CARD:HWB3763 rev.B", WI_INTERSIL},
	{0x8002, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.A", WI_INTERSIL},
	{0x8003, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.B", WI_INTERSIL},
	{0x8004, "RF:PRISM2 MAC:HFA3842 CARD:HFA3842 EVAL", WI_INTERSIL},
	{0x800A, "RF:PRISM2 MAC:HFA3842 CARD:HFA3842 EVAL", WI_INTERSIL},
	{0x8007, "RF:PRISM1 MAC:HFA3841 CARD:HWB1153", WI_INTERSIL},
	{0x8008, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163-SST-flash", WI_INTERSIL},
	{0x8009, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163-SST-flash", WI_INTERSIL},
	{0x800B, "RF:PRISM2.5 MAC:ISL3873B(PCMCIA)", WI_INTERSIL},
	{0x800C, "RF:PRISM2.5 MAC:ISL3873B(PCMCIA)", WI_INTERSIL},
	{0x800D, "RF:PRISM2.5 MAC:ISL3873B(PCMCIA)", WI_INTERSIL},
	{0x8012, "RF:PRISM2.5 MAC:ISL3874A(Mini-PCI)", WI_INTERSIL},
	{0x8013, "RF:PRISM2.5 MAC:ISL3874A(Mini-PCI)", WI_INTERSIL},
	{0x8014, "RF:PRISM2.5 MAC:ISL3874A(Mini-PCI)", WI_INTERSIL},
	{0x8016, "RF:PRISM2.5 MAC:ISL3874A(PCI-bridge)", WI_INTERSIL},
	{0x8017, "RF:PRISM2.5 MAC:ISL3874A(PCI-bridge)", WI_INTERSIL},
	{0x8018, "RF:PRISM2.5 MAC:ISL3874A(PCI-bridge)", WI_INTERSIL},
	{0x801A, "RF:PRISM3 MAC:ISL3871(PCMCIA)", WI_INTERSIL},
	{0x801B, "RF:PRISM3 MAC:ISL3871(PCMCIA)", WI_INTERSIL},
	{0x8021, "RF:PRISM3 MAC:ISL3871(Mini-PCI)", WI_INTERSIL},
	{0x8022, "RF:PRISM3 MAC:ISL3871(Mini-PCI)", WI_INTERSIL},
	{0, nullptr, 0},
};

// An identity record's version: major x 10000 + minor x 100 + variant.
uint32_t
identity_version(const uint16_t ver[4])
{
	// Word 0 holds the component id and is left out. With variant 2, major 1 and minor 1 the
	// result is 10102, which print_version shows as 1.1.2.
	return (uint32_t)le16(ver[2]) * 10000 + (uint32_t)le16(ver[3]) * 100 +
	    le16(ver[1]);
}

void
print_version(uint32_t v)
{
	printf("(%u.%u.%u)", v / 10000, (v % 10000) / 100, v % 100);
}

// Symbol firmware shows itself by an identity string like "V2.10-07":
// a letter, a dot at 2, a dash at 5, a terminator at 8.
bool
symbol_identity(const char s[12], uint32_t *ver)
{
	if ((uint8_t)s[0] <= 0x40 || s[2] != '.' || s[5] != '-' || s[8] != '\0')
		return false;
	// "V2.10-07" gives 20000 + 1000 + 0 + 0 + 7 = 21007, the same scale as identity_version, so
	// print_version shows 2.10.7.
	auto d = [&](int i) { return (uint32_t)(s[i] - '0'); };
	*ver = d(1) * 10000 + d(3) * 1000 + d(4) * 100 + d(6) * 10 + d(7);
	return true;
}

// The firmware family's features and the capabilities it grants.
void
set_features(struct wi_softc *sc)
{
	// The limits below are on the scale of identity_version: 60006 is 6.0.6, 800 is 0.8.0 and
	// 10402 is 1.4.2. The firmware type and station version must therefore be final before this
	// runs.
	const uint32_t v = sc->sc_sta_firmware_ver;
	// The capabilities start afresh here, while sc_flags is only added to and keeps whatever bits
	// it already had.
	sc->sc_caps = IEEE80211_C_AHDEMO;
	switch (sc->sc_firmware_type) {
	case WI_LUCENT:
		sc->sc_flags |= WI_FLAGS_RSSADAPTSTA | WI_FLAGS_HAS_SYSSCALE;
		if (v < 40000)
			sc->sc_flags |= WI_FLAGS_BUG_AUTOINC;
		if (v >= 60000)
			sc->sc_flags |= WI_FLAGS_HAS_MOR;
		sc->sc_caps |= IEEE80211_C_PMGT;
		if (v >= 60006)
			sc->sc_caps |= IEEE80211_C_IBSS | IEEE80211_C_MONITOR;
		sc->sc_ibss_port = 1;
		break;
	case WI_INTERSIL:
		sc->sc_flags |= WI_FLAGS_RSSADAPTSTA | WI_FLAGS_HAS_FRAGTHR |
		    WI_FLAGS_HAS_ROAMING | WI_FLAGS_HAS_SYSSCALE;
		if (v >= 10102)
			sc->sc_flags |= WI_FLAGS_HAS_DBMADJUST;
		sc->sc_caps |= IEEE80211_C_PMGT;
		if (v >= 800) {
			sc->sc_caps |= IEEE80211_C_IBSS | IEEE80211_C_MONITOR;
			// Station firmware 1.4.2 is the one version from 0.8.0 up that is not offered host AP
			// mode.
			if (v != 10402)
				sc->sc_caps |= IEEE80211_C_HOSTAP;
		}
		sc->sc_ibss_port = 0;
		sc->sc_alt_retry = 2;
		break;
	case WI_SYMBOL:
		sc->sc_flags |= WI_FLAGS_RSSADAPTSTA;
		if (v >= 20000)
			sc->sc_caps |= IEEE80211_C_IBSS;
		sc->sc_ibss_port = 4;
		break;
	}
}

} // namespace

// On PCI cards the 16-bit registers lie twice as far apart, so offset 0x08 is read at 0x10.
// Callers pass the undoubled offset on either bus.
uint16_t
wi_csr_read(struct wi_softc *sc, uint16_t off)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, sc->sc_pci ? (bus_size_t)off * 2 : off);
}

void
wi_csr_write(struct wi_softc *sc, uint16_t off, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, sc->sc_pci ? (bus_size_t)off * 2 : off, v);
}

// Issues a command without waiting for its end. The caller must collect the completion event
// later, through wi_cmd_wait or, for transmits, through the interrupt path.
int
wi_cmd_start(struct wi_softc *sc, int cmd, int val)
{
	int i;
	for (i = 0; i < WI_BUSY_POLLS; i++) {
		if (sc->sc_invalid)
			return ENXIO;
		if ((wi_csr_read(sc, WI_COMMAND) & WI_CMD_BUSY) == 0)
			break;
		delay(WI_BUSY_PAUSE);
	}
	if (i == WI_BUSY_POLLS) {
		printf("%s: wi_cmd: busy bit won't clear.\n", xname(sc));
		return ETIMEDOUT;
	}
	wi_csr_write(sc, WI_PARAM0, (uint16_t)val);
	wi_csr_write(sc, WI_PARAM1, 0);
	wi_csr_write(sc, WI_PARAM2, 0);
	// Writing the command register sets the card to work, so the parameters have to be in place
	// before it.
	wi_csr_write(sc, WI_COMMAND, (uint16_t)cmd);
	return 0;
}

int
wi_cmd_wait(struct wi_softc *sc, int cmd, int val)
{
	int i;
	for (i = 0; i < WI_CMD_POLLS; i++) {
		if (sc->sc_invalid)
			return ENXIO;
		if (wi_csr_read(sc, WI_EVENT_STAT) & WI_EV_CMD)
			break;
		delay(WI_CMD_PAUSE);
	}
	// The status is read before the event is acknowledged, since the acknowledgement frees the
	// card to report another command.
	const uint16_t status = wi_csr_read(sc, WI_STATUS);
	if (i == WI_CMD_POLLS) {
		printf("%s: command timed out, cmd=0x%x, arg=0x%x\n", xname(sc), cmd, val);
		return ETIMEDOUT;
	}
	wi_csr_write(sc, WI_EVENT_ACK, WI_EV_CMD);
	if (status & WI_STAT_CMD_RESULT) {
		printf("%s: command failed, cmd=0x%x, arg=0x%x\n", xname(sc), cmd, val);
		return EIO;
	}
	return 0;
}

// Runs one command to its end, polling. The completion event does not say whose it is, so a
// transmit command still under way must be waited for first; otherwise its completion would be
// taken for that of this command.
int
wi_cmd(struct wi_softc *sc, int cmd, int val)
{
	const bool txcmd = sc->sc_txcmds > 0;
	if (txcmd)
		(void)wi_txcmd_wait(sc);
	int error = wi_cmd_start(sc, cmd, val);
	if (error == 0 && cmd == WI_CMD_INI) {
		// The initialise command gets 100 ms before the first poll; the card may have been marked
		// invalid meanwhile, hence the second check.
		delay(100000);
		if (sc->sc_invalid)
			error = ENXIO;
	}
	if (error == 0)
		error = wi_cmd_wait(sc, cmd, val);
	// The accounting for the transmit command collected above waits until now because wi_cmd_intr
	// may start the next queued frame, which would occupy the command register.
	if (txcmd)
		wi_cmd_intr(sc);
	return error;
}

// Points the data port at byte off of the card object id. Writing the offset register starts the
// seek, and the same register then reports busy and error, so the selector is written first.
int
wi_seek_bap(struct wi_softc *sc, int id, int off)
{
	wi_csr_write(sc, WI_SEL0, (uint16_t)id);
	wi_csr_write(sc, WI_OFF0, (uint16_t)off);
	uint16_t status = 0;
	int i;
	for (i = 0; i < WI_SEEK_POLLS; i++) {
		if (sc->sc_invalid)
			return ENXIO;
		status = wi_csr_read(sc, WI_OFF0);
		if ((status & WI_OFF_BUSY) == 0)
			break;
		delay(WI_SEEK_PAUSE);
	}
	if (i == WI_SEEK_POLLS) {
		printf("%s: timeout in wi_seek to %x/%x\n", xname(sc), id, off);
		// After a failed seek the position is uncertain; the saved offset is spoiled so that a
		// later access cannot skip its own seek.
		sc->sc_bap_off = WI_BAP_UNKNOWN;
		return ETIMEDOUT;
	}
	if (status & WI_OFF_ERR) {
		printf("%s: failed in wi_seek to %x/%x\n", xname(sc), id, off);
		sc->sc_bap_off = WI_BAP_UNKNOWN;
		return EIO;
	}
	sc->sc_bap_id = (uint16_t)id;
	sc->sc_bap_off = (uint16_t)off;
	return 0;
}

// Reads through the data port, which moves on by itself after each word. An access that continues
// where the last one ended needs no seek: wi_read_rid reads 4 header bytes at 0, then its data at
// 4 straight away.
int
wi_read_bap(struct wi_softc *sc, int id, int off, void *buf, int buflen)
{
	if (buflen <= 0)
		return 0;
	if (id != sc->sc_bap_id || off != sc->sc_bap_off) {
		const int error = wi_seek_bap(sc, id, off);
		if (error)
			return error;
	}
	uint8_t *p = static_cast<uint8_t *>(buf);
	const int cnt = (buflen + 1) / 2;
	for (int i = 0; i < cnt; i++) {
		const uint16_t w = wi_csr_read(sc, WI_DATA0);
		p[2 * i] = (uint8_t)w;
		// With an odd length the high byte of the last word is dropped, so the buffer is not
		// overrun. Five bytes take three word reads and move the saved offset by 6.
		if (2 * i + 1 < buflen)
			p[2 * i + 1] = (uint8_t)(w >> 8);
	}
	sc->sc_bap_off = (uint16_t)(sc->sc_bap_off + cnt * 2);
	return 0;
}

// Counterpart of wi_read_bap; an odd length is padded with a zero byte. With WI_FLAGS_BUG_AUTOINC
// set, a checked write also puts 4 marker bytes after the data, so the card's buffer needs room
// for them.
int
wi_write_bap(struct wi_softc *sc, int id, int off, const void *buf, int buflen)
{
	if (buflen <= 0)
		return 0;
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	const int cnt = (buflen + 1) / 2;
	// Some firmware loses the data port's auto-increment now and then: a
	// frame write is checked by reading back two marker words, and done
	// again a few times at most.
	for (int tries = 0; tries < WI_AUTOINC_TRIES; tries++) {
		if (id != sc->sc_bap_id || off != sc->sc_bap_off) {
			const int error = wi_seek_bap(sc, id, off);
			if (error)
				return error;
		}
		for (int i = 0; i < cnt; i++) {
			const uint16_t hi = 2 * i + 1 < buflen ? p[2 * i + 1] : 0;
			wi_csr_write(sc, WI_DATA0, (uint16_t)(p[2 * i] | hi << 8));
		}
		sc->sc_bap_off = (uint16_t)(sc->sc_bap_off + cnt * 2);
		// The check applies only to ids whose top four bits are clear; a write to another id
		// returns here even on firmware with the bug.
		if ((sc->sc_flags & WI_FLAGS_BUG_AUTOINC) == 0 || (id & 0xF000) != 0)
			return 0;
		wi_csr_write(sc, WI_DATA0, 0x1234);
		wi_csr_write(sc, WI_DATA0, 0x5678);
		// The saved offset still points just past the data, where the markers begin, because
		// writing them did not advance it.
		const int error = wi_seek_bap(sc, id, sc->sc_bap_off);
		if (error)
			return error;
		// The two reads below move the port without the saved offset following. Marking it unknown
		// makes both a retry and the next caller seek again.
		sc->sc_bap_off = WI_BAP_UNKNOWN;
		const uint16_t a = wi_csr_read(sc, WI_DATA0), b = wi_csr_read(sc, WI_DATA0);
		if (a == 0x1234 && b == 0x5678)
			return 0;
		printf("%s: detect auto increment bug, try again\n", xname(sc));
	}
	return EIO;
}

// Has the card load record rid, then reads it through the data port. On entry *buflenp is the room
// in buf, on success the length of the record's data; a record that is too long gives ENOSPC and
// leaves buf untouched.
int
wi_read_rid(struct wi_softc *sc, int rid, void *buf, int *buflenp)
{
	int error = wi_cmd(sc, WI_CMD_ACCESS, rid);
	if (error)
		return error;
	uint16_t ltbuf[2];
	error = wi_read_bap(sc, rid, 0, ltbuf, sizeof ltbuf);
	if (error)
		return error;
	// The first header word counts the 16-bit words after it, including the record id. A count of
	// 4 thus means 3 data words, or 6 bytes; a count of 0 means the card has no such record.
	const int rlen = le16(ltbuf[0]), got = le16(ltbuf[1]);
	if (rlen == 0)
		return EOPNOTSUPP;
	if (got != rid) {
		printf("%s: record read mismatch, rid=%x, got=%x\n", xname(sc), rid, got);
		return EIO;
	}
	const int len = (rlen - 1) * 2;
	if (*buflenp < len) {
		printf("%s: record buffer is too small, rid=%x, size=%d, len=%d\n", xname(sc), rid,
		    *buflenp, len);
		return ENOSPC;
	}
	*buflenp = len;
	return wi_read_bap(sc, rid, sizeof ltbuf, buf, len);
}

// Reads a record that must be exactly buflen bytes long. A longer one fails with ENOSPC in
// wi_read_rid; a shorter one returns -1, with its bytes already stored in buf.
int
wi_read_xrid(struct wi_softc *sc, int rid, void *buf, int buflen)
{
	int len = buflen;
	const int error = wi_read_rid(sc, rid, buf, &len);
	if (error)
		return error;
	return len < buflen ? -1 : 0;
}

// Writes the header and data through the port first, then commits them with the access command.
// For 2 data bytes the header count is 3 / 2 + 1 = 2: one data word and the id.
int
wi_write_rid(struct wi_softc *sc, int rid, const void *buf, int buflen)
{
	uint16_t ltbuf[2];
	ltbuf[0] = to_le16((uint16_t)((buflen + 1) / 2 + 1));
	ltbuf[1] = to_le16((uint16_t)rid);
	int error = wi_write_bap(sc, rid, 0, ltbuf, sizeof ltbuf);
	if (error == 0)
		error = wi_write_bap(sc, rid, sizeof ltbuf, buf, buflen);
	if (error == 0)
		error = wi_cmd(sc, WI_CMD_ACCESS_WRITE, rid);
	return error;
}

// The record goes out at full size, padded with zeros, and the length word tells how much of it is
// name. A length of 0 is valid, and name is not read then.
int
wi_write_ssid(struct wi_softc *sc, int rid, const uint8_t *name, int len)
{
	if (len < 0 || len > 32)
		return ENOBUFS;
	struct wi_ssid ssid;
	memset(&ssid, 0, sizeof ssid);
	ssid.wi_len = to_le16((uint16_t)len);
	if (len > 0)
		memcpy(ssid.wi_ssid, name, (size_t)len);
	return wi_write_rid(sc, rid, &ssid, sizeof ssid);
}

// Runs the bus's own reset hook if there is one, then tries the initialise command up to five
// times, 20 ms apart. On success interrupts are left masked and old events cleared, so the caller
// has to enable them.
int
wi_reset(struct wi_softc *sc)
{
	if (sc->sc_reset != nullptr)
		sc->sc_reset(sc);
	int error = 0;
	int tries;
	for (tries = 0; tries < WI_INIT_TRIES; tries++) {
		if (sc->sc_invalid)
			return ENXIO;
		delay(20000);
		error = wi_cmd(sc, WI_CMD_INI, 0);
		if (error == 0)
			break;
	}
	if (tries == WI_INIT_TRIES) {
		printf("%s: init failed\n", xname(sc));
		return error;
	}
	wi_csr_write(sc, WI_INT_EN, 0);
	wi_csr_write(sc, WI_EVENT_ACK, 0xFFFF);
	const uint16_t zero = 0;
	(void)wi_write_rid(sc, WI_RID_TICK_TIME, &zero, sizeof zero);
	return 0;
}

// Brings the card up far enough to learn its address, firmware, channels and rates, and returns 0,
// or 1 on failure. The steps depend on one another: the card id picks the firmware type, which
// steers the version reads, and both feed set_features.
int
wi_identify(struct wi_softc *sc, const uint8_t *macaddr)
{
	const int s = splnet();
	wi_csr_write(sc, WI_INT_EN, 0);
	wi_csr_write(sc, WI_EVENT_ACK, 0xFFFF);
	// The command and seek routines give up with ENXIO while sc_invalid is set, so it must be
	// cleared before the reset.
	sc->sc_invalid = 0;
	sc->sc_bap_off = WI_BAP_UNKNOWN;
	if (wi_reset(sc) != 0) {
		sc->sc_invalid = 1;
		splx(s);
		return 1;
	}

	static const uint8_t zeros[6] = {};
	if (wi_read_xrid(sc, WI_RID_MAC_NODE, sc->sc_macaddr, 6) != 0 ||
	    memcmp(sc->sc_macaddr, zeros, 6) == 0) {
		// An unreadable or all-zero address is replaced by the one the caller supplies; without
		// that the attach fails.
		if (macaddr == nullptr) {
			printf(" could not get mac address, attach failed\n");
			splx(s);
			return 1;
		}
		memcpy(sc->sc_macaddr, macaddr, 6);
	}
	printf(" 802.11 address %s\n", ether_sprintf(sc->sc_macaddr));

	uint16_t ver[4];
	memset(ver, 0, sizeof ver);
	(void)wi_read_xrid(sc, WI_RID_CARD_ID, ver, sizeof ver);
	printf("%s: using ", xname(sc));
	const uint16_t id = le16(ver[0]);
	const struct wi_card_ident *ci = wi_card_ident;
	// If the card id could not be read, ver is still zero; id 0 matches no named entry, so the
	// card is treated as an unknown Lucent one.
	while (ci->name != nullptr && ci->id != id)
		ci++;
	if (ci->name != nullptr) {
		printf("%s", ci->name);
		sc->sc_firmware_type = ci->firm_type;
	} else if (id < 0x8000) {
		printf("Unknown Lucent chip");
		sc->sc_firmware_type = WI_LUCENT;
	} else {
		printf("Unknown PRISM2 chip");
		sc->sc_firmware_type = WI_INTERSIL;
	}

	if (sc->sc_firmware_type != WI_LUCENT) {
		memset(ver, 0, sizeof ver);
		(void)wi_read_xrid(sc, WI_RID_PRI_IDENTITY, ver, sizeof ver);
		sc->sc_pri_firmware_ver = identity_version(ver);
	}
	memset(ver, 0, sizeof ver);
	(void)wi_read_xrid(sc, WI_RID_STA_IDENTITY, ver, sizeof ver);
	sc->sc_sta_firmware_ver = identity_version(ver);

	// Symbol cards can pass for Intersil ones with station firmware 1.1.2 or 2.1.2. Only for these
	// two versions is the Symbol identity record tried, and a well-formed string changes both type
	// and version.
	if (sc->sc_firmware_type == WI_INTERSIL &&
	    (sc->sc_sta_firmware_ver == 10102 || sc->sc_sta_firmware_ver == 20102)) {
		char ident[12];
		memset(ident, 0, sizeof ident);
		int len = sizeof ident;
		uint32_t symver;
		if (wi_read_rid(sc, WI_RID_SYMBOL_IDENTITY, ident, &len) == 0 &&
		    symbol_identity(ident, &symver)) {
			sc->sc_firmware_type = WI_SYMBOL;
			sc->sc_sta_firmware_ver = symver;
		}
	}

	printf("\n%s: %s Firmware: ", xname(sc),
	    sc->sc_firmware_type == WI_LUCENT ? "Lucent" :
	    sc->sc_firmware_type == WI_SYMBOL ? "Symbol" : "Intersil");
	if (sc->sc_firmware_type != WI_LUCENT) {
		printf("Primary ");
		print_version(sc->sc_pri_firmware_ver);
		printf(", ");
	}
	printf("Station ");
	print_version(sc->sc_sta_firmware_ver);
	printf("\n");

	set_features(sc);
	sc->sc_dbm_offset = sc->sc_firmware_type == WI_LUCENT ? 149 : 100;
	if (sc->sc_flags & WI_FLAGS_HAS_DBMADJUST) {
		uint16_t val;
		if (wi_read_xrid(sc, WI_RID_DBM_ADJUST, &val, sizeof val) == 0)
			sc->sc_dbm_offset = le16(val);
	}
	uint16_t wep = 0;
	// The word is only tested for zero, so its byte order does not matter.
	if (wi_read_xrid(sc, WI_RID_WEP_AVAIL, &wep, sizeof wep) == 0 && wep != 0)
		sc->sc_caps |= IEEE80211_C_WEP;

	uint16_t chanlist = 0;
	if (wi_read_xrid(sc, WI_RID_CHANNEL_LIST, &chanlist, sizeof chanlist) != 0) {
		printf("%s: using default channel list\n", xname(sc));
		chanlist = 0x1FFF;
	}
	chanlist = le16(chanlist);
	sc->sc_channels = chanlist;
	sc->sc_ibss_chan = 0;
	// Bit ch - 1 stands for channel ch, and the lowest one set becomes the default IBSS channel. A
	// list of 0x0006 allows channels 2 and 3 and picks 2.
	for (int ch = 1; ch <= WI_MAXCHAN; ch++)
		if ((chanlist & (1u << (ch - 1))) && sc->sc_ibss_chan == 0)
			sc->sc_ibss_chan = ch;
	if (sc->sc_ibss_chan == 0) {
		printf("%s: no available channel\n", xname(sc));
		splx(s);
		return 1;
	}
	uint16_t own = 0;
	if (wi_read_xrid(sc, WI_RID_OWN_CHNL, &own, sizeof own) == 0) {
		own = le16(own);
		// The card's own channel replaces that default only if it is in range and in the list; the
		// range test also keeps the shift count valid.
		if (own >= 1 && own <= WI_MAXCHAN && (chanlist & (1u << (own - 1))))
			sc->sc_ibss_chan = own;
	}

	uint8_t ratebuf[10];
	memset(ratebuf, 0, sizeof ratebuf);
	int len = sizeof ratebuf;
	if (wi_read_rid(sc, WI_RID_DATA_RATES, ratebuf, &len) != 0 || len <= 2) {
		printf("%s: no supported rate list\n", xname(sc));
		splx(s);
		return 1;
	}
	int n = ratebuf[0] | ratebuf[1] << 8;
	// The record is a two-byte count followed by the rates. The count is capped by the 8 rates
	// kept and by the bytes received: a count of 12 in a 6-byte record gives 4.
	n = MIN(n, MIN(8, len - 2));
	memcpy(sc->sc_rates, ratebuf + 2, (size_t)n);
	sc->sc_nrates = n;

	sc->sc_max_datalen = 2304;
	sc->sc_rts_thresh = 2347;
	sc->sc_frag_thresh = 2346;
	sc->sc_system_scale = 1;
	sc->sc_roaming_mode = 1;
	sc->sc_cnfauthmode = 1;
	splx(s);
	return 0;
}

// Rates are in units of 500 kb/s, so 11 is 5.5 Mb/s; the mask removes the basic-rate flag in the
// top bit. Any other rate takes the default code, which outside Lucent is 15, the codes 1, 2, 4
// and 8 together.
uint16_t
wi_rate_code(int firmware_type, int rate)
{
	switch (rate & 0x7F) {
	case 2:
		return 1;
	case 4:
		return 2;
	case 11:
		return 4;
	case 22:
		return firmware_type == WI_LUCENT ? 5 : 8;
	default:
		return firmware_type == WI_LUCENT ? 3 : 15;
	}
}

// Starts the transmit command for the buffer at sc_txstart and moves that index on. The frame
// stays counted in sc_txqueued until wi_cmd_intr sees the command finish, and the buffer in
// sc_txstarted until wi_alloc_intr gets one back.
void
wi_push_packet(struct wi_softc *sc)
{
	if (sc->sc_txcmds != 0)
		printf("%s: %d tx cmds pending!!!\n", xname(sc), sc->sc_txcmds);
	const uint16_t fid = sc->sc_txd[sc->sc_txstart];
	if (wi_cmd_start(sc, WI_CMD_TX_RECLAIM, fid) != 0)
		printf("%s: xmit failed\n", xname(sc));
	sc->sc_txcmds++;
	if (++sc->sc_txstarted > WI_NTXBUF)
		printf("%s: too many buffers started\n", xname(sc));
	sc->sc_tx_timer = 5;
	sc->sc_ec.ec_if.if_timer = 1;
	sc->sc_txstart = (sc->sc_txstart + 1) % WI_NTXBUF;
}

// Accounts for one finished transmit command. If frames are still queued the next is started, so
// transmit commands run one after another; if none is left the timer stops and the interface may
// take output again.
void
wi_cmd_intr(struct wi_softc *sc)
{
	if (sc->sc_invalid || sc->sc_txcmds <= 0)
		return;
	sc->sc_txcmds--;
	if (--sc->sc_txqueued == 0) {
		sc->sc_tx_timer = 0;
		sc->sc_ec.ec_if.if_flags &= ~IFF_OACTIVE;
	} else
		wi_push_packet(sc);
}

// Collects the completion of a pending transmit command. If wi_intr_events has already seen the
// event, its bit is cleared in sc_status too, so that the loop there neither acknowledges nor
// counts it a second time.
int
wi_txcmd_wait(struct wi_softc *sc)
{
	if (sc->sc_status & WI_EV_CMD) {
		sc->sc_status &= (uint16_t)~WI_EV_CMD;
		wi_csr_write(sc, WI_EVENT_ACK, WI_EV_CMD);
		return 0;
	}
	return wi_cmd_wait(sc, WI_CMD_TX_RECLAIM, 0);
}

void
wi_alloc_intr(struct wi_softc *sc)
{
	const uint16_t fid = wi_csr_read(sc, WI_ALLOC_FID);
	if (sc->sc_txstarted > 0) {
		sc->sc_txstarted--;
		sc->sc_txalloced++;
		// The id the card hands back need not be the one this slot held before, so it is stored
		// anew each time.
		sc->sc_txd[sc->sc_txalloc] = fid;
		sc->sc_txalloc = (sc->sc_txalloc + 1) % WI_NTXBUF;
		return;
	}
	printf("%s: spurious alloc %x != %x, alloc %d queue %d start %d alloced %d queued %d "
	       "started %d\n",
	    xname(sc), fid, sc->sc_txd[sc->sc_txalloc], sc->sc_txalloc, sc->sc_txqueue,
	    sc->sc_txstart, sc->sc_txalloced, sc->sc_txqueued, sc->sc_txstarted);
}

// The length counts the type word as well, so len - 1 counters follow, starting at byte 4.
// Counters beyond the size of sc_stats are ignored, and a read error keeps the sums made so far.
void
wi_stats_intr(struct wi_softc *sc, uint16_t fid, int len)
{
	const unsigned n = MIN((unsigned)(len - 1), (unsigned)(sizeof sc->sc_stats / sizeof sc->sc_stats[0]));
	for (unsigned i = 0; i < n; i++) {
		uint16_t w = 0;
		if (wi_read_bap(sc, fid, (int)(4 + 2 * i), &w, sizeof w) != 0)
			return;
		w = le16(w);
		if (w > 0x0FFF)
			w = (uint16_t)~w;
		sc->sc_stats[i] += w;
	}
}

// The end of the command only means the request was accepted; the buffer is announced by a
// separate event, polled for about 0.1 s. Its id is read before that event is acknowledged.
int
wi_alloc_fid(struct wi_softc *sc, int len, uint16_t *idp)
{
	if (wi_cmd(sc, WI_CMD_ALLOC_MEM, len) != 0) {
		printf("%s: failed to allocate %d bytes on NIC\n", xname(sc), len);
		return ENOMEM;
	}
	int i;
	for (i = 0; i < WI_ALLOC_POLLS; i++) {
		if (sc->sc_invalid)
			return ENXIO;
		if (wi_csr_read(sc, WI_EVENT_STAT) & WI_EV_ALLOC)
			break;
		delay(1);
	}
	if (i == WI_ALLOC_POLLS) {
		printf("%s: timeout in alloc\n", xname(sc));
		return ETIMEDOUT;
	}
	*idp = wi_csr_read(sc, WI_ALLOC_FID);
	wi_csr_write(sc, WI_EVENT_ACK, WI_EV_ALLOC);
	return 0;
}

// Clears the ring's indices and counters. With allocate false it stops there, leaving no buffer
// counted as free; otherwise it fetches one card buffer for each slot, and on an error those
// already fetched stay counted.
int
wi_txring_alloc(struct wi_softc *sc, bool allocate)
{
	sc->sc_txalloc = sc->sc_txalloced = sc->sc_txqueue = 0;
	sc->sc_txqueued = sc->sc_txstart = sc->sc_txstarted = 0;
	if (!allocate)
		return 0;
	sc->sc_buflen = sc->sc_firmware_type == WI_SYMBOL ? WI_SYMBOL_BUFLEN : WI_BUFLEN;
	for (int i = 0; i < WI_NTXBUF; i++) {
		const int error = wi_alloc_fid(sc, sc->sc_buflen, &sc->sc_txd[i]);
		if (error) {
			printf("%s: tx buffer allocation failed\n", xname(sc));
			return error;
		}
		sc->sc_txalloced++;
	}
	return 0;
}

// Called once a frame has been written to the buffer at sc_txqueue. On an idle ring with all
// indices 0 and 3 free buffers, this leaves 2 free and 1 queued, starts slot 0, and moves
// sc_txstart and sc_txqueue to 1.
void
wi_tx_queued(struct wi_softc *sc)
{
	sc->sc_txalloced--;
	// A frame is started here only if none was queued before; otherwise wi_cmd_intr starts it when
	// its turn comes.
	if (sc->sc_txqueued++ == 0) {
		if (sc->sc_txstart != sc->sc_txqueue)
			printf("%s: ring is desynchronized\n", xname(sc));
		wi_push_packet(sc);
	}
	sc->sc_txqueue = (sc->sc_txqueue + 1) % WI_NTXBUF;
}

// Handles events with the card's interrupts masked, for ten rounds at most, so that a busy card
// cannot hold the processor here for ever. Before the interface exists only buffer returns,
// counters and scan results are dealt with.
int
wi_intr_events(struct wi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const bool has_if = sc->sc_ic.ic_ifp != nullptr;
	wi_csr_write(sc, WI_INT_EN, 0);
	for (int round = 0; round < 10; round++) {
		const uint16_t status = wi_csr_read(sc, WI_EVENT_STAT);
		if ((status & WI_INTRS) == 0)
			break;
		sc->sc_status = status;
		if ((status & WI_EV_RX) && has_if)
			wi_rx_intr(sc);
		if (status & WI_EV_ALLOC)
			wi_alloc_intr(sc);
		if ((status & WI_EV_TX) && has_if)
			wi_tx_intr(sc);
		if ((status & WI_EV_TX_EXC) && has_if)
			wi_tx_ex_intr(sc);
		if (status & WI_EV_INFO) {
			if (has_if) {
				wi_info_intr(sc);
			} else {
				const uint16_t fid = wi_csr_read(sc, WI_INFO_FID);
				uint16_t ltbuf[2] = {};
				if (wi_read_bap(sc, fid, 0, ltbuf, sizeof ltbuf) == 0) {
					const uint16_t type = le16(ltbuf[1]);
					if (type == WI_INFO_COUNTERS)
						wi_stats_intr(sc, fid, le16(ltbuf[0]));
					else if (type == WI_INFO_SCAN_RESULTS ||
					    type == WI_INFO_HOST_SCAN_RESULTS)
						wi_scan_result(sc, fid, le16(ltbuf[0]));
				}
			}
		}
		// Acknowledged only after the handlers have read the ids belonging to the events. It uses
		// sc_sc_status, not the local copy, because a command issued by a handler may have
		// consumed the command event already.
		wi_csr_write(sc, WI_EVENT_ACK, sc->sc_status);
		if (sc->sc_status & WI_EV_CMD)
			wi_cmd_intr(sc);
		// Tried after the returned buffers and the finished command have been accounted for, so
		// that wi_start sees the room they made.
		if (has_if && (ifp->if_flags & IFF_OACTIVE) == 0 &&
		    (sc->sc_flags & WI_FLAGS_OUTRANGE) == 0 && ifp->if_snd.ifq_head != nullptr)
			wi_start(ifp);
		sc->sc_status = 0;
	}
	wi_csr_write(sc, WI_INT_EN, WI_INTRS);
	return 1;
}

int
wi_attach(struct wi_softc *sc, const uint8_t *macaddr)
{
	if (wi_identify(sc, macaddr) != 0)
		return 1;
	wi_attach_if(sc);
	return 0;
}

int
wi_detach(struct wi_softc *sc)
{
	if (!sc->sc_attached)
		return 0;
	// Set before the interface is taken down, so that polling loops entered from there end with
	// ENXIO instead of waiting for a card that may be gone.
	sc->sc_invalid = 1;
	wi_detach_if(sc);
	sc->sc_attached = 0;
	return 0;
}

int
wi_activate(device_t self, devact_t act)
{
	struct wi_softc *sc = static_cast<struct wi_softc *>(device_private(self));
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if (sc->sc_attached)
		if_deactivate(&sc->sc_ec.ec_if);
	sc->sc_invalid = 1;
	return 0;
}

// Returns 0 when the interrupt is not taken. A running interface that is marked down has its card
// masked and all events cleared, and the interrupt counts as handled.
int
wi_intr(void *arg)
{
	struct wi_softc *sc = static_cast<struct wi_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->sc_enabled || sc->sc_invalid || !device_is_active(sc->sc_dev) ||
	    (ifp->if_flags & IFF_RUNNING) == 0)
		return 0;
	if ((ifp->if_flags & IFF_UP) == 0) {
		wi_csr_write(sc, WI_INT_EN, 0);
		wi_csr_write(sc, WI_EVENT_ACK, 0xFFFF);
		return 1;
	}
	return wi_intr_events(sc);
}

int
wi_write_txrate(struct wi_softc *sc, int rate)
{
	const uint16_t code = wi_rate_code(sc->sc_firmware_type, rate);
	// Different rates can share a code: on Lucent every rate without a code of its own gives 3, so
	// a change between two of those writes nothing.
	if (code == sc->sc_tx_rate)
		return 0;
	if (sc->sc_ec.ec_if.if_flags & IFF_DEBUG)
		printf("%s: tx rate %d -> %d (%d)\n", "wi_write_txrate", sc->sc_tx_rate, code, rate);
	sc->sc_tx_rate = code;
	const uint16_t v = to_le16(code);
	return wi_write_rid(sc, WI_RID_TX_RATE, &v, sizeof v);
}

// Returns true if the card's filter cannot hold the list, that is when all is set or there are
// more than 16 addresses; the record is then written as 16 zero addresses.
bool
wi_write_multi_addrs(struct wi_softc *sc, const uint8_t (*addrs)[6], int n, bool all)
{
	constexpr int WI_MULTI_MAX = 16;
	uint8_t buf[WI_MULTI_MAX * 6];
	memset(buf, 0, sizeof buf);
	if (all || n > WI_MULTI_MAX) {
		(void)wi_write_rid(sc, WI_RID_MCAST_LIST, buf, sizeof buf);
		return true;
	}
	for (int i = 0; i < n; i++)
		memcpy(buf + 6 * i, addrs[i], 6);
	(void)wi_write_rid(sc, WI_RID_MCAST_LIST, buf, 6 * n);
	return false;
}

// Writes the encryption settings with the port disabled while it is running. After the first
// failed record the rest are skipped, but the port is enabled again all the same.
int
wi_write_wep_conf(struct wi_softc *sc, const struct wi_wep_conf *c)
{
	auto word = [sc](uint16_t rid, uint16_t v) {
		const uint16_t le = to_le16(v);
		return wi_write_rid(sc, rid, &le, sizeof le);
	};
	int error = 0;
	if (c->running)
		(void)wi_cmd(sc, WI_CMD_DISABLE, 0);
	if (sc->sc_firmware_type == WI_LUCENT) {
		error = word(WI_RID_ENCRYPTION, c->privacy ? 1 : 0);
		if (error == 0)
			error = word(WI_RID_TX_CRYPT_KEY_LUCENT, (uint16_t)c->txkey);
		if (error == 0) {
			// Lucent firmware takes the four keys in one record, each slot being a two-byte length
			// and 14 bytes of key space. Lengths are forced into 0 to 13, so the copy stays within
			// its slot.
			uint8_t keys[4][16];
			memset(keys, 0, sizeof keys);
			for (int i = 0; i < 4; i++) {
				const int len = MIN(MAX(c->keylen[i], 0), 13);
				le16enc(keys[i], (uint16_t)len);
				memcpy(keys[i] + 2, c->key[i], (size_t)len);
			}
			error = wi_write_rid(sc, WI_RID_DEFLT_CRYPT_KEYS, keys, sizeof keys);
		}
	} else {
		uint16_t ctl;
		if (c->privacy) {
			// 802 is version 0.8.2 on the scale of identity_version.
			if (sc->sc_firmware_type == WI_INTERSIL && sc->sc_sta_firmware_ver < 802)
				error = word(WI_RID_PROMISC, 1);
			if (error == 0)
				error = word(WI_RID_CNFAUTHMODE, sc->sc_cnfauthmode);
			// The bits add up: privacy with unencrypted frames dropped, on Intersil firmware in
			// host AP mode, gives 0x13.
			ctl = 0x01;
			if (c->drop_unencrypted)
				ctl |= 0x02;
			if (sc->sc_firmware_type == WI_INTERSIL && c->hostap)
				ctl |= 0x10;
		} else {
			if (error == 0)
				error = word(WI_RID_CNFAUTHMODE, 1);
			ctl = 0x90;
		}
		if (error == 0)
			error = word(WI_RID_P2_ENCRYPTION, ctl);
		if (error == 0)
			error = word(WI_RID_P2_TX_CRYPT_KEY, (uint16_t)c->txkey);
		// The firmware takes the four keys of one length: that of the
		// transmit key, 13 when there is none.
		int len = 13;
		if (c->txkey >= 0 && c->txkey < 4 && !c->txkey_cipher_none)
			len = c->keylen[c->txkey] > 5 ? 13 : 5;
		for (int i = 0; error == 0 && i < 4; i++) {
			uint8_t key[13];
			memset(key, 0, sizeof key);
			// A shorter key is padded with zeros and a longer one cut. If the transmit key has 5
			// bytes, a 13-byte key in another slot is written as its first 5.
			memcpy(key, c->key[i], (size_t)MIN(MAX(c->keylen[i], 0), len));
			error = wi_write_rid(sc, WI_RID_P2_CRYPT_KEY0 + i, key, len);
		}
	}
	if (c->running)
		(void)wi_cmd(sc, WI_CMD_ENABLE, 0);
	if (error == 0)
		sc->sc_flags |= WI_FLAGS_WEP_VALID;
	return error;
}

// Turns a scan result into the sc_aps table. The offset of the first record and the record size
// depend on the firmware type; an unknown type empties the table. Either way sc_scan_timer is
// cleared.
void
wi_scan_result(struct wi_softc *sc, uint16_t fid, int cnt)
{
	int off, szbuf;
	switch (sc->sc_firmware_type) {
	case WI_INTERSIL:
		off = 8;
		szbuf = 62;
		break;
	case WI_SYMBOL:
		off = 4;
		szbuf = 68;
		break;
	case WI_LUCENT:
		off = 4;
		szbuf = 50;
		break;
	default:
		printf("%s: wi_scan_result: unknown firmware type %u\n", xname(sc),
		    (unsigned)sc->sc_firmware_type);
		sc->sc_naps = 0;
		sc->sc_scan_timer = 0;
		return;
	}
	int scanreason = 0;
	if (sc->sc_firmware_type == WI_INTERSIL) {
		uint16_t hdr[2] = {};
		(void)wi_read_bap(sc, fid, 4, hdr, sizeof hdr);
		scanreason = le16(hdr[1]);
	}
	// cnt leaves out the length word itself, so the whole takes 2 * (cnt + 1) bytes. On Intersil a
	// cnt of 65 gives (132 - 8) / 62 = 2 records.
	int naps = (2 * (cnt + 1) - off) / szbuf;
	naps = MAX(0, MIN(naps, WI_MAXAPINFO));
	sc->sc_naps = naps;
	for (int i = 0; i < naps; i++, off += szbuf) {
		uint8_t rec[62];
		// Lucent records are only 50 bytes, so their rate, at byte 60, stays zero from the memset.
		// Of Symbol's 68 bytes the last 6 are not read, and the next record's offset then forces a
		// seek.
		memset(rec, 0, sizeof rec);
		(void)wi_read_bap(sc, fid, off, rec, MIN(szbuf, (int)sizeof rec));
		struct wi_apinfo *ap = &sc->sc_aps[i];
		memset(ap, 0, sizeof *ap);
		ap->scanreason = scanreason;
		ap->channel = le16dec(rec + 0);
		ap->noise = le16dec(rec + 2);
		ap->signal = le16dec(rec + 4);
		ap->quality = ap->signal - ap->noise;
		memcpy(ap->bssid, rec + 6, 6);
		ap->interval = le16dec(rec + 12);
		ap->capinfo = le16dec(rec + 14);
		// The limit of 32 keeps the name within bytes 18 to 49, which lie inside even the shortest
		// record.
		ap->namelen = MIN((int)le16dec(rec + 16), 32);
		memcpy(ap->name, rec + 18, (size_t)ap->namelen);
		ap->rate = le16dec(rec + 60);
	}
	sc->sc_scan_timer = 0;
}

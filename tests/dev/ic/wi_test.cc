// The wi core on the HFA384x model: identification by card and firmware,
// record reads that fail by header, the frame write's read-back check and
// its bound, name records, rate codes, the transmit ring's one
// outstanding command, a spurious allocation and the statistics.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "net80211/ieee80211_var.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/ic/wi_env.h"


KTEST(wi, identification_by_card_and_firmware)
{
	// These three bits are the ones that vary with the firmware in this table, so the check below
	// masks sc_caps with them and leaves bits such as WEP out of the comparison.
	constexpr uint32_t IBSS = IEEE80211_C_IBSS, MON = IEEE80211_C_MONITOR,
			   AP = IEEE80211_C_HOSTAP;
	struct Case {
		int family;
		uint16_t id;
		int major, minor, variant;
		int type;
		// The station version packed as major * 10000 + minor * 100 + variant, so 1.4.2 becomes
		// 10402 and 0.7.9 becomes 709. A recognised Symbol string replaces it with its own digits.
		uint32_t version;
		uint32_t caps;	// of IBSS, monitor, access point
		// Text that the identification must print. Some entries are whole lines and others a
		// fragment, so printed() has to find it anywhere in the captured output.
		const char *line;
	};
	const Case cases[] = {
		{2, 0x800B, 1, 4, 2, WI_INTERSIL, 10402, IBSS | MON,
		    "wi0: using RF:PRISM2.5 MAC:ISL3873B(PCMCIA)\nwi0: Intersil Firmware: "
		    "Primary (1.1.0), Station (1.4.2)\n"},
		{2, 0x8000, 0, 8, 0, WI_INTERSIL, 800, IBSS | MON | AP, "Station (0.8.0)\n"},
		{2, 0x8000, 0, 7, 9, WI_INTERSIL, 709, 0, "Station (0.7.9)\n"},
		// The Symbol identity string turns 1.1.2 and 2.1.2 into Symbol
		// firmware with the version its digits give ("V2.10-07").
		{3, 0x8002, 1, 1, 2, WI_SYMBOL, 21007, IBSS, "Symbol Firmware: "},
		{3, 0x8002, 2, 1, 2, WI_SYMBOL, 21007, IBSS, "Station (2.10.7)\n"},
		{3, 0x8002, 1, 1, 3, WI_INTERSIL, 10103, IBSS | MON | AP, "Intersil Firmware"},
		{2, 0x8002, 2, 1, 2, WI_INTERSIL, 20102, IBSS | MON | AP, "Intersil Firmware"},
		{1, 0x0001, 6, 0, 6, WI_LUCENT, 60006, IBSS | MON,
		    "wi0: using Lucent Technologies, WaveLAN/IEEE\nwi0: Lucent Firmware: "
		    "Station (6.0.6)\n"},
		{1, 0x0001, 6, 0, 5, WI_LUCENT, 60005, 0, "Lucent Firmware"},
		{1, 0x7FFF, 6, 0, 6, WI_LUCENT, 60006, IBSS | MON, "using Unknown Lucent chip\n"},
		{2, 0x8100, 1, 4, 9, WI_INTERSIL, 10409, IBSS | MON | AP, "using Unknown PRISM2 chip\n"},
	};
	// Each card is identified afresh, because type, version and capabilities are all read from the
	// softc afterwards. An id that is not in the chip tables still attaches: only the name in the
	// "using" line falls back to Unknown, while the family goes on deciding the firmware type.
	for (const Case &c : cases) {
		int r;
		struct wi_softc *sc = identified(card_desc(c.family, c.id, c.major, c.minor, c.variant),
		    &r);
		KT_EXPECT_EQ(r, 0);
		KT_EXPECT_EQ(sc->sc_firmware_type, c.type);
		KT_EXPECT_EQ(sc->sc_sta_firmware_ver, c.version);
		KT_EXPECT_EQ(sc->sc_caps & (IBSS | MON | AP), c.caps);
		KT_EXPECT(printed(c.line));
		KT_EXPECT(printed(" 802.11 address 02:00:86:38:40:01\n"));
	}
}

KTEST(wi, features_follow_the_firmware)
{
	int r;
	// Station 3.9.0 packs to 30900, which lies below 4.00.00 and 6.00.00, so the Lucent card has
	// the auto-increment bug and no MOR.
	struct wi_softc *sc = identified(card_desc(1, 0x0001, 3, 9, 0), &r);
	KT_EXPECT(sc->sc_flags & WI_FLAGS_BUG_AUTOINC);
	KT_EXPECT(!(sc->sc_flags & WI_FLAGS_HAS_MOR));
	KT_EXPECT_EQ(sc->sc_dbm_offset, 149);
	KT_EXPECT_EQ(sc->sc_ibss_port, 1);
	sc = identified(card_desc(2, 0x800B, 1, 4, 2), &r);
	KT_EXPECT(sc->sc_flags & WI_FLAGS_HAS_DBMADJUST);
	KT_EXPECT_EQ(sc->sc_alt_retry, 2);
	KT_EXPECT(sc->sc_caps & IEEE80211_C_WEP);
	// The card's own channel (3) is the IBSS channel; four rates.
	KT_EXPECT_EQ(sc->sc_ibss_chan, 3);
	KT_EXPECT_EQ(sc->sc_nrates, 4);
	KT_EXPECT_EQ(sc->sc_rates[3], 22);
}

KTEST(wi, a_symbol_string_of_another_shape_stays_intersil)
{
	// Each string breaks the expected shape in one place: the dot, the dash, the leading letter,
	// and the end, where a ninth character follows the last digit.
	const char *shapes[] = {"V2x10-07", "V2.10x07", "02.10-07", "V2.10-07X"};
	for (const char *s : shapes) {
		struct wi_softc *sc = fresh(card_desc(3, 0x8002, 1, 1, 2));
		// The hook argument packs the record id in the low 16 bits, the byte's index from bit 16
		// and its value from bit 32. Twelve bytes are written, with zeros after the string, so
		// that nothing of the model's own identity string remains behind a shorter one.
		for (int i = 0; i < 12; i++)
			hw_test_hook("wi_rid_byte", WI_RID_SYMBOL_IDENTITY | (int64_t)i << 16 |
				(int64_t)(i < (int)strlen(s) ? (uint8_t)s[i] : 0) << 32);
		capture_on();
		KT_EXPECT_EQ(wi_identify(sc, nullptr), 0);
		capture_off();
		KT_EXPECT_EQ(sc->sc_firmware_type, WI_INTERSIL);
		// A rejected string leaves the version from the station firmware record in place, here
		// 1.1.2 as 10102, and not a half-parsed one.
		KT_EXPECT_EQ(sc->sc_sta_firmware_ver, 10102u);
	}
}

KTEST(wi, attach_fails_without_address_channels_or_rates)
{
	struct Case {
		uint16_t rid;
		const char *line;
	};
	// One needed record is removed per case. The second case reaches the rate list only because
	// fresh() has brought the address record back.
	const Case cases[] = {
		{WI_RID_MAC_NODE, " could not get mac address, attach failed\n"},
		{WI_RID_DATA_RATES, "wi0: no supported rate list\n"},
	};
	for (const Case &c : cases) {
		struct wi_softc *sc = fresh(card_desc(2, 0x800B, 1, 4, 2));
		hw_test_hook("wi_rid_del", c.rid);
		capture_on();
		KT_EXPECT(wi_identify(sc, nullptr) != 0);
		capture_off();
		KT_EXPECT(printed(c.line));
	}
	// No channel list: the default 1-13 serves.
	struct wi_softc *sc = fresh(card_desc(2, 0x800B, 1, 4, 2));
	hw_test_hook("wi_rid_del", WI_RID_CHANNEL_LIST);
	capture_on();
	KT_EXPECT_EQ(wi_identify(sc, nullptr), 0);
	capture_off();
	KT_EXPECT(printed("wi0: using default channel list\n"));
	// Bit n - 1 stands for channel n, so thirteen channels are the low thirteen bits, 0x1FFF.
	KT_EXPECT_EQ(sc->sc_channels, 0x1FFF);
	// The attachment's address stands in for a card that has none.
	sc = fresh(card_desc(2, 0x800B, 1, 4, 2));
	hw_test_hook("wi_rid_del", WI_RID_MAC_NODE);
	// The address goes in as the second argument of wi_identify. The same missing record made the
	// attachment fail above, where that argument was null.
	const uint8_t ea[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	capture_on();
	KT_EXPECT_EQ(wi_identify(sc, ea), 0);
	capture_off();
	KT_EXPECT(printed(" 802.11 address 02:11:22:33:44:55\n"));
}

KTEST(wi, record_reads_that_fail_by_their_header)
{
	struct wi_softc *sc = fresh(card_desc(2, 0x800B, 1, 4, 2));
	// The record's header now carries fc08 while fc07 was asked for. The reader has to compare the
	// two and refuse the data, or it would hand out the contents of some other record.
	hw_test_hook("wi_rid_hdr", WI_RID_MAX_DATALEN | 0xFC08 << 16);
	hw_test_hook("wi_rid_byte", WI_RID_MAX_DATALEN | (int64_t)0x10 << 32);
	uint16_t w;
	int len = sizeof w;
	capture_on();
	KT_EXPECT_EQ(wi_read_rid(sc, WI_RID_MAX_DATALEN, &w, &len), EIO);
	KT_EXPECT(printed("wi0: record read mismatch, rid=fc07, got=fc08\n"));
	hw_test_hook("wi_rid_byte", WI_RID_RTS_THRESH | (int64_t)1 << 32);
	// A record that exists but holds no data gives EOPNOTSUPP, which a caller can tell from the
	// EIO of a failed or mismatched read.
	hw_test_hook("wi_rid_empty", WI_RID_RTS_THRESH);
	KT_EXPECT_EQ(wi_read_rid(sc, WI_RID_RTS_THRESH, &w, &len), EOPNOTSUPP);
	uint8_t small[4];
	// The length is passed by address and gives the room in the buffer, so it is set again for the
	// new one. The rate record has 6 bytes and must be refused before it overruns these 4.
	len = sizeof small;
	KT_EXPECT_EQ(wi_read_rid(sc, WI_RID_DATA_RATES, small, &len), ENOSPC);
	KT_EXPECT(printed("wi0: record buffer is too small, rid=fdc6, size=4, len=6\n"));
	// An unknown record: the read command fails.
	KT_EXPECT_EQ(wi_read_rid(sc, 0xFD99, &w, &len), EIO);
	KT_EXPECT(printed("wi0: command failed, cmd=0x21, arg=0xfd99\n"));
	capture_off();
	// A short one for an exact read.
	KT_EXPECT_EQ(wi_read_xrid(sc, WI_RID_DATA_RATES, small, 4) == 0, false);
	// wi_read_xrid takes only a record of just the size asked for: the 6-byte rate list fails for
	// 4 bytes and for 8 alike.
	uint8_t big[8];
	KT_EXPECT_EQ(wi_read_xrid(sc, WI_RID_DATA_RATES, big, sizeof big), -1);
}

KTEST(wi, frame_writes_are_checked_and_bounded)
{
	struct Case {
		// How many reads the model spoils. The table pairs two spoiled reads with one retry, so 2
		// gives one message and 4 gives two before the write succeeds.
		unsigned bad_reads;
		int error;
		int retries;
	};
	const Case cases[] = {
		{0, 0, 0},
		{2, 0, 1},
		{4, 0, 2},
		// The read-back never matches: five tries, then an error.
		{1000, EIO, 5},
	};
	for (const Case &c : cases) {
		// Station 3.9.0 is a version with the auto-increment bug. The flag checked below is what
		// turns the read-back on, so without it no retry would be seen.
		struct wi_softc *sc = fresh(card_desc(1, 0x0001, 3, 9, 0));
		int r;
		capture_on();
		r = wi_identify(sc, nullptr);
		uint16_t fid = 0;
		KT_EXPECT_EQ(wi_alloc_fid(sc, 2372, &fid), 0);
		KT_EXPECT(sc->sc_flags & WI_FLAGS_BUG_AUTOINC);
		KT_EXPECT_EQ(r, 0);
		// The captured text is emptied after identification and allocation, so that the count
		// below covers the frame write alone.
		console_len = 0;
		console[0] = '\0';
		hw_test_hook("wi_bad_reads", c.bad_reads);
		// Seven bytes make the data end in the middle of a 16-bit word, so the odd last byte is
		// covered too.
		const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
		KT_EXPECT_EQ(wi_write_bap(sc, fid, 60, data, sizeof data), c.error);
		capture_off();
		KT_EXPECT_EQ(count_printed("wi0: detect auto increment bug, try again\n"), c.retries);
		uint8_t back[7];
		// Spoiling is switched off first, so that the comparison shows what the frame buffer holds
		// and not a bad read.
		hw_test_hook("wi_bad_reads", 0);
		if (c.error == 0) {
			KT_EXPECT_EQ(wi_read_bap(sc, fid, 60, back, sizeof back), 0);
			KT_EXPECT_EQ(memcmp(back, data, sizeof data), 0);
		}
	}
	// A record write is not checked.
	struct wi_softc *sc = fresh(card_desc(1, 0x0001, 3, 9, 0));
	int r;
	capture_on();
	r = wi_identify(sc, nullptr);
	// Reads are spoiled on the same kind of card, so a record write that went through the
	// read-back check would end in EIO as the last case above did.
	hw_test_hook("wi_bad_reads", 1000);
	const uint16_t v = 2304;
	KT_EXPECT_EQ(wi_write_rid(sc, WI_RID_MAX_DATALEN, &v, sizeof v), 0);
	capture_off();
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT(!printed("try again"));
}

KTEST(wi, name_records_and_rate_codes)
{
	struct wi_softc *sc = fresh(card_desc(2, 0x800B, 1, 4, 2));
	const uint8_t name[33] = "zorvex";
	// An 802.11 name has at most 32 bytes. One more is refused with ENOBUFS and must not be cut
	// short.
	KT_EXPECT_EQ(wi_write_ssid(sc, WI_RID_DESIRED_SSID, name, 33), ENOBUFS);
	// The model numbers its record writes from zero, so the count taken before a write is the
	// index of that write. The later tests use the same trick.
	const int64_t before = hw_test_hook("wi_writes", 0);
	KT_EXPECT_EQ(wi_write_ssid(sc, WI_RID_DESIRED_SSID, name, 6), 0);
	KT_EXPECT_EQ(hw_test_hook("wi_write_rid", before), WI_RID_DESIRED_SSID);
	// The record has a fixed size whatever the name's length: a 2-byte length and 32 bytes of name
	// are 34 bytes, or 17 words.
	KT_EXPECT_EQ(hw_test_hook("wi_write_len", before), 17);
	KT_EXPECT_EQ(hw_test_hook("wi_write_word", before << 16 | 0), 6);
	// Word hooks take the write's index from bit 16 and the word's index below it. The name's
	// bytes follow the length in order, the first in the low half of the word.
	KT_EXPECT_EQ(hw_test_hook("wi_write_word", before << 16 | 1), 'z' | 'o' << 8);

	struct Case {
		int rate;
		uint16_t lucent, others;
	};
	// Rates count in units of 500 kb/s, so 22 is 11 Mb/s. 0x96 is 22 with the basic-rate bit 0x80,
	// which must be masked off before the lookup. Zero and a rate without a code, such as 12, both
	// give the family's fallback, 3 for Lucent and 15 for the others.
	const Case cases[] = {
		{2, 1, 1}, {4, 2, 2}, {11, 4, 4}, {22, 5, 8}, {0x96, 5, 8}, {0, 3, 15}, {12, 3, 15},
	};
	for (const Case &c : cases) {
		KT_EXPECT_EQ(wi_rate_code(WI_LUCENT, c.rate), c.lucent);
		KT_EXPECT_EQ(wi_rate_code(WI_INTERSIL, c.rate), c.others);
		KT_EXPECT_EQ(wi_rate_code(WI_SYMBOL, c.rate), c.others);
	}
}

KTEST(wi, the_ring_pushes_one_frame_per_completion)
{
	int r;
	struct wi_softc *sc = identified(card_desc(2, 0x800B, 1, 4, 2), &r);
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT_EQ(wi_txring_alloc(sc, true), 0);
	KT_EXPECT_EQ(sc->sc_txalloced, 3);
	// With completions held, the first transmit command stays outstanding, and the frames queued
	// after it have to wait in the ring.
	hw_test_hook("wi_hold", 1);
	capture_on();
	for (int i = 0; i < 3; i++) {
		const uint8_t desc[60] = {};
		// The buffer is looked up through sc_txqueue on every pass, since wi_tx_queued moves that
		// index on. The descriptor is written first, as queueing may start the transmission at
		// once.
		KT_EXPECT_EQ(wi_write_bap(sc, sc->sc_txd[sc->sc_txqueue], 0, desc, sizeof desc), 0);
		wi_tx_queued(sc);
	}
	// Three frames are queued but one has gone to the card: sc_txcmds limits the ring to a single
	// command in flight.
	KT_EXPECT_EQ(hw_test_hook("wi_sent", 0), 1);
	KT_EXPECT_EQ(sc->sc_txqueued, 3);
	KT_EXPECT_EQ(sc->sc_txcmds, 1);
	for (int done = 1; done <= 3; done++) {
		hw_test_hook("wi_complete", 0);
		wi_intr_events(sc);
		// Each completion frees one frame and pushes the next, so the sent count goes 2, 3, 3
		// while the queued count goes 2, 1, 0. The last completion finds nothing more to push.
		KT_EXPECT_EQ(hw_test_hook("wi_sent", 0), done < 3 ? done + 1 : 3);
		KT_EXPECT_EQ(sc->sc_txqueued, 3 - done);
	}
	capture_off();
	// After the ring has drained, the counters are back where they began, with all three buffers
	// allocated, and the watchdog timer is off, so an idle card cannot time out.
	KT_EXPECT_EQ(sc->sc_txqueued, 0);
	KT_EXPECT_EQ(sc->sc_txcmds, 0);
	KT_EXPECT_EQ(sc->sc_txalloced, 3);
	KT_EXPECT_EQ(sc->sc_txstarted, 0);
	KT_EXPECT_EQ(sc->sc_tx_timer, 0);
	KT_EXPECT(!printed("pending"));

	// An allocation event with nothing started changes nothing.
	capture_on();
	// The number 777 belongs to no started frame. The message also shows the three ring indices
	// back at 0, one full lap after three frames. Counting this buffer would raise sc_txalloced
	// above the three that exist.
	hw_test_hook("wi_spurious", 0x0777);
	wi_intr_events(sc);
	capture_off();
	KT_EXPECT(printed("wi0: spurious alloc 777 != "));
	KT_EXPECT(printed(", alloc 0 queue 0 start 0 alloced 3 queued 0 started 0\n"));
	KT_EXPECT_EQ(sc->sc_txalloced, 3);
}

KTEST(wi, statistics_words_count_as_the_card_means)
{
	int r;
	struct wi_softc *sc = identified(card_desc(2, 0x800B, 1, 4, 2), &r);
	KT_EXPECT_EQ(r, 0);
	// The argument holds the first two statistics words. 0xFFFE is taken as a ones' complement
	// count, so it adds 1 and not 65534, while a small word such as 5 adds as it is.
	hw_test_hook("wi_stats", 0xFFFE | 5 << 16);
	wi_intr_events(sc);
	KT_EXPECT_EQ(sc->sc_stats[0], 1u);
	KT_EXPECT_EQ(sc->sc_stats[1], 5u);
	KT_EXPECT_EQ(sc->sc_stats[2], 0u);
}

KTEST(wi, the_multicast_filter_and_the_rate_record)
{
	int r;
	struct wi_softc *sc = identified(card_desc(2, 0x800B, 1, 4, 2), &r);
	KT_EXPECT_EQ(r, 0);
	// Seventeen addresses are one more than the filter record holds, so the table can test both
	// sides of the limit.
	uint8_t addrs[17][6];
	for (int i = 0; i < 17; i++) {
		const uint8_t a[6] = {0x01, 0x00, 0x5e, 0, 0, (uint8_t)(i + 1)};
		memcpy(addrs[i], a, 6);
	}
	struct Case {
		int n;
		bool all;
		bool allmulti;
		int words;
		uint16_t first;
	};
	// Sixteen addresses of 6 bytes fill 48 words. With 17, or when all is asked for, the record is
	// still 48 words but zeroed, and the function returns true. An empty list still writes the
	// record, with length 0, which replaces an earlier filter.
	const Case cases[] = {
		{16, false, false, 48, 0x0001},
		{17, false, true, 48, 0},
		{2, true, true, 48, 0},
		{0, false, false, 0, 0},
	};
	for (const Case &c : cases) {
		const int64_t n = hw_test_hook("wi_writes", 0);
		KT_EXPECT_EQ(wi_write_multi_addrs(sc, addrs, c.n, c.all), c.allmulti);
		KT_EXPECT_EQ(hw_test_hook("wi_write_rid", n), WI_RID_MCAST_LIST);
		KT_EXPECT_EQ(hw_test_hook("wi_write_len", n), c.words);
		if (c.words > 0) {
			KT_EXPECT_EQ(hw_test_hook("wi_write_word", n << 16 | 0), c.first);
			// Word 47 holds the last two bytes of the sixteenth address, 0 and 16. With the low
			// byte first that is 0x1000, which proves that the whole list was copied.
			KT_EXPECT_EQ(hw_test_hook("wi_write_word", n << 16 | 47),
			    c.allmulti ? 0 : 0x1000);
		}
	}
	// 11 Mb/s is code 8 here; the same rate again writes nothing.
	int64_t n = hw_test_hook("wi_writes", 0);
	KT_EXPECT_EQ(wi_write_txrate(sc, 22), 0);
	KT_EXPECT_EQ(hw_test_hook("wi_write_rid", n), WI_RID_TX_RATE);
	KT_EXPECT_EQ(hw_test_hook("wi_write_word", n << 16), 8);
	KT_EXPECT_EQ(wi_write_txrate(sc, 22), 0);
	KT_EXPECT_EQ(hw_test_hook("wi_writes", 0), n + 1);
}

KTEST(wi, wep_records_by_family)
{
	struct Case {
		int family;
		bool privacy;
		int txkey, txlen;
		uint16_t ctl;		// encryption control (Intersil/Symbol)
		// All four key records take the transmit key's length, as the card is given one size for
		// the set. With txkey 0xFFFF no key is selected and the full 13 bytes are written,
		// although each key is 5 long.
		int keybytes;		// each key record's length
	};
	const Case cases[] = {
		{2, true, 0, 5, 0x01, 5},
		{2, true, 1, 13, 0x01, 13},
		{2, true, 0xFFFF, 5, 0x01, 13},
		{2, false, 0, 5, 0x90, 5},
		{3, true, 2, 5, 0x01, 5},
	};
	for (const Case &c : cases) {
		int r;
		struct wi_softc *sc = identified(card_desc(c.family, 0x800B, 1, 4, 2), &r);
		KT_EXPECT_EQ(r, 0);
		struct wi_wep_conf conf;
		memset(&conf, 0, sizeof conf);
		conf.privacy = c.privacy;
		conf.txkey = c.txkey;
		for (int i = 0; i < 4; i++) {
			conf.keylen[i] = c.txlen;
			memset(conf.key[i], 0x30 + i, sizeof conf.key[i]);
		}
		const int64_t n = hw_test_hook("wi_writes", 0);
		KT_EXPECT_EQ(wi_write_wep_conf(sc, &conf), 0);
		KT_EXPECT(sc->sc_flags & WI_FLAGS_WEP_VALID);
		// Authentication mode, control, transmit key, four keys.
		KT_EXPECT_EQ(hw_test_hook("wi_writes", 0), n + 7);
		KT_EXPECT_EQ(hw_test_hook("wi_write_rid", n + 1), WI_RID_P2_ENCRYPTION);
		KT_EXPECT_EQ(hw_test_hook("wi_write_word", (n + 1) << 16), c.ctl);
		for (int k = 0; k < 4; k++) {
			KT_EXPECT_EQ(hw_test_hook("wi_write_rid", n + 3 + k), WI_RID_P2_CRYPT_KEY0 + k);
			// Lengths count in words and odd ones round up, so 5 bytes give 3 words and 13 give 7.
			KT_EXPECT_EQ(hw_test_hook("wi_write_len", n + 3 + k), (c.keybytes + 1) / 2);
		}
	}
	// Lucent: on/off, the transmit key, one 64-byte record of four slots.
	int r;
	struct wi_softc *sc = identified(card_desc(1, 0x0001, 6, 0, 6), &r);
	struct wi_wep_conf conf;
	memset(&conf, 0, sizeof conf);
	conf.privacy = true;
	conf.txkey = 1;
	conf.keylen[1] = 5;
	memcpy(conf.key[1], "abcde", 5);
	const int64_t n = hw_test_hook("wi_writes", 0);
	KT_EXPECT_EQ(wi_write_wep_conf(sc, &conf), 0);
	KT_EXPECT_EQ(hw_test_hook("wi_write_rid", n), WI_RID_ENCRYPTION);
	KT_EXPECT_EQ(hw_test_hook("wi_write_rid", n + 2), WI_RID_DEFLT_CRYPT_KEYS);
	KT_EXPECT_EQ(hw_test_hook("wi_write_len", n + 2), 32);
	// Each slot takes 16 bytes, or 8 words, starting with the key's length. Key 1 therefore begins
	// at word 8 with its length 5, and its first two characters are in word 9.
	KT_EXPECT_EQ(hw_test_hook("wi_write_word", (n + 2) << 16 | 8), 5);
	KT_EXPECT_EQ(hw_test_hook("wi_write_word", (n + 2) << 16 | 9), 'a' | 'b' << 8);
}

KTEST(wi, scan_results_keep_thirty_records_by_family)
{
	struct Case {
		int family;
		int records;
		int kept;
		int rate;
	};
	// The 31-record case goes just one past the limit, and 40 well past it. The empty scan must
	// still count as finished. Records from family 1 carry no rate, so that field has to read 0.
	const Case cases[] = {
		{2, 40, 30, 22},
		{2, 3, 3, 22},
		{3, 40, 30, 22},
		{1, 31, 30, 0},
		{2, 0, 0, 0},
	};
	for (const Case &c : cases) {
		int r;
		// Symbol firmware shows itself only on station 1.1.2.
		struct wi_softc *sc = identified(card_desc(c.family, c.family == 1 ? 0x0001 : 0x8002,
						     1, c.family == 3 ? 1 : 4, 2), &r);
		KT_EXPECT_EQ(r, 0);
		// A running timer is set by hand, so that the zero below shows that the arrival of results
		// stopped it.
		sc->sc_scan_timer = 5;
		hw_test_hook("wi_scan", c.records | (int64_t)c.family << 16);
		wi_intr_events(sc);
		KT_EXPECT_EQ(sc->sc_naps, c.kept);
		KT_EXPECT_EQ(sc->sc_scan_timer, 0);
		if (c.kept == 0)
			continue;
		// The last kept record is checked, as a wrong record size for the family would shift it
		// the most. For 30 kept that is index 29: channel 29 % 13 + 1 = 4, signal 79 and quality
		// 69.
		const struct wi_apinfo *ap = &sc->sc_aps[c.kept - 1];
		KT_EXPECT_EQ(ap->channel, (c.kept - 1) % 13 + 1);
		KT_EXPECT_EQ(ap->signal, 50 + c.kept - 1);
		KT_EXPECT_EQ(ap->quality, 40 + c.kept - 1);
		KT_EXPECT_EQ(ap->bssid[5], c.kept - 1);
		KT_EXPECT_EQ(ap->interval, 100);
		KT_EXPECT_EQ(ap->namelen, 4);
		KT_EXPECT_EQ(memcmp(ap->name, "ap", 2), 0);
		KT_EXPECT_EQ(ap->rate, c.rate);
		KT_EXPECT_EQ(ap->scanreason, c.family == 2 ? 2 : 0);
	}
}

// The card's own channel is the IBSS channel when it is 1-16 and in the
// card's channel list; otherwise the list's first channel serves, and an
// empty list fails the attachment.
KTEST(wi, the_own_channel_serves_for_ibss_only_when_it_is_in_the_channel_list)
{
	const struct {
		// In 0x07fe bits 1 to 10 are set, which means channels 2 to 11. Own channels 1 and 12 lie
		// just outside and fall back to 2, while 11 is kept. Channel 17 has no bit in a 16-bit
		// list, so it falls back to 1 even when every bit is set.
		uint16_t list, own;
		int ibss;
	} cases[] = {
		{0x07fe, 0, 2}, {0x07fe, 1, 2}, {0x07fe, 5, 5}, {0x07fe, 11, 11}, {0x07fe, 12, 2},
		{0xffff, 16, 16}, {0xffff, 17, 1}, {0x8000, 16, 16}, {0x8000, 15, 16}, {0, 3, 0},
	};
	for (const auto &c : cases) {
		struct wi_softc *sc = fresh(card_desc(2, 0x800B, 1, 4, 2));
		// Both records are 16-bit words stored low byte first, so byte i is the value shifted
		// right by 8 * i.
		for (int i = 0; i < 2; i++) {
			hw_test_hook("wi_rid_byte", WI_RID_CHANNEL_LIST | (int64_t)i << 16 |
			    (int64_t)(c.list >> 8 * i & 0xff) << 32);
			hw_test_hook("wi_rid_byte", WI_RID_OWN_CHNL | (int64_t)i << 16 |
			    (int64_t)(c.own >> 8 * i & 0xff) << 32);
		}
		capture_on();
		const int r = wi_identify(sc, nullptr);
		capture_off();
		KT_EXPECT_EQ(r, c.ibss == 0 ? 1 : 0);
		KT_EXPECT_EQ(sc->sc_channels, c.list);
		// On the empty list the channel stays 0, which matches no real channel.
		KT_EXPECT_EQ(sc->sc_ibss_chan, c.ibss);
		if (c.ibss == 0)
			KT_EXPECT(printed("wi0: no available channel\n"));
	}
}

// A card whose initialise command keeps failing is tried five times,
// 20 ms and the command's 100 ms apart, then given up as invalid, said so.
KTEST(wi, an_identify_whose_initialisation_keeps_failing_gives_the_card_up)
{
	struct wi_softc *sc = fresh(card_desc(2, 0x800B, 1, 4, 2));
	hw_test_hook("wi_fail_cmd", WI_CMD_INI);
	// The command count and the clock are taken before the call, so that only this
	// identification's commands and its waiting time are measured.
	const int64_t cmds = hw_test_hook("wi_cmds", 0);
	const uint64_t t0 = hw_clock_ns();
	capture_on();
	const int r = wi_identify(sc, nullptr);
	capture_off();
	const uint64_t ms = (hw_clock_ns() - t0) / 1000000;
	// The failure is lifted before the checks, so that it cannot reach into a later use of the
	// model.
	hw_test_hook("wi_fail_cmd", -1);
	KT_EXPECT_EQ(r, 1);
	KT_EXPECT_EQ(sc->sc_invalid, 1);
	KT_EXPECT(printed("wi0: init failed\n"));
	int inis = 0;
	// The command log is walked and only the initialise commands are counted, since others may
	// stand among them.
	for (int64_t i = cmds; i < hw_test_hook("wi_cmds", 0); i++)
		inis += hw_test_hook("wi_cmd_at", i) == WI_CMD_INI;
	KT_EXPECT_EQ(inis, 5);
	KT_EXPECT_GE(ms, 5u * 120);
	// Five rounds of 120 ms make 600 ms, and the upper bound leaves 100 ms for other delays. A
	// sixth try would exceed it.
	KT_EXPECT_LE(ms, 5u * 120 + 100);
}

// The Symbol identity string's every digit counts at its own place: the
// major version, both minor digits and both variant digits; the string
// starts with a letter ('@' just below 'A' is none). From 2.00.00 on the
// card can make an IBSS.
KTEST(wi, each_digit_of_a_symbol_string_gives_its_place_of_the_version)
{
	static const struct {
		// The digits differ within a string, so a swapped place changes the result: V3.47-29 is 3
		// * 10000 + 47 * 100 + 29 = 34729. V1.99-99 and V2.00-00 sit on the two sides of the IBSS
		// limit. The '@' string is refused, so the record's 1.1.2 remains as Intersil firmware.
		const char *s;
		int type;
		uint32_t version;
		bool ibss;
	} cases[] = {
		{"V3.47-29", WI_SYMBOL, 34729, true}, {"V9.01-90", WI_SYMBOL, 90190, true},
		{"A1.99-08", WI_SYMBOL, 19908, false}, {"V1.99-99", WI_SYMBOL, 19999, false},
		{"V2.00-00", WI_SYMBOL, 20000, true}, {"@2.10-07", WI_INTERSIL, 10102, true},
	};
	for (const auto &c : cases) {
		struct wi_softc *sc = fresh(card_desc(3, 0x8002, 1, 1, 2));
		for (int i = 0; i < 12; i++)
			hw_test_hook("wi_rid_byte", WI_RID_SYMBOL_IDENTITY | (int64_t)i << 16 |
				(int64_t)(i < (int)strlen(c.s) ? (uint8_t)c.s[i] : 0) << 32);
		capture_on();
		KT_EXPECT_EQ(wi_identify(sc, nullptr), 0);
		capture_off();
		KT_EXPECT_EQ(sc->sc_firmware_type, c.type);
		KT_EXPECT_EQ(sc->sc_sta_firmware_ver, c.version);
		KT_EXPECT_EQ((sc->sc_caps & IEEE80211_C_IBSS) != 0, c.ibss);
	}
}

// The features each firmware family's version brings, at each version
// where one begins: Lucent's auto-increment bug below 4.00.00, its MOR
// from 6.00.00, IBSS and monitor from 6.00.06; Intersil's dBm adjustment
// from 1.01.02, IBSS and monitor from 0.08.00, the access point but on
// 1.04.02.
KTEST(wi, each_feature_begins_at_its_firmware_version)
{
	constexpr uint32_t IBSS = IEEE80211_C_IBSS, MON = IEEE80211_C_MONITOR,
			   AP = IEEE80211_C_HOSTAP;
	static const struct {
		int family, major, minor, variant;
		// Flags that must be present and flags that must be absent are listed apart, so a case can
		// leave a flag it does not care about out of both.
		uint32_t flags_set, flags_clear;
		uint32_t caps;	// of IBSS, monitor, access point
	} cases[] = {
		{1, 3, 99, 99, WI_FLAGS_BUG_AUTOINC, WI_FLAGS_HAS_MOR, 0},
		{1, 4, 0, 0, 0, WI_FLAGS_BUG_AUTOINC | WI_FLAGS_HAS_MOR, 0},
		{1, 5, 99, 99, 0, WI_FLAGS_HAS_MOR, 0},
		{1, 6, 0, 0, WI_FLAGS_HAS_MOR, 0, 0},
		{1, 6, 0, 5, WI_FLAGS_HAS_MOR, 0, 0},
		{1, 6, 0, 6, WI_FLAGS_HAS_MOR, 0, IBSS | MON},
		{2, 1, 1, 1, 0, WI_FLAGS_HAS_DBMADJUST, IBSS | MON | AP},
		{2, 1, 1, 2, WI_FLAGS_HAS_DBMADJUST, 0, IBSS | MON | AP},
		{2, 0, 7, 99, 0, WI_FLAGS_HAS_DBMADJUST, 0},
		{2, 0, 8, 0, 0, WI_FLAGS_HAS_DBMADJUST, IBSS | MON | AP},
		{2, 1, 4, 1, WI_FLAGS_HAS_DBMADJUST, 0, IBSS | MON | AP},
		{2, 1, 4, 2, WI_FLAGS_HAS_DBMADJUST, 0, IBSS | MON},
		{2, 1, 4, 3, WI_FLAGS_HAS_DBMADJUST, 0, IBSS | MON | AP},
	};
	for (const auto &c : cases) {
		const uint16_t id = c.family == 1 ? 0x0001 : 0x800B;
		int r;
		struct wi_softc *sc = identified(card_desc(c.family, id, c.major, c.minor, c.variant), &r);
		KT_ASSERT_EQ(r, 0);
		// The packed version is checked first, as the feature limits compare against it: 3.99.99
		// becomes 39999, the last value below 4.00.00.
		KT_EXPECT_EQ(sc->sc_sta_firmware_ver,
		    (uint32_t)(c.major * 10000 + c.minor * 100 + c.variant));
		// Comparing with the whole mask demands every listed flag, where a plain nonzero test
		// would pass with one of them. An empty mask holds for any card.
		KT_EXPECT_EQ(sc->sc_flags & c.flags_set, c.flags_set);
		KT_EXPECT_EQ(sc->sc_flags & c.flags_clear, 0u);
		KT_EXPECT_EQ(sc->sc_caps & (IBSS | MON | AP), c.caps);
	}
}

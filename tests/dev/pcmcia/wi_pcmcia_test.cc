// The wi card's configuration check, its download test, and the firmware
// download on the HFA384x model: a synthetic image
// (header, two code blocks, two plug records) lands where its addresses
// say, the plug record whose id the plug data lacks is skipped, and plug
// data whose length word passes 256 bytes stops the download.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_wi_pcmcia.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/ic/wi_env.h"

namespace {

// The image's header, blocks and records.
size_t
image(uint8_t *b)
{
	const char hdr[] = "T24 TEST IMAGE 2,24 built for the model\x1a";
	size_t n = sizeof hdr - 1;
	memcpy(b, hdr, n);
	auto put = [&](uint32_t v, int bytes) {
		for (int i = 0; i < bytes; i++)
			b[n++] = (uint8_t)(v >> (8 * i));
	};
	// Block at 0x000100, four bytes; block at 0x801000 (bit 23 dropped).
	put(0x000100, 4), put(4, 2), put(0x04030201, 4);
	put(0x801000, 4), put(2, 2), put(0xBEEF, 2);
	// Plug records: id 5 to 0x2000 (4 bytes), id 9 (absent) to 0x3000.
	put(5, 4), put(0x2000, 4), put(4, 4);
	put(9, 4), put(0x3000, 4), put(2, 4);
	return n;
}

// The plug data: records id 7 and id 5, then the end.
const uint16_t plug_words[] = {3, 7, 0x1111, 0x2222, 3, 5, 0xAAAA, 0xBBBB, 0, 0};

} // namespace

void
plug_bytes(uint8_t *b)
{
	for (size_t i = 0; i < sizeof plug_words / sizeof plug_words[0]; i++)
		le16enc(b + 2 * i, plug_words[i]);
}

KTEST(wi_pcmcia, an_image_lands_at_its_addresses_and_skips_absent_plugs)
{
	struct wi_softc *sc = fresh(card_desc(3, 0x8002, 1, 1, 2));
	uint8_t img[128], plug[sizeof plug_words];
	const size_t n = image(img);
	plug_bytes(plug);
	KT_EXPECT_EQ(wi_pcmcia_write_firm(sc, img, n, plug, sizeof plug), 0);
	struct Case {
		uint32_t addr;
		int64_t word;
	};
	const Case cases[] = {
		{0x0100, 0x0201}, {0x0102, 0x0403}, {0x1000, 0xBEEF},
		{0x2000, 0xAAAA}, {0x2002, 0xBBBB}, {0x3000, -1},
	};
	for (const Case &c : cases)
		KT_EXPECT_EQ(hw_test_hook("wi_aux", c.addr), c.word);

	// Without plug data only the code blocks are written.
	sc = fresh(card_desc(3, 0x8002, 1, 1, 2));
	KT_EXPECT_EQ(wi_pcmcia_write_firm(sc, img, n, nullptr, 0), 0);
	KT_EXPECT_EQ(hw_test_hook("wi_aux", 0x1000), 0xBEEF);
	KT_EXPECT_EQ(hw_test_hook("wi_aux", 0x2000), -1);
	// An image cut inside a block or its header is refused.
	const size_t cuts[] = {10, n - 30, n - 13};
	for (size_t cut : cuts)
		KT_EXPECT_EQ(wi_pcmcia_write_firm(sc, img, cut, plug, sizeof plug), EINVAL);
}

KTEST(wi_pcmcia, the_download_opens_the_port_and_takes_the_plug_data)
{
	struct Case {
		uint16_t plug_len;
		int error;
	};
	const Case cases[] = {
		{20, 0},
		// The length word passes the 256-byte plug area.
		{257, EIO},
	};
	for (const Case &c : cases) {
		struct wi_softc *sc = fresh(card_desc(3, 0x8002, 1, 1, 2));
		uint8_t img[128];
		const size_t n = image(img);
		hw_test_hook("wi_eeprom", 0 << 16 | c.plug_len);
		hw_test_hook("wi_eeprom", 1 << 16 | 0);
		for (size_t i = 0; i < sizeof plug_words / sizeof plug_words[0]; i++)
			hw_test_hook("wi_eeprom", (int64_t)(i + 2) << 16 | plug_words[i]);
		capture_on();
		KT_EXPECT_EQ(wi_pcmcia_load_firm(sc, img, n, img, n), c.error);
		capture_off();
		KT_EXPECT_EQ(printed("wi0: couldn't load firmware\n"), c.error != 0);
		KT_EXPECT_EQ(hw_test_hook("wi_aux", 0x2000), c.error ? -1 : 0xAAAA);
		// Two host-control resets, the card left running.
		KT_EXPECT_EQ(hw_test_hook("wi_cor_resets", 0), 2);
		KT_EXPECT_EQ(hw_test_hook("wi_hcr", 0), WI_HCR_RUN);
	}
	// No image at all: nothing to load.
	struct wi_softc *sc = fresh(card_desc(3, 0x8002, 1, 1, 2));
	capture_on();
	KT_EXPECT_EQ(wi_pcmcia_load_firm(sc, nullptr, 0, nullptr, 0), EIO);
	capture_off();
	KT_EXPECT(printed("wi0: couldn't load firmware\n"));
}

KTEST(wi_pcmcia, configuration_entries_the_card_runs_with)
{
	struct Case {
		int iftype, num_iospace;
		uint32_t length;
		int num_memspace;
		int error;
	};
	const Case cases[] = {
		{PCMCIA_IFTYPE_IO, 1, 64, 0, 0},
		{PCMCIA_IFTYPE_IO, 1, 128, 0, 0},
		// Memory spaces are dropped, not refused.
		{PCMCIA_IFTYPE_IO, 1, 64, 1, 0},
		{PCMCIA_IFTYPE_IO, 2, 64, 0, EINVAL},
		{PCMCIA_IFTYPE_IO, 1, 32, 0, EINVAL},
		{PCMCIA_IFTYPE_IO, 0, 0, 0, EINVAL},
		{PCMCIA_IFTYPE_MEMORY, 1, 64, 0, EINVAL},
	};
	for (const Case &c : cases) {
		struct pcmcia_config_entry cfe;
		memset(&cfe, 0, sizeof cfe);
		cfe.iftype = c.iftype;
		cfe.num_iospace = c.num_iospace;
		cfe.iospace[0].length = c.length;
		cfe.iospace[1].length = c.length;
		cfe.num_memspace = c.num_memspace;
		KT_EXPECT_EQ(wi_pcmcia_validate_config(&cfe), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(cfe.num_memspace, 0);
	}
}

KTEST(wi_pcmcia, which_cards_take_the_download)
{
	struct Case {
		int32_t vendor, product;
		uint16_t cor;
		bool symbol;
	};
	const Case cases[] = {
		{0x026C, 0x0001, 0x00, true},
		{0x0089, 0x0001, 0x41, true},
		// An Intel card whose option register reads otherwise is ordinary.
		{0x0089, 0x0001, 0x40, false},
		{0x0089, 0x0001, 0x00, false},
		{0x0089, 0x0002, 0x41, false},
		{0x0274, 0x1612, 0x41, false},
	};
	for (const Case &c : cases)
		KT_EXPECT_EQ(wi_pcmcia_symbol_cf(c.vendor, c.product, c.cor), c.symbol);
}

// The card-state dump on the chip model: its frame and register lines, the
// sequencer lists walked from the scratch heads, a looping list cut at 256
// entries, and the chip left as the dump found it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

namespace {

struct ahc_softc sc;

int
count_entries(const char *line, const char *prefix)
{
	int n = 0;
	for (const char *p = line + strlen(prefix); *p; p++)
		n += *p == ' ';
	return n;
}

void
link(u_int slot, u_int next, u_int tag)
{
	ahc_outb(&sc, SCBPTR, (uint8_t)slot);
	ahc_outb(&sc, SCB_NEXT, (uint8_t)next);
	ahc_outb(&sc, SCB_TAG, (uint8_t)tag);
}

} // namespace

KTEST(aic7xxx_dump, looping_lists_print_at_most_256_entries)
{
	mem_fixture_init();
	ahc_env_softc(&sc);
	sc.scb_data = (struct scb_data *)malloc(sizeof(*sc.scb_data), M_DEVBUF, M_NOWAIT | M_ZERO);
	KT_ASSERT(sc.scb_data != nullptr);
	sc.scb_data->maxhscbs = 4;
	SLIST_INIT(&sc.scb_data->free_scbs);
	// Waiting: 1 -> 2 -> 1 ...; disconnected: 0 alone; free: 3 -> 3 ...
	link(0, SCB_LIST_NULL, 0x10);
	link(1, 2, 0x11);
	link(2, 1, 0x12);
	link(3, 3, 0x13);
	ahc_outb(&sc, WAITING_SCBH, 1);
	ahc_outb(&sc, DISCONNECTED_SCBH, 0);
	ahc_outb(&sc, FREE_SCBH, 3);
	ahc_outb(&sc, LASTPHASE, P_BUSFREE);
	ahc_outb(&sc, SCBPTR, 2);
	ahc_unpause(&sc);

	ahc_env_console_start();
	ahc_dump_card_state(&sc);
	const char *out = ahc_env_console();
	KT_EXPECT(strstr(out, ">>>>>>>>>>>>>>>>>> Dump Card State Begins <<<<<<<<<<<<<<<<<\n"
			      "ahc0: Dumping Card State while idle, at SEQADDR 0x") != nullptr);
	KT_EXPECT(strstr(out, "Card was paused") == nullptr);
	KT_EXPECT(strstr(out, "\n<<<<<<<<<<<<<<<<< Dump Card State Ends >>>>>>>>>>>>>>>>>>\n") != nullptr);
	char line[4096];
	KT_ASSERT(ahc_env_console_line("Waiting Queue entries: ", line, sizeof(line)) != nullptr);
	KT_EXPECT_EQ(count_entries(line, "Waiting Queue entries: "), 256);
	KT_EXPECT(strncmp(line, "Waiting Queue entries: 1:17 2:18 1:17 ", 38) == 0);
	KT_ASSERT(ahc_env_console_line("Disconnected Queue entries: ", line, sizeof(line)) != nullptr);
	KT_EXPECT_STREQ(line, "Disconnected Queue entries: 0:16 ");
	KT_ASSERT(ahc_env_console_line("Sequencer Free SCB List: ", line, sizeof(line)) != nullptr);
	KT_EXPECT_EQ(count_entries(line, "Sequencer Free SCB List: "), 256);
	KT_EXPECT(strstr(out, "SCB_TAG[0x13]") != nullptr);
	// Left running, with the slot pointer it had.
	KT_EXPECT(!ahc_is_paused(&sc));
	KT_EXPECT_EQ(ahc_inb(&sc, SCBPTR), 2);

	// Dumped while paused: said so, and left paused.
	ahc_pause(&sc);
	ahc_env_console_start();
	ahc_dump_card_state(&sc);
	KT_EXPECT(strstr(ahc_env_console(), "Card was paused\n") != nullptr);
	KT_EXPECT(ahc_is_paused(&sc));
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

KTEST(aic7xxx_dump, scb_print_shows_the_hardware_image_and_each_segment)
{
	mem_fixture_init();
	static struct hardware_scb h;
	static struct ahc_dma_seg sg[2];
	static struct scb s;
	memset(&h, 0, sizeof(h));
	h.control = 0x40;
	h.scsiid = 0x07;
	h.lun = 1;
	h.cdb_len = 6;
	h.tag = 0x2a;
	const uint8_t cdb[12] = {0x28, 0, 0x12, 0x34, 0, 0, 0, 0, 0x08, 0, 0, 0xab};
	memcpy(h.shared_data.cdb, cdb, sizeof(cdb));
	h.dataptr = 0x1000;
	h.datacnt = 0x200;
	h.sgptr = 0x5001;
	// The second segment's address has a high byte (bits 24-30 of its length
	// word) and is the last (bit 31).
	sg[0].addr = 0x1000;
	sg[0].len = 0x100;
	sg[1].addr = 0x2000;
	sg[1].len = 0x83000100;
	s.hscb = &h;
	s.sg_list = sg;
	s.sg_count = 2;
	ahc_env_console_start();
	ahc_print_scb(&s);
	const char *out = ahc_env_console();
	KT_EXPECT(strncmp(out, "scb:", 4) == 0);
	const char *rest = strstr(out, " control:");
	KT_ASSERT(rest != nullptr);
	KT_EXPECT_STREQ(rest, " control:0x40 scsiid:0x7 lun:1 cdb_len:6\n"
			      "Shared Data: 0x28000x120x34000000000x800000xab"
			      "        dataptr:0x1000 datacnt:0x200 sgptr:0x5001 tag:0x2a\n"
			      "sg[0] - Addr 0x01000 : Length 256\n"
			      "sg[1] - Addr 0x32000 : Length 256\n");
}

// Event counters and their export record.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/evcnt.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

// Serves as the copy routine that evcnt_export is handed for moving bytes out. The source comes
// first, the reverse of memcpy, and 0 means success.
int
copy_plain(const void *from, void *to, size_t len)
{
	memcpy(to, from, len);
	return 0;
}

struct evcnt ev_a, ev_b, ev_c;
uint8_t buf[256] __aligned(8);

} // namespace

KTEST(mem_evcnt, eight_and_five_character_names_export_a_48_byte_record)
{
	mem_fixture_init();
	evcnt_attach_dynamic(&ev_a, EVCNT_TYPE_INTR, nullptr, "mvsoctmr", "clock");
	// Eight different bytes, so that the comparison with head proves the count is stored least
	// significant byte first.
	ev_a.ev_count = 0x1122334455667788ULL;

	// The filler makes bytes that the export leaves alone visible afterwards.
	memset(buf, 0xee, sizeof(buf));
	size_t len = sizeof(buf);
	KT_ASSERT_EQ(evcnt_export(EVCNT_TYPE_INTR, 0, buf, &len, copy_plain), 0);
	KT_EXPECT_EQ(len, 48u);
	static const uint8_t head[] = {
		0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
	};
	KT_EXPECT_EQ(memcmp(buf, head, 8), 0);
	uint64_t addr, parent;
	memcpy(&addr, buf + 8, 8);
	memcpy(&parent, buf + 16, 8);
	KT_EXPECT_EQ(addr, (uint64_t)(uintptr_t)&ev_a);
	KT_EXPECT_EQ(parent, 0u);
	KT_EXPECT_EQ(buf[24], 1);	// type
	KT_EXPECT_EQ(buf[25], 8);	// group length
	KT_EXPECT_EQ(buf[26], 5);	// name length
	KT_EXPECT_EQ(buf[27], 6);	// 6 x 8 bytes
	// The strings follow 28 fixed bytes and each keeps its NUL: 28 + 9 + 6 is 43, which rounds up
	// to 48.
	KT_EXPECT_EQ(memcmp(buf + 28, "mvsoctmr\0clock\0", 15), 0);
	// 43 bytes written, the padding is not.
	for (int i = 43; i < 48; i++)
		KT_EXPECT_EQ(buf[i], 0xee);
	evcnt_detach(&ev_a);
}

KTEST(mem_evcnt, size_query_filters_and_short_buffers)
{
	mem_fixture_init();
	evcnt_attach_dynamic(&ev_a, EVCNT_TYPE_TRAP, nullptr, "cpu0", "undef");
	evcnt_attach_dynamic(&ev_b, EVCNT_TYPE_TRAP, &ev_a, "cpu0", "abort");
	evcnt_attach_dynamic(&ev_c, EVCNT_TYPE_TRAP, nullptr, "cpu0", "swi");
	ev_a.ev_count = 1;
	ev_c.ev_count = 3;

	size_t len = 0;
	KT_EXPECT_EQ(evcnt_export(EVCNT_TYPE_TRAP, 0, nullptr, &len, copy_plain), 0);
	// Each record needs 37 or 39 bytes and rounds up to 40; a query without a buffer adds 1024 to
	// the sum.
	KT_EXPECT_EQ(len, 3 * 40u + 1024);
	KT_EXPECT_EQ(evcnt_export(EVCNT_TYPE_TRAP, 1, nullptr, &len, copy_plain), 0);
	KT_EXPECT_EQ(len, 2 * 40u + 1024);	// ev_b counts nothing

	// Room for one record: one is written, the full size reported.
	memset(buf, 0, sizeof(buf));
	// 50 bytes hold one 40-byte record but not two.
	len = 50;
	KT_EXPECT_EQ(evcnt_export(EVCNT_TYPE_TRAP, 0, buf, &len, copy_plain), 0);
	KT_EXPECT_EQ(len, 120u);
	KT_EXPECT_EQ(memcmp(buf + 28, "cpu0\0undef", 11), 0);
	KT_EXPECT_EQ(buf[40], 0);

	// An unknown type and an unknown filter value are refused even when only the size is asked
	// for.
	KT_EXPECT_EQ(evcnt_export(3, 0, nullptr, &len, copy_plain), EINVAL);
	KT_EXPECT_EQ(evcnt_export(EVCNT_TYPE_ANY, 2, nullptr, &len, copy_plain), EINVAL);
}

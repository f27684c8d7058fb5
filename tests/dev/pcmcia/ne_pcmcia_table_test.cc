// The NE2000 card table's matching rule: codes first, then the first two
// version strings, and either way the function number.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_ne_pcmcia.h"
#include "tests/runner/ktest.h"

namespace {

// The first row that takes the card, or -1.
int
first_row(int32_t vendor, int32_t product, const char *s1, const char *s2, int fct)
{
	struct pcmcia_card card = {};
	card.manufacturer = vendor;
	card.product = product;
	card.cis1_info[0] = const_cast<char *>(s1);
	card.cis1_info[1] = const_cast<char *>(s2);
	for (int i = 0; i < NE2000_NDEVS; i++)
		if (ne2000_match(&card, fct, i) != nullptr)
			return i;
	return -1;
}

} // namespace

KTEST(ne_pcmcia, the_table_by_codes_strings_and_function)
{
	struct {
		int32_t vendor, product;
		const char *s1, *s2;
		int fct, row;
	} cases[] = {
		{0x890F, 0x0100, nullptr, nullptr, 0, 0},
		{0x01BF, 0x2328, nullptr, nullptr, 0, 71},
		{0x0149, 0xC1AB, nullptr, nullptr, 0, 22},
		{-1, -1, "PMX   ", "PE-200", 0, 5},
		{-1, -1, "PCMCIA", "Ethernet", 0, 2},
		// Codes that match a row are decided by its function number, even
		// when the strings would match another row.
		{0x890F, 0x0100, "PMX   ", "PE-200", 1, -1},
		{-1, -1, "PMX   ", "PE-200", 1, -1},
		// Unknown codes fall to the strings.
		{0x1234, 0x5678, "D-Link", "DE-650", 0, 32},
		// A row with a vendor and no product takes no card.
		{0x0105, -1, nullptr, nullptr, 0, -1},
		{0x0105, 0x0001, nullptr, nullptr, 0, -1},
		// Both strings must be present and equal.
		{-1, -1, "PMX   ", nullptr, 0, -1},
		{-1, -1, "PMX", "PE-200", 0, -1},
	};
	for (const auto &c : cases) {
		printf("case %x/%x %s/%s fct %d\n", (unsigned)c.vendor, (unsigned)c.product,
		    c.s1 ? c.s1 : "-", c.s2 ? c.s2 : "-", c.fct);
		KT_EXPECT_EQ(first_row(c.vendor, c.product, c.s1, c.s2, c.fct), c.row);
	}
	// Rows 22, 23 and 29 carry the same codes.
	struct pcmcia_card card = {};
	card.manufacturer = 0x0149;
	card.product = 0xC1AB;
	int rows = 0;
	for (int i = 0; i < NE2000_NDEVS; i++)
		if (ne2000_match(&card, 0, i) != nullptr)
			rows |= i == 22 ? 1 : i == 23 ? 2 : i == 29 ? 4 : 8;
	KT_EXPECT_EQ(rows, 7);
	KT_EXPECT(ne2000_match(&card, 0, NE2000_NDEVS) == nullptr);
	KT_EXPECT(ne2000_match(&card, 0, -1) == nullptr);
}

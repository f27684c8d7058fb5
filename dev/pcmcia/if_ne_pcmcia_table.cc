// The NE2000 card table and its matching rule.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_ne_pcmcia.h"

namespace {

// The row macros fill the four cis_info slots. ne2000_match compares slots 0 and 1 and no others,
// so the third string that S3 takes is kept in the row but has no say in whether the row matches.
#define S(a, b) {a, b, nullptr, nullptr}
#define S3(a, b, c) {a, b, c, nullptr}
// A row built with this has null strings, which the string rule in ne2000_match rejects, so such a
// row can match by its two numbers alone.
#define NOS {nullptr, nullptr, nullptr, nullptr}
#define NONE (-1)
// The first byte 0xFF is what marks a row as having no vendor prefix to check; the two zeros after
// it carry nothing.
#define NOPFX {0xFF, 0x00, 0x00}
constexpr int DL = NE2000DVF_DL10019, AX = NE2000DVF_AX88190;

// Several rows may describe the same card, and the row argument of ne2000_match lets a caller go
// on to the next one. The numbers 0x0149 and 0xC1AB stand in three rows: one with the DL flag, one
// with AX, and one with neither but with a vendor prefix. The strings "PMX   " and "PE-200" stand
// in two, first with an address offset of 0x7F0 and then with -1. Keep such rows apart when
// editing, since they differ in how the card is to be treated.
const struct ne2000dev ne2000devs_table[] = {
	{0x890F, 0x0100, NOS, 0, -1, {0x00, 0xA0, 0x0C}, 0},
	{0x890F, 0x1090, NOS, 0, -1, {0x00, 0x90, 0xCC}, AX},
	{NONE, NONE, S3("PCMCIA", "Ethernet", "A"), 0, -1, {0x00, 0x48, 0x54}, 0},
	{NONE, NONE, S("AmbiCom Inc", "AMB8002T"), 0, -1, {0x00, 0x10, 0x7A}, 0},
	{NONE, NONE, S("AmbiCom,Inc.", "Fast Ethernet PC Card(AMB8110)"), 0, -1,
	    {0x00, 0x10, 0x7A}, AX},
	{NONE, NONE, S("PMX   ", "PE-200"), 0, 0x7F0, {0x00, 0x20, 0xE0}, 0},
	{NONE, NONE, S("PMX   ", "PE-200"), 0, -1, {0x00, 0x20, 0xE0}, 0},
	{NONE, NONE, S("PCMCIA", "UE2212"), 0, 0xFF0, {0x00, 0x00, 0xE8}, 0},
	{NONE, NONE, S("D-Link", "DE-660"), 0, -1, {0x00, 0x80, 0xC8}, 0},
	{NONE, NONE, S("D-Link", "DE-660+"), 0, -1, {0x00, 0x80, 0xC8}, 0},
	{NONE, NONE, S("RPTI LTD.", "EP400"), 0, 0x110, {0x00, 0x40, 0x95}, 0},
	{NONE, NONE, S("RPTI", "EP401 Ethernet NE2000 Compatible"), 0, -1, {0x00, 0x40, 0x95}, 0},
	{NONE, NONE, S("ACCTON", "EN2212"), 0, 0xFF0, {0x00, 0x00, 0xE8}, 0},
	{NONE, NONE, S("ACCTON", "EN2216-PCMCIA-ETHERNET"), 0, -1, {0x00, 0x00, 0xE8}, 0},
	{NONE, NONE, S("Ethernet", "Adapter"), 0, -1, {0x00, 0xE0, 0x98}, 0},
	{NONE, NONE, S("SVEC", "FD605 PCMCIA EtherNet Card"), 0, 0x7F0, {0x00, 0xC0, 0x6C}, 0},
	{NONE, NONE, S3("Seiko Epson Corp.", "Ethernet", "P/N: EEN10B Rev. 00"), 0, 0xFF0,
	    {0x00, 0x00, 0x48}, 0},
	{NONE, NONE, S3("TAMARACK", "Ethernet", "A"), 0, -1, {0x00, 0x00, 0x00}, 0},
	{NONE, NONE, S("CNet", "CN40BC Ethernet"), 0, -1, {0x00, 0x80, 0xAD}, 0},
	{NONE, NONE, S3("PCMCIA", "PCMCIA-ETHERNET-CARD", "UE2216"), 0, -1, {0x00, 0x40, 0x95}, 0},
	{0x00A4, 0x0002, NOS, 0, 0xFF0, NOPFX, 0},
	{0x0149, 0x0265, NOS, 0, -1, {0x00, 0x80, 0xC8}, 0},
	{0x0149, 0xC1AB, NOS, 0, -1, NOPFX, DL},
	{0x0149, 0xC1AB, NOS, 0, -1, NOPFX, AX},
	{NONE, NONE, S("ASIX", "AX88190"), 0, -1, {0x00, 0x04, 0x1C}, AX},
	{0x0149, 0x0230, NOS, 0, -1, NOPFX, DL},
	{0x0149, 0x4530, NOS, 0, -1, NOPFX, DL},
	{NONE, NONE, S("D-Link", "DFE-670TXD"), 0, -1, NOPFX, DL},
	{NONE, NONE, S("MELCO", "LPC2-TX"), 0, -1, {0x00, 0x40, 0x26}, DL},
	{0x0149, 0xC1AB, NOS, 0, -1, {0x00, 0x80, 0xC8}, 0},
	{0x0149, 0x021B, NOS, 0, 0x120, {0x20, 0x04, 0x49}, 0},
	{NONE, NONE, S("LINKSYS", "E-CARD"), 0, -1, {0x00, 0x80, 0xC8}, 0},
	{NONE, NONE, S("D-Link", "DE-650"), 0, 0x40, {0x00, 0x80, 0xC8}, 0},
	{0x01BF, 0x2216, NOS, 0, -1, NOPFX, 0},
	{0x0149, 0x0230, NOS, 0, -1, {0x00, 0xA0, 0xB0}, DL},
	{NONE, NONE, S3("I-O DATA", "PCLA", "ETHERNET"), 0, 0xFF0, {0x00, 0xA0, 0xB0}, 0},
	{0x0194, 0x002D, NOS, 0, 0x110, {0x00, 0x80, 0x19}, 0},
	{0x0194, 0x002F, NOS, 0, -1, {0x00, 0x80, 0x19}, 0},
	{NONE, NONE, S("corega K.K.", "corega Ether CF-TD LAN Card"), 0, -1, {0x00, 0x00, 0xF4}, 0},
	{NONE, NONE, S("corega K.K.", "corega Ether PCC-T"), 0, -1, {0x00, 0x00, 0xF4}, 0},
	{NONE, NONE, S("corega K.K.", "corega Ether PCC-TD"), 0, -1, {0x00, 0x00, 0xF4}, 0},
	{NONE, NONE, S("corega K.K.", "corega Ether PCC-TL"), 0, -1, {0x00, 0x00, 0xF4}, 0},
	{NONE, NONE, S("corega K.K.", "corega EtherII PCC-T"), 0, -1, {0x00, 0x00, 0xF4}, 0},
	{NONE, NONE, S("corega K.K.", "corega EtherII PCC-TD"), 0, -1, {0x00, 0x00, 0xF4}, 0},
	{NONE, NONE, S("corega K.K.", "corega FastEther PCC-TX"), 0, -1, {0x00, 0x00, 0xF4}, DL},
	{NONE, NONE, S("corega", "FEther PCC-TXF"), 0, -1, {0x00, 0x90, 0x99}, DL},
	{NONE, NONE, S("corega K.K.", "corega FEther PCC-TXD"), 0, -1, {0x00, 0x90, 0x99}, 0},
	{NONE, NONE, S("corega K.K.", "corega FEtherII PCC-TXD"), 0, -1, {0x00, 0x90, 0x99}, AX},
	{NONE, NONE, S3("corega K.K.", "(CG-LAPCCTXD)", "(HardwareFirmwareVer.)"), 0, -1,
	    {0x00, 0x90, 0x99}, 0},
	{0x8A01, 0x0100, NOS, 0, 0x1C0, NOPFX, 0},
	{0x0108, 0x8022, NOS, 0, 0x1C0, {0x00, 0xE0, 0x29}, 0},
	{NONE, NONE, S("SMC", "8041TX-10/100-PC-Card-V2"), 0, -1, {0x00, 0x04, 0xE2}, 0},
	{0x0104, 0x0000, NOS, 0, -1, {0x00, 0xC0, 0x1B}, 0},
	{0x0104, 0x0075, NOS, 0, -1, {0x00, 0xC0, 0x1B}, 0},
	{0x0104, 0x0145, NOS, 0, -1, {0x00, 0xE0, 0x98}, DL},
	{0x0104, 0x000D, NOS, 0, -1, {0x00, 0xC0, 0x1B}, 0},
	{0x0186, 0x0100, NOS, 0, -1, {0x00, 0xC0, 0xF0}, 0},
	{0x0105, NONE, NOS, 0, -1, {0x00, 0x10, 0xA4}, 0},
	{0x8A01, 0xC1AB, NOS, 0, -1, NOPFX, AX},
	{0x026F, 0x0307, NOS, 0, -1, {0x00, 0x07, 0x40}, 0},
	{0x026F, 0x030A, NOS, 0, -1, {0x00, 0x07, 0x40}, 0},
	{0x026F, 0x0309, NOS, 0, -1, {0x00, 0x40, 0xFA}, AX},
	{NONE, NONE, S("PCMCIA", "LNT-10TN"), 0, -1, {0x00, 0x00, 0x00}, 0},
	{NONE, NONE, S3("CF", "10Base-Ethernet", "1.0"), 0, -1, {0x00, 0x00, 0x00}, 0},
	{NONE, NONE, S3("NDC", "Ethernet", "A"), 0, -1, {0x00, 0x80, 0xC6}, 0},
	{0x021B, 0x0202, NOS, 0, -1, {0x00, 0x40, 0x26}, AX},
	{0xC00B, 0x3300, NOS, 0, 0xB8, {0x08, 0x00, 0x42}, 0},
	{0x0149, 0x0411, NOS, 0, -1, {0x00, 0x40, 0xF4}, 0},
	{NONE, NONE, S("DYNALINK", "L10C"), 0, -1, {0x00, 0x00, 0x00}, 0},
	{0xC00F, 0x0002, NOS, 0, 0xFF0, {0x00, 0x00, 0xF4}, 0},
	{0xC020, 0x0001, NOS, 0, -1, {0x00, 0x40, 0xB4}, 0},
	{0x01BF, 0x2328, NOS, 0, -1, {0x00, 0x30, 0xBD}, AX},
};
// ne2000_match checks its row number against NE2000_NDEVS, not against the array, so the two have
// to agree. Adding or removing a row without changing the constant in the header stops the build
// here.
static_assert(sizeof(ne2000devs_table) / sizeof(ne2000devs_table[0]) == NE2000_NDEVS);

#undef S
#undef S3
#undef NOS
#undef NONE
#undef NOPFX

} // namespace

// The table itself is local to this file and is reached from outside through this pointer. A const
// object at namespace scope would be local too, but the extern declaration in the header gives it
// external linkage.
const struct ne2000dev *const ne2000devs = ne2000devs_table;

// Two rules are tried in turn: the manufacturer and product numbers, then the first two strings.
// The first rule that fits settles the answer by the function number. For a card 0x0149/0x0265,
// the row with those numbers is returned for function 0, while function 1 gets null without the
// strings being looked at.
const struct ne2000dev *
ne2000_match(const struct pcmcia_card *card, int fct, int row)
{
	// A row below 0 or from 72 upwards gives null, the same answer as a row that does not match,
	// so null alone does not tell a caller that the table has ended.
	if (row < 0 || row >= NE2000_NDEVS)
		return nullptr;
	const struct ne2000dev *ne = &ne2000devs_table[row];
	// The tests against the invalid values keep a card that lacks a number from matching on it,
	// whatever the row holds, and a row marked NONE included. Both numbers have to agree; one
	// alone is not enough.
	if (card->manufacturer != PCMCIA_VENDOR_INVALID && card->manufacturer == ne->manufacturer &&
	    card->product != PCMCIA_PRODUCT_INVALID && card->product == ne->product)
		return ne->function == fct ? ne : nullptr;
	// The null tests must come before strcmp, which may not be given a null pointer. The
	// comparison is exact, in letter case and spaces: "PMX   " needs its three trailing spaces,
	// and "corega" does not match "corega K.K.".
	if (card->cis1_info[0] != nullptr && card->cis1_info[1] != nullptr &&
	    ne->cis_info[0] != nullptr && ne->cis_info[1] != nullptr &&
	    strcmp(card->cis1_info[0], ne->cis_info[0]) == 0 &&
	    strcmp(card->cis1_info[1], ne->cis_info[1]) == 0)
		return ne->function == fct ? ne : nullptr;
	return nullptr;
}


// Cards whose own CIS is wrong: fixed function and entry descriptions
// that replace what they declare.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// Swaps the function list of certain cards for fixed descriptions. Constant functions and entries
// are paired up in the rows of pcmcia_cis_quirks; pcmcia_check_cis_quirks tests each row with
// applies and hangs kmem copies of the matching ones on the card. The match uses the ids and
// strings stored by pcmcia_read_cis, so that has to run first. The rest of the card record stays
// as it was read.
struct pcmcia_cis_quirk {
	int32_t		 manufacturer, product;
	const char	*cis1_info[4];
	const struct pcmcia_function *pf;
	const struct pcmcia_config_entry *cfe;
};

// Members not set here stay zero, the entry list head included, so a copy needs SIMPLEQ_INIT
// before entries are added.
constexpr struct pcmcia_function
quirk_function(int number, int type, int last, uint32_t base, uint32_t mask)
{
	struct pcmcia_function pf{};
	pf.number = number;
	pf.function = type;
	pf.last_config_index = last;
	pf.ccr_base = base;
	pf.ccr_mask = mask;
	return pf;
}

constexpr struct pcmcia_config_entry
quirk_entry(int number, uint32_t flags, uint32_t length, uint32_t start, uint32_t iomask,
    uint16_t irqmask)
{
	struct pcmcia_config_entry c{};
	c.number = number;
	c.flags = flags;
	c.iftype = PCMCIA_IFTYPE_IO;
	c.num_iospace = 1;
	c.iospace[0].length = length;
	c.iospace[0].start = start;
	c.iomask = iomask;
	c.irqmask = irqmask;
	return c;
}

const struct pcmcia_function pcmcia_3cxem556_func0 =
    quirk_function(0, PCMCIA_FUNCTION_NETWORK, 7, 0x800, 0x63);
// The flags use the bit order listed in pcmcia_print_cis: 0x130 is io8, io16 and irqlevel. The
// iomask of 4 matches the window, as 1 << 4 is 0x10.
const struct pcmcia_config_entry pcmcia_3cxem556_func0_cfe0 =
    quirk_entry(7, 0x130, 0x10, 0, 4, 0xFFFF);
const struct pcmcia_function pcmcia_3cxem556_func1 =
    quirk_function(1, PCMCIA_FUNCTION_SERIAL, 39, 0x900, 0x63);
const struct pcmcia_config_entry pcmcia_3cxem556_func1_cfe0 =
    quirk_entry(39, 0x110, 8, 0, 3, 0xFFFF);
const struct pcmcia_function pcmcia_3ccfem556bi_func0 =
    quirk_function(0, PCMCIA_FUNCTION_NETWORK, 7, 0x1000, 0x267);
const struct pcmcia_config_entry pcmcia_3ccfem556bi_func0_cfe0 =
    quirk_entry(7, 0x130, 0x20, 0, 5, 0);
const struct pcmcia_function pcmcia_3ccfem556bi_func1 =
    quirk_function(1, PCMCIA_FUNCTION_SERIAL, 39, 0x1100, 0x277);
const struct pcmcia_config_entry pcmcia_3ccfem556bi_func1_cfe0 =
    quirk_entry(39, 0x110, 8, 0, 3, 0xFFFF);
const struct pcmcia_function pcmcia_sveclancard_func0 =
    quirk_function(0, PCMCIA_FUNCTION_NETWORK, 1, 0x100, 0x1);
// Bit n of the interrupt mask is line n, so 0xDEB8 allows 3, 4, 5, 7, 9, 10, 11, 12, 14 and 15.
const struct pcmcia_config_entry pcmcia_sveclancard_func0_cfe0 =
    quirk_entry(1, 0x02F, 0x20, 0x300, 5, 0xDEB8);
const struct pcmcia_function pcmcia_ndc_nd5100_func0 =
    quirk_function(0, PCMCIA_FUNCTION_NETWORK, 35, 0x3F8, 0x3);
const struct pcmcia_config_entry pcmcia_ndc_nd5100_func0_cfe0 =
    quirk_entry(32, 0x121, 0x20, 0x300, 5, 0xDEB8);
const struct pcmcia_function pcmcia_emtac_a2424i_func0 =
    quirk_function(0, PCMCIA_FUNCTION_NETWORK, 33, 0x3E0, 0x1);
const struct pcmcia_config_entry pcmcia_emtac_a2424i_func0_cfe0 =
    quirk_entry(33, 0x1A0, 0x40, 0x100, 6, 0xFFFF);
const struct pcmcia_function pcmcia_fujitsu_j181_func0 =
    quirk_function(0, PCMCIA_FUNCTION_NETWORK, 33, 0xFE0, 0xF);
// Here iomask and window length differ: ten address lines span 0x400 ports, while the window is
// 0x20 long. Neither field is derived from the other.
const struct pcmcia_config_entry pcmcia_fujitsu_j181_func0_cfe0 =
    quirk_entry(12, 0x1B5, 0x20, 0x140, 10, 0xFFFF);
const struct pcmcia_function pcmcia_necinfrontia_ax420n_func0 =
    quirk_function(0, PCMCIA_FUNCTION_SERIAL, 56, 0x200, 0x1F);
const struct pcmcia_config_entry pcmcia_necinfrontia_ax420n_func0_cfe0 =
    quirk_entry(37, 0xB12, 8, 0x3F8, 10, 0x86BC);

constexpr int32_t NONE = -1;

// Rows that share a function must be adjacent, since the loop compares only with the last function
// it copied. Two matching rows with different functions, as for product 0x0035, give the card two
// functions.
const struct pcmcia_cis_quirk pcmcia_cis_quirks[] = {
	{0x0101, 0x0035, {}, &pcmcia_3cxem556_func0, &pcmcia_3cxem556_func0_cfe0},
	{0x0101, 0x0035, {}, &pcmcia_3cxem556_func1, &pcmcia_3cxem556_func1_cfe0},
	{0x0101, 0x003D, {}, &pcmcia_3cxem556_func0, &pcmcia_3cxem556_func0_cfe0},
	{0x0101, 0x003D, {}, &pcmcia_3cxem556_func1, &pcmcia_3cxem556_func1_cfe0},
	{0x0101, 0x0556, {}, &pcmcia_3ccfem556bi_func0, &pcmcia_3ccfem556bi_func0_cfe0},
	{0x0101, 0x0556, {}, &pcmcia_3ccfem556bi_func1, &pcmcia_3ccfem556bi_func1_cfe0},
	{NONE, NONE, {"SVEC", "FD605 PCMCIA EtherNet Card", nullptr, nullptr},
	    &pcmcia_sveclancard_func0, &pcmcia_sveclancard_func0_cfe0},
	{NONE, NONE, {"NDC", "Ethernet", "A", nullptr}, &pcmcia_ndc_nd5100_func0,
	    &pcmcia_ndc_nd5100_func0_cfe0},
	{0xC250, 0x0002, {}, &pcmcia_emtac_a2424i_func0, &pcmcia_emtac_a2424i_func0_cfe0},
	{NONE, NONE, {"PCMCIA MBH10302", "01", nullptr, nullptr}, &pcmcia_fujitsu_j181_func0,
	    &pcmcia_fujitsu_j181_func0_cfe0},
	{0x0288, 0x1B01, {}, &pcmcia_necinfrontia_ax420n_func0,
	    &pcmcia_necinfrontia_ax420n_func0_cfe0},
};

// A row matches by both ids, or else by the first two version strings. Ids still at the invalid
// markers set by pcmcia_read_cis never match, and rows without strings can match by id alone.
bool
applies(const struct pcmcia_cis_quirk *q, const struct pcmcia_card *card)
{
	if (card->manufacturer != PCMCIA_VENDOR_INVALID &&
	    card->product != PCMCIA_PRODUCT_INVALID && q->manufacturer == card->manufacturer &&
	    q->product == card->product)
		return true;
	return card->cis1_info[0] != nullptr && card->cis1_info[1] != nullptr &&
	    q->cis1_info[0] != nullptr && q->cis1_info[1] != nullptr &&
	    strcmp(q->cis1_info[0], card->cis1_info[0]) == 0 &&
	    strcmp(q->cis1_info[1], card->cis1_info[1]) == 0;
}

} // namespace

void
pcmcia_check_cis_quirks(struct pcmcia_softc *sc)
{
	struct pcmcia_card *card = &sc->card;
	const struct pcmcia_function *last = nullptr;
	struct pcmcia_function *pf = nullptr;
	bool first = true;

	for (const struct pcmcia_cis_quirk &q : pcmcia_cis_quirks) {
		if (!applies(&q, card))
			continue;
		if (first) {
			if (pcmcia_verbose) {
				printf("%s: using CIS quirks for ", device_xname(sc->dev));
				for (int i = 0; i < 4 && card->cis1_info[i] != nullptr; i++)
					printf("%s%s", i ? ", " : "", card->cis1_info[i]);
				printf("\n");
			}
			// Done once, at the first match; freeing again on a later match would throw away the
			// replacements already added. A card that matches no row keeps its own list.
			pcmcia_free_pf(&card->pf_head);
			first = false;
		}
		if (q.pf != last) {
			// While cold is set the kernel can't sleep for memory, so the allocation may fail then
			// and ends in the panic below. The heap copy is needed because pcmcia_free_pf later
			// hands each function to kmem_free.
			pf = (struct pcmcia_function *)kmem_zalloc(sizeof(*pf),
			    cold ? KM_NOSLEEP : KM_SLEEP);
			if (pf == nullptr)
				panic("pcmcia_check_cis_quirks: malloc pf");
			*pf = *q.pf;
			// This follows the structure copy, which has just overwritten the list head with the
			// zeroed one from the constant.
			SIMPLEQ_INIT(&pf->cfe_head);
			SIMPLEQ_INSERT_TAIL(&card->pf_head, pf, pf_list);
			last = q.pf;
		}
		// Holds from the first match on: last starts as null and table rows have a function, so
		// the branch above has run.
		KASSERT(pf != nullptr);
		struct pcmcia_config_entry *cfe = (struct pcmcia_config_entry *)kmem_zalloc(
		    sizeof(*cfe), cold ? KM_NOSLEEP : KM_SLEEP);
		if (cfe == nullptr)
			panic("pcmcia_check_cis_quirks: malloc cfe");
		*cfe = *q.cfe;
		SIMPLEQ_INSERT_TAIL(&pf->cfe_head, cfe, cfe_list);
	}
}

// The pmap's debugging dump: one character per page of every table with
// entries, and the mappings of each uncached page.

#include "sys/param.h"
#include "sys/systm.h"
#include "arch/arm/arm32/pmap_internal.h"

namespace {

// Prints a pmap as rows of 64 characters, one per page. pmap_dump walks the two software levels
// above the hardware tables, skips those without entries, and turns each entry into a character
// with page_char. Under a row, dump_uncached adds the mapping counts and list of each uncached
// managed page.
constexpr int PAGES_PER_ROW = 64;

char
page_char(pt_entry_t pte)
{
	if (pte == 0)
		return '.';
	char c;
	switch (pte & (L2_C | L2_B)) {
	case 0: c = 'D'; break;
	case L2_B: c = 'B'; break;
	case L2_C: c = (pte & 0x40) ? 'm' : 'C'; break;
	default: c = 'F'; break;
	}
	// Lower case marks entries with all the L2_AP_KRW_UR bits set; the range test leaves 'm' as it
	// is.
	if ((pte & L2_AP_KRW_UR) == L2_AP_KRW_UR && c >= 'A' && c <= 'Z')
		c = (char)(c - 'A' + 'a');
	return c;
}

void
dump_uncached(struct pmap *pm, pt_entry_t pte)
{
	struct vm_page_md *md = pmap_pa_md(l2pte_pa(pte));
	if (md == nullptr)
		return;
	printf(" pa 0x%08lx: krw %d kro %d urw %d uro %d\n", (u_long)l2pte_pa(pte),
	    md->krw_mappings, md->kro_mappings, md->urw_mappings, md->uro_mappings);
	for (struct pv_entry *pv = md->pvh_list; pv != nullptr; pv = pv->pv_link)
		printf("   %c va 0x%08lx, flags 0x%x\n", pv->pv_pmap == pm ? '*' : ' ',
		    (u_long)pv->pv_va, pv->pv_flags);
}

} // namespace

void
pmap_dump(struct pmap *pm)
{
	if (pmap_is_kernel(pm))
		printf("pmap_kernel (%p): ", pm);
	else
		printf("user pmap (%p): ", pm);
	// The pmap must have a first-level table here, as pm_l1 is followed unchecked.
	printf("domain %d, l1 at %p\n", pm->pm_domain, pm->pm_l1->l1_kva);
	int rows = 0;
	for (u_int i = 0; i < L2_SIZE; i++) {
		struct l2_dtable *l2 = pm->pm_l2[i];
		if (l2 == nullptr || l2->l2_occupancy == 0)
			continue;
		for (u_int j = 0; j < 16; j++) {
			struct l2_bucket *l2b = &l2->l2_bucket[j];
			if (l2b->l2b_kva == nullptr || l2b->l2b_occupancy == 0)
				continue;
			// With i 0xc0, j 1 and k 64, the row starts at 0xc0140000.
			const vaddr_t base = (vaddr_t)i << 24 | (vaddr_t)j << 20;
			for (u_int k = 0; k < L2_ENTRIES; k += PAGES_PER_ROW) {
				// Four rows make a megabyte, so the heading returns every two megabytes printed.
				if (rows++ % 8 == 0)
					printf("          |0000   |8000   |10000  |18000  |20000  |28000"
					       "  |30000  |38000\n");
				char line[PAGES_PER_ROW + 1];
				for (int p = 0; p < PAGES_PER_ROW; p++)
					line[p] = page_char(l2b->l2b_kva[k + p]);
				line[PAGES_PER_ROW] = '\0';
				printf("%08lx: %s\n", (u_long)(base + (vaddr_t)k * PAGE_SIZE), line);
				for (int p = 0; p < PAGES_PER_ROW; p++) {
					pt_entry_t pte = l2b->l2b_kva[k + p];
					if (pte != 0 && (pte & (L2_C | L2_B)) == 0)
						dump_uncached(pm, pte);
				}
			}
		}
	}
}

void
pmap_dump_all(void)
{
	struct pmap *pm;
	LIST_FOREACH(pm, &pmap_pmaps, pm_list) {
		// pmap_bootstrap puts the kernel pmap on this list too.
		if (pmap_is_kernel(pm))
			continue;
		pmap_dump(pm);
		printf("\n");
	}
}

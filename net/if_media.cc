// Media selection for interfaces with several speeds, duplex settings or
// connectors.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "net/if.h"
#include "net/if_media.h"
#include "lib/libkern/libkern.h"

MALLOC_DEFINE(M_IFMEDIA, "ifmedia", "interface media state");

namespace {

constexpr int IFM_INST_SHIFT = 28;

struct baudrate_description {
	int ifmb_word;
	uint64_t ifmb_baudrate;
};
// Maps the low eight bits of a media word to a baud rate. The {0, 0} entry ends the search in
// ifmedia_baudrate, and the assertion below pins the entry count, so a new row changes that number
// too.
constexpr struct baudrate_description ifmedia_baudrate_descriptions[] = {
    {0x23, 10000000}, {0x24, 10000000}, {0x25, 10000000}, {0x26, 100000000},
    {0x27, 100000000}, {0x28, 100000000}, {0x29, 100000000}, {0x2a, 100000000},
    {0x2b, 1000000000}, {0x2c, 10000000}, {0x2d, 10000000}, {0x2e, 1000000000},
    {0x2f, 1000000000}, {0x30, 1000000000}, {0x31, 1000000}, {0x32, 10000000000ull},
    {0x33, 10000000000ull}, {0x34, 10000000000ull}, {0x35, 2500000000ull}, {0x43, 4000000},
    {0x44, 16000000}, {0x45, 4000000}, {0x46, 16000000}, {0x63, 100000000},
    {0x64, 100000000}, {0x65, 100000000}, {0x83, 1000000}, {0x84, 2000000},
    {0x85, 2000000}, {0x86, 5500000}, {0x87, 11000000}, {0x88, 1000000}, {0x89, 22000000},
    {0x8a, 6000000}, {0x8b, 9000000}, {0x8c, 12000000}, {0x8d, 18000000}, {0x8e, 24000000},
    {0x8f, 36000000}, {0x90, 48000000}, {0x91, 54000000}, {0x92, 72000000}, {0, 0},
};
static_assert(sizeof(ifmedia_baudrate_descriptions) / sizeof(ifmedia_baudrate_descriptions[0]) ==
	      43);

} // namespace

// Must run before the other calls on ifm, since appending needs an initialised list head. It frees
// nothing, so the list must hold no entries if it is called again.
void
ifmedia_init(struct ifmedia *ifm, int dontcare_mask, ifm_change_cb_t change, ifm_stat_cb_t status)
{
	TAILQ_INIT(&ifm->ifm_list);
	ifm->ifm_cur = nullptr;
	ifm->ifm_media = 0;
	ifm->ifm_mask = dontcare_mask;
	ifm->ifm_change = change;
	ifm->ifm_status = status;
}

// Appends an entry that the list owns until ifmedia_delete_instance frees it; aux is only stored.
// A failed allocation panics, so callers have no error to check. Duplicates are kept.
void
ifmedia_add(struct ifmedia *ifm, int mword, int data, void *aux)
{
	struct ifmedia_entry *entry = (struct ifmedia_entry *)malloc(sizeof(*entry), M_IFMEDIA,
	    M_NOWAIT);
	if (entry == nullptr)
		panic("ifmedia_add: can't malloc entry");
	entry->ifm_media = mword;
	entry->ifm_data = data;
	entry->ifm_aux = aux;
	TAILQ_INSERT_TAIL(&ifm->ifm_list, entry, ifm_list);
}

void
ifmedia_list_add(struct ifmedia *ifm, struct ifmedia_entry *lp, int count)
{
	for (int i = 0; i < count; i++)
		ifmedia_add(ifm, lp[i].ifm_media, lp[i].ifm_data, lp[i].ifm_aux);
}

// Returns the first entry, in insertion order, that agrees with target on the bits clear in mask,
// or null. With mask 0x10000000, target 0x10000026 finds an entry 0x26: the XOR leaves 0x10000000,
// which the mask removes.
struct ifmedia_entry *
ifmedia_match(struct ifmedia *ifm, u_int target, u_int mask)
{
	struct ifmedia_entry *next;

	TAILQ_FOREACH(next, &ifm->ifm_list, ifm_list)
	{
		if ((((u_int)next->ifm_media ^ target) & ~mask) == 0)
			return next;
	}
	return nullptr;
}

// Picks the current entry without calling the driver or changing ifm_media. An unknown target
// falls back to IFM_NONE of the same type, added if absent: 0x26 becomes (0x26 & 0xe0) | 2 = 0x22.
void
ifmedia_set(struct ifmedia *ifm, int target)
{
	struct ifmedia_entry *match = ifmedia_match(ifm, (u_int)target, (u_int)ifm->ifm_mask);

	if (match == nullptr) {
		printf("ifmedia_set: no match for 0x%x/0x%x\n", target, ~ifm->ifm_mask);
		target = (target & IFM_NMASK) | IFM_NONE;
		match = ifmedia_match(ifm, (u_int)target, (u_int)ifm->ifm_mask);
		if (match == nullptr) {
			ifmedia_add(ifm, target, 0, nullptr);
			match = ifmedia_match(ifm, (u_int)target, (u_int)ifm->ifm_mask);
			if (match == nullptr)
				panic("ifmedia_set failed");
		}
	}
	ifm->ifm_cur = match;
}

int
ifmedia_change(struct ifmedia *ifm, struct ifnet *ifp)
{
	return (*ifm->ifm_change)(ifp);
}

int
ifmedia_ioctl(struct ifnet *ifp, struct ifreq *ifr, struct ifmedia *ifm, u_long cmd)
{
	if (ifp == nullptr || ifr == nullptr || ifm == nullptr)
		return EINVAL;
	switch (cmd) {
	case SIOCSIFMEDIA: {
		const int newmedia = ifr->ifr_media;
		struct ifmedia_entry *match = ifmedia_match(ifm, (u_int)newmedia,
		    (u_int)ifm->ifm_mask);
		if (match == nullptr)
			return EINVAL;
		// Asking again for the current choice does nothing, except for IFM_AUTO, which runs the
		// driver callback each time.
		if ((newmedia & IFM_TMASK) != IFM_AUTO && newmedia == ifm->ifm_media &&
		    match == ifm->ifm_cur)
			return 0;
		// The new choice is stored before the callback runs, so a driver that reads ifm_cur or
		// ifm_media sees it; an error puts both old values back.
		struct ifmedia_entry *oldentry = ifm->ifm_cur;
		const int oldmedia = ifm->ifm_media;
		ifm->ifm_cur = match;
		ifm->ifm_media = newmedia;
		const int error = (*ifm->ifm_change)(ifp);
		if (error) {
			ifm->ifm_cur = oldentry;
			ifm->ifm_media = oldmedia;
		}
		return error;
	}
	case SIOCGIFMEDIA: {
		struct ifmediareq *ifmr = (struct ifmediareq *)ifr;
		if (ifmr->ifm_count < 0)
			return EINVAL;
		ifmr->ifm_active = ifmr->ifm_current =
		    ifm->ifm_cur != nullptr ? ifm->ifm_cur->ifm_media : IFM_NONE;
		ifmr->ifm_mask = ifm->ifm_mask;
		ifmr->ifm_status = 0;
		if (ifm->ifm_status != nullptr)
			(*ifm->ifm_status)(ifp, ifmr);
		int count = 0;
		struct ifmedia_entry *ep;
		TAILQ_FOREACH(ep, &ifm->ifm_list, ifm_list) count++;
		int error = 0;
		if (ifmr->ifm_count != 0) {
			// With 5 entries and room for 3, three words are copied out, E2BIG is returned and
			// ifm_count still becomes 5. A count of 0 only asks for the number.
			const int n = MIN(count, ifmr->ifm_count);
			// The extra byte keeps the size above zero when the list is empty.
			int *kptr = (int *)malloc(n * sizeof(int) + 1, M_TEMP, M_WAITOK);
			int i = 0;
			TAILQ_FOREACH(ep, &ifm->ifm_list, ifm_list)
			{
				if (i >= n)
					break;
				kptr[i++] = ep->ifm_media;
			}
			error = copyout(kptr, (void *)(uintptr_t)ifmr->ifm_ulist, n * sizeof(int));
			if (error == 0 && n < count)
				error = E2BIG;
			free(kptr, M_TEMP);
		}
		ifmr->ifm_count = count;
		return error;
	}
	default:
		return EINVAL;
	}
}

void
ifmedia_delete_instance(struct ifmedia *ifm, u_int inst)
{
	struct ifmedia_entry *ife, *nife;

	for (ife = TAILQ_FIRST(&ifm->ifm_list); ife != nullptr; ife = nife) {
		nife = TAILQ_NEXT(ife, ifm_list);
		// The cast keeps the shift from extending the sign: 0x90000026 gives instance 9. Instances
		// run from 0 to 15, so IFM_INST_ANY cannot collide with one.
		if (inst == IFM_INST_ANY || inst == ((u_int)ife->ifm_media >> IFM_INST_SHIFT)) {
			TAILQ_REMOVE(&ifm->ifm_list, ife, ifm_list);
			free(ife, M_IFMEDIA);
		}
	}
	if (inst == IFM_INST_ANY) {
		ifm->ifm_cur = nullptr;
		ifm->ifm_media = IFM_NONE;
	}
}

void
ifmedia_removeall(struct ifmedia *ifm)
{
	ifmedia_delete_instance(ifm, IFM_INST_ANY);
}

// Looks up mword & 0xff, so 0x100026 is found as 0x26 and gives 100000000. Words not in the table
// give 0.
uint64_t
ifmedia_baudrate(int mword)
{
	for (const auto &d : ifmedia_baudrate_descriptions) {
		if (d.ifmb_word == 0)
			break;
		if ((mword & 0xff) == d.ifmb_word)
			return d.ifmb_baudrate;
	}
	return 0;
}

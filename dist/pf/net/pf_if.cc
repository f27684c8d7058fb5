// Interface records as the rules and the packet test name them: one per
// name, made on first mention and bound to the interface of that name.

#include "dist/pf/net/pfvar.h"
#include "sys/param.h"
#include "sys/kmem.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"

struct pfi_kif *pfi_all;

namespace {
TAILQ_HEAD(, pfi_kif) pfi_kifs = TAILQ_HEAD_INITIALIZER(pfi_kifs);
}

void
pfi_initialize(void)
{
	TAILQ_INIT(&pfi_kifs);
	pfi_all = pfi_kif_get("all");
}

struct pfi_kif *
pfi_kif_get(const char *name)
{
	struct pfi_kif *k;
	TAILQ_FOREACH(k, &pfi_kifs, pfik_list)
		if (strncmp(k->pfik_name, name, IFNAMSIZ_PF) == 0)
			return k;
	k = (struct pfi_kif *)kmem_zalloc(sizeof(*k), KM_NOSLEEP);
	if (k == nullptr)
		return nullptr;
	strlcpy(k->pfik_name, name, sizeof(k->pfik_name));
	TAILQ_INSERT_TAIL(&pfi_kifs, k, pfik_list);
	return k;
}

struct pfi_kif *
pfi_kif_of_ifp(struct ifnet *ifp)
{
	struct pfi_kif *k = pfi_kif_get(ifp->if_xname);
	if (k != nullptr)
		k->pfik_ifp = ifp;
	return k;
}

int
pfi_kif_match(const struct pfi_kif *rule_kif, const struct pfi_kif *packet_kif)
{
	return rule_kif == nullptr || rule_kif == packet_kif || rule_kif == pfi_all;
}

void
pfi_kif_ref_rule(struct pfi_kif *k)
{
	if (k != nullptr)
		k->pfik_rules++;
}

void
pfi_kif_unref_rule(struct pfi_kif *k)
{
	if (k != nullptr && k->pfik_rules > 0)
		k->pfik_rules--;
}

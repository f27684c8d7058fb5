// Rule functions: the table programs resolve names against, and the group
// maps, which send a packet to the group its address's table entry names.

#include "dist/ipf/netinet/ip_fil_func.h"
#include "dist/ipf/netinet/ip_htable.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

namespace {

struct ipfunc_ent {
	char name[32];
	ipfunc_t func;
	ipfuncinit_t init;
};

const ipfunc_ent fr_availfuncs[] = {
	{"fr_srcgrpmap", fr_srcgrpmap, fr_grpmapinit},
	{"fr_dstgrpmap", fr_dstgrpmap, fr_grpmapinit},
	{"", nullptr, nullptr},
};

uint32_t
initword(ipfuncinit_t f)
{
	return (uint32_t)(uintptr_t)f;
}

const ipfunc_ent *
func_byword(uint32_t w)
{
	for (const ipfunc_ent *e = fr_availfuncs; e->func != nullptr; e++)
		if (fr_funcword(e->func) == w)
			return e;
	return nullptr;
}

frentry *
grpmap(fr_info *fin, uint32_t *passp, const uint32_t *addr)
{
	frentry *fr = fin->fin_rule;
	if (fr == nullptr || fr->fe_lookup == nullptr || (fin->fin_sum.ps_version & 0xf) != 4)
		return nullptr;
	frentry **head = fr_iphmfindgroup(fr->fe_lookup, (void *)addr);
	if (head == nullptr)
		return nullptr;
	fin->fin_rule = *head;
	*passp = fr_scanlist(fin, *passp);
	return fin->fin_rule;
}

}  // namespace

uint32_t
fr_funcword(ipfunc_t f)
{
	return (uint32_t)(uintptr_t)f;
}

int
fr_resolvefunc(void *data)
{
	ipfunc_resolve res;
	memcpy(&res, data, sizeof(res));
	const ipfunc_ent *found = nullptr;
	if (res.ipfu_addr == 0 && res.ipfu_name[0] != '\0') {
		for (const ipfunc_ent *e = fr_availfuncs; e->func != nullptr; e++)
			if (strncmp(e->name, res.ipfu_name, sizeof(e->name)) == 0) {
				found = e;
				break;
			}
	} else if (res.ipfu_addr != 0 && res.ipfu_name[0] == '\0')
		found = func_byword(res.ipfu_addr);
	if (found == nullptr)
		return ESRCH;
	memcpy(res.ipfu_name, found->name, sizeof(res.ipfu_name));
	res.ipfu_addr = fr_funcword(found->func);
	res.ipfu_init = initword(found->init);
	memcpy(data, &res, sizeof(res));
	return 0;
}

// A program's rule names its function by the word the resolve command gave.
// Only a rule being added binds what the initialiser finds: one being
// deleted or zeroed is found by its record alone, even when its table is
// gone.
int
fr_rulefunc(frentry *fr, uint32_t word, bool adding)
{
	const ipfunc_ent *e = func_byword(word);
	if (e == nullptr)
		return ESRCH;
	fr->fe_func = e->func;
	return adding && e->init != nullptr ? e->init(fr) : 0;
}

// The rule holds its table until it is freed (fr_lookup_release), so a
// table removed or flushed meanwhile is never freed under it.
int
fr_grpmapinit(frentry *fr)
{
	if (ipf_htables[IPL_LOGIPF] == nullptr)
		return ESRCH;
	char name[16];
	snprintf(name, sizeof(name), "%d", (int)fr->fe_arg);
	rw_enter(&ip_poolrw, RW_WRITER);
	iphtable *iph = fr_findhtable(IPL_LOGIPF, name);
	if (iph == nullptr || (iph->iph_flags & 0xc000) != (fr->fe_flags & 0xc000)) {
		rw_exit(&ip_poolrw);
		return ESRCH;
	}
	iph->iph_ref++;
	rw_exit(&ip_poolrw);
	fr->fe_lookup = iph;
	return 0;
}

frentry *
fr_srcgrpmap(fr_info *fin, uint32_t *passp)
{
	return grpmap(fin, passp, fin->fin_sum.ps_src);
}

frentry *
fr_dstgrpmap(fr_info *fin, uint32_t *passp)
{
	return grpmap(fin, passp, fin->fin_sum.ps_dst);
}
